#pragma once

// The libzip side of the shell: reading a package's entry names, taking one
// entry out into a file, and rewriting a package with entries removed and
// one added. Every failure is a PlatformError naming the package and
// libzip's reason.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quendrel::shell {

// The names of the package's entries, in their stored order.
std::vector<std::string> ReadEntryNames(const std::string& packagePath);

// The stored name of the entry called `name`, compared without regard to
// case as the platform's zip folders do; nothing when there is none.
std::optional<std::string> FindEntryName(const std::vector<std::string>& entryNames, const std::string& name);

// Inflates `entryName` into a new file at `targetPath`, created exclusively
// (an existing file or link there is an error and is left alone). Refuses an
// entry whose stated or real size exceeds `sizeLimit`. On failure nothing is
// left at `targetPath`.
void ExtractEntry(const std::string& packagePath, const std::string& entryName, const std::string& targetPath,
                  std::uint64_t sizeLimit);

// Whether the entry called `entryName` (any case) holds exactly the bytes of
// the file at `sourcePath`. Reads the file first (size and checksum) and
// inflates the entry only when those agree.
bool EntryMatchesFile(const std::string& packagePath, const std::string& entryName, const std::string& sourcePath);

struct AddedEntry {
    // Full entry name; an entry of this name (any case) is replaced.
    std::string entryName;
    std::string sourcePath;
};

// Rewrites the package without `removedEntries` and with `added` (deflated,
// level 6), through a temporary file renamed over it: on failure the package
// is as it was and no temporary file remains. Unchanged entries are copied as
// stored.
void RewritePackage(const std::string& packagePath, const std::vector<std::string>& removedEntries,
                    const std::optional<AddedEntry>& added);

} // namespace quendrel::shell
