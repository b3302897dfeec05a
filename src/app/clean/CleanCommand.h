#pragma once

// quendrel-clean [--compact] WORKBOOK...: cleans each workbook as the Delete styles
// button does after its dialog, printing the run's messages instead of
// showing boxes.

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

// What the button runs for one chosen workbook (a full path).
void CleanChosenWorkbook(scripting::FileSystemObject& fileSystem, const std::string& workbookPath,
                         const CleaningOptions& options = {});

// Registers the real services, cleans each workbook in turn and answers the
// exit status. Messages go to `out`, errors (naming the file) to `err`.
int RunCleanCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

} // namespace quendrel
