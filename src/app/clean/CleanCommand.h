#pragma once

// quendrel-clean [OPTION]... WORKBOOK...: cleans each workbook as the Delete
// styles button does after its dialog, printing the run's messages (each line
// naming its workbook) instead of showing boxes, with a summary at the end.

#include <chrono>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "cleaning/CleaningOptions.h"

namespace quendrel {

namespace scripting {
class FileSystemObject;
}

inline constexpr int kExitHandled = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Where a run reports. The progress line goes to `err` only when it is a
// terminal, and only for batches that take longer than `progressAfter`.
struct CleanConsole {
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal = false;
    std::chrono::milliseconds progressAfter = std::chrono::seconds(1);
    // Where --files-from=- reads the names.
    std::istream& in = std::cin;
};

// Registers the real services, cleans the workbooks named (N at a time) and
// answers the exit status. Messages and the summary go to `out`, errors
// (naming the file) to `err`.
int RunCleanCommand(const std::vector<std::string>& arguments, const CleanConsole& console);
int RunCleanCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

} // namespace quendrel
