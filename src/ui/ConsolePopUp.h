#pragma once

// The scripting shell's pop-up for the command line: nothing is shown and
// nothing waits; each message lands in the messages of the workbook being
// cleaned on the calling thread, so that parallel runs keep theirs apart.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/scripting/WshShell.h"
#include "formats/Utf.h"

namespace quendrel {

// The messages of one workbook's run, in the order they were shown.
struct RunMessages {
    std::vector<std::string> lines; // UTF-8
    std::size_t removedStyles = 0;  // what the run's report counted
    // The line that counts the styles removed (or that would be), if any:
    // the names go below it.
    std::optional<std::size_t> countLine;
};

// Binds `messages` to the calling thread for this object's lifetime.
class CollectRunMessages {
public:
    explicit CollectRunMessages(RunMessages& messages);
    ~CollectRunMessages();
    CollectRunMessages(const CollectRunMessages&) = delete;
    CollectRunMessages& operator=(const CollectRunMessages&) = delete;

private:
    RunMessages* previous_;
};

class ConsolePopUp : public scripting::WshShell {
public:
    // A message on a thread with no run bound to it is dropped.
    int32_t PopUp(const std::u16string& text, int32_t seconds, const std::u16string& title, int32_t type) override;
};

} // namespace quendrel
