#pragma once

// The one way a workbook reaches the disk: its name always holds either the
// old content or the complete new one.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quendrel::fs {

// Replaces the content of the regular file at `path` (a symbolic link is followed: its target is
// replaced and the link stays) with what `writeNewContent` writes to `temporaryFd`, a private
// temporary file in the same folder; `sourceFd` is the original, open for reading. Owner, group,
// mode, extended attributes and ACL are kept; a file with several hard links is replaced so that
// every name sees the new content. fdatasync, one atomic rename, fsync of the folder. Any failure
// or an interrupting signal leaves the original untouched and nothing behind, and throws.
void ReplaceFile(const std::filesystem::path& path,
                 const std::function<void(int sourceFd, int temporaryFd)>& writeNewContent);
// The same with the complete new content in memory.
void ReplaceFileContents(const std::filesystem::path& path, std::string_view newContent);

// Creates a new file at `path` the same way (written and synced under a
// temporary name first, permissions `mode` less the umask); fails when
// anything is at `path`, leaving nothing behind.
void CreateFile(const std::filesystem::path& path, unsigned mode,
                const std::function<void(int temporaryFd)>& writeContent);
void CreateFileContents(const std::filesystem::path& path, std::string_view content);

// While alive, replacements leave the fsync of their folders to its end, one
// per folder: the rename is atomic either way, and a power cut before the
// folder is synced leaves the original under its name. For a call that
// writes many workbooks in one folder.
class DeferredFolderSync {
public:
    DeferredFolderSync();
    ~DeferredFolderSync();
    DeferredFolderSync(const DeferredFolderSync&) = delete;
    DeferredFolderSync& operator=(const DeferredFolderSync&) = delete;
};

// The steps of a replacement, in order, for tests that stop it at each one.
enum class ReplaceStep { Opened, Written, MetadataCopied, Synced, Linked, Renamed };
// Called at every step when set; what it throws ends the replacement there.
void SetReplaceStepHook(std::function<void(ReplaceStep)> hook);

// Names of the temporary files: hidden, and recognisable by the next run.
inline constexpr std::string_view kTemporaryPrefix = ".quendrel-tmp.";
// The complete new content of a file with several hard links, kept until it
// has been copied into the file itself: ".quendrel-pending.<name>.<random>".
inline constexpr std::string_view kPendingPrefix = ".quendrel-pending.";

// What a run killed midway (SIGKILL, a power cut) left in `folder`, put in
// order: temporary files removed, a hard-linked file whose new content was
// not completely copied in completed from its pending copy. Files in use by
// a live run are left alone. One line for the user per thing done.
std::vector<std::string> RecoverInterruptedRuns(const std::filesystem::path& folder);

// Writes all of `bytes` to `fd`; a recorded interruption ends it.
void WriteAll(int fd, std::string_view bytes, const std::string& path);
// Copies `length` bytes at `offset` of `sourceFd` to the end of `targetFd`,
// in the kernel where it can.
void CopyRange(int sourceFd, std::uint64_t offset, std::uint64_t length, int targetFd, const std::string& path);

} // namespace quendrel::fs
