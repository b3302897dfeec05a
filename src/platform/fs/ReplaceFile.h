#pragma once

// The one way a workbook reaches the disk: the new content goes to a private
// temporary file beside the original, which then replaces it in one rename.

#include <filesystem>
#include <functional>
#include <string_view>

namespace quendrel::fs {

// Replaces the file at `path` (a symbolic link is followed) with what
// `writeNewContent` writes to `temporaryFd`, reading the original from
// `sourceFd` if it needs to. Throws PlatformError, the original untouched.
void ReplaceFile(const std::filesystem::path& path,
                 const std::function<void(int sourceFd, int temporaryFd)>& writeNewContent);

// The same with the whole new content at hand.
void ReplaceFileContents(const std::filesystem::path& path, std::string_view newContent);

} // namespace quendrel::fs
