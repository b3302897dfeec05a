#pragma once

// The scripting shell's pop-up for the command line: each message is printed
// on its own line (UTF-8) instead of shown in a box, and nothing waits.

#include <ostream>
#include <string>

#include "platform/scripting/WshShell.h"

namespace quendrel {

std::string Utf8FromUtf16(const std::u16string& text);

class ConsolePopUp : public scripting::WshShell {
public:
    explicit ConsolePopUp(std::ostream& out) : out_(out) {}

    int32_t PopUp(const std::u16string& text, int32_t seconds, const std::u16string& title, int32_t type) override;

private:
    std::ostream& out_;
};

} // namespace quendrel
