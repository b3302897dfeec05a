#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quendrel {

// The spreadsheet application's file-open dialog on this desktop: one
// existing file, offered through `nameFilter` beside "All files", opening in
// the folder of the last workbook chosen and listing the user's standard
// places. Shown on the user-interface thread whichever thread asks. Answers
// the full path, or nothing when the user cancels.
std::optional<std::string> OpenWorkbookDialog(const std::string& nameFilter);

// The same dialog taking one or more existing files (GetOpenFilename's
// MultiSelect); answers their full paths, or nothing when the user cancels.
std::optional<std::vector<std::string>> OpenWorkbooksDialog(const std::string& nameFilter);

// The settings key of the remembered folder.
inline constexpr const char* kLastFolderSetting = "OpenWorkbookDialog/lastFolder";

} // namespace quendrel
