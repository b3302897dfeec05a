#pragma once

#include <optional>
#include <string>

namespace quendrel {

// The spreadsheet application's file-open dialog on this desktop: one
// existing file, offered through `nameFilter`. Answers its full path, or
// nothing when the user cancels.
std::optional<std::string> OpenWorkbookDialog(const std::string& nameFilter);

} // namespace quendrel
