#pragma once

// The one way a workbook reaches the disk: its name always holds either the
// old content or the complete new one.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/FileError.h"

namespace quendrel::fs {

// Replaces the regular file at `path` (a symbolic link is followed: its target is replaced and the
// link stays) with what `writeNewContent` writes to `temporaryFd`, a private temporary file in the
// same folder; `sourceFd` is the original, open for reading. Owner, group, mode, extended attributes
// and ACL are kept. fdatasync, one atomic rename, fsync of the folder: nothing is ever written into
// the file's own inode, so other hard links of it keep the original.
//
// The workbook is this thread's WorkbookClaim of `path` when there is one (its folder and file,
// opened when the run began), else `path` resolved once now; every step works through those two
// descriptors. The last steps, in order: the claim's backup prepared, then at once the check and the
// rename. The check: the name in the folder still holds the file as it was claimed (else as it was
// opened here), and `path` still leads to that folder and name; otherwise another program saved or
// re-pointed it meanwhile, nothing is replaced and WorkbookChangedError is thrown. Any failure or an
// interrupting signal before the rename leaves the original untouched and nothing behind, and
// throws; where the file system offers O_TMPFILE nothing of ours has a name before that moment.
// A folder sync that fails after the rename throws FolderNotSyncedError.
//
// With AtLink::Refuse a symbolic link at `path` is an error (ELOOP) instead:
// for callers that never write through a link. A link put there meanwhile is
// a change like any other: nothing is replaced, nothing written through it.
enum class AtLink { ReplaceTarget, Refuse };
void ReplaceFile(const std::filesystem::path& path,
                 const std::function<void(int sourceFd, int temporaryFd)>& writeNewContent,
                 AtLink atLink = AtLink::ReplaceTarget);
// The same with the complete new content in memory.
void ReplaceFileContents(const std::filesystem::path& path, std::string_view newContent,
                         AtLink atLink = AtLink::ReplaceTarget);

// Creates a new file at `path` the same way (written and synced as a
// private file first, permissions `mode` less the umask); fails when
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

    // Syncs the folders now; one error per folder that could not be synced
    // (FolderNotSynced, naming a workbook replaced in it: its replacements
    // may not survive a power cut).
    [[nodiscard]] std::vector<ErrorFacts> Finish();

private:
    bool finished_ = false;
};

// While alive, a batch's replacements are made durable in groups, as Git's
// core.fsyncMethod=batch does: each new file's writeback is started, its
// worker waits while others clean on, and one flush per file system
// (syncfs) makes the whole group durable; then each worker checks its
// workbook and renames as ever, and the folders are synced at the end, once
// each (a DeferredFolderSync). Until its rename each name holds its
// original. A replacement with a backup, or of a new file over 8 MiB, syncs
// alone. At most `cleaningAtOnce` workbooks are cleaned at once (a
// WorkbookClaim waits for its turn); the batch runs Workers() threads, the
// rest waiting for their group.
class GroupCommit {
public:
    explicit GroupCommit(std::size_t cleaningAtOnce);
    ~GroupCommit();
    GroupCommit(const GroupCommit&) = delete;
    GroupCommit& operator=(const GroupCommit&) = delete;

    // How many workers the batch is to run.
    std::size_t Workers() const noexcept { return workers_; }

    // Once every worker is done: the folders synced, as DeferredFolderSync::Finish.
    [[nodiscard]] std::vector<ErrorFacts> Finish();

private:
    void Stop() noexcept;

    DeferredFolderSync folderSync_;
    std::size_t workers_;
    bool started_ = false;
};

// While alive, replacements on this thread skip fdatasync and the folder's
// fsync: for copies nobody keeps past the moment (the web service's copy of
// an upload, deleted with its request), whose loss in a power cut costs
// nothing. The rename stays atomic.
class ScratchReplacements {
public:
    ScratchReplacements() noexcept;
    ~ScratchReplacements();
    ScratchReplacements(const ScratchReplacements&) = delete;
    ScratchReplacements& operator=(const ScratchReplacements&) = delete;
};

// The workbook's name no longer holds the file the run read, or no longer
// leads to it: another program saved it or re-pointed it meanwhile. Nothing
// was replaced.
class WorkbookChangedError : public FileError {
public:
    explicit WorkbookChangedError(const std::string& path);
};

// The workbook was replaced, but its folder could not be synced afterwards:
// the cleaned workbook is under its name, though a power cut may yet bring
// back the original.
class FolderNotSyncedError : public FileError {
public:
    FolderNotSyncedError(const std::string& path, int errorNumber);
};

// The steps of a run's replacement, in order, for tests that stop it at each
// one: the claim made (WorkbookClaim), the private file made, written, given
// the original's metadata, synced, the backup prepared (whether or not one
// was asked for: the last step before the check and the rename), renamed.
// In a GroupCommit, Grouped comes between: the file's writeback started, it
// waits for its group's flush.
enum class ReplaceStep { Claimed, Opened, Written, MetadataCopied, Grouped, Synced, BackedUp, Renamed };
// Called at every step when set; what it throws ends the replacement there.
void SetReplaceStepHook(std::function<void(ReplaceStep)> hook);

// The calls to the disk a fault can be injected into, as SQLite's crash
// tests do: the nameless private file (O_TMPFILE), a named one, every write
// or copy into a file, the metadata kept, a file's sync, a link, a rename,
// a folder's sync, a group's flush of a file system (GroupCommit).
enum class FileCall { CreateUnnamed, CreateNamed, Write, Metadata, Sync, Link, Rename, FolderSync, GroupSync };
// Asked before each such call when set: an errno it answers makes the call
// fail with it, not made; 0 lets it be made.
void SetFileCallFaultHook(std::function<int(FileCall)> hook);

// Names of the temporary files: hidden, and recognisable by the next run.
// Where the file system offers O_TMPFILE a file has one only for the moment
// before its rename.
inline constexpr std::string_view kTemporaryPrefix = ".quendrel-tmp.";
// Private folders a run makes beside a workbook.
inline constexpr std::string_view kPrivateFolderPrefix = ".quendrel-styles-";

// What a run killed midway (SIGKILL, a power cut) left in `folder`: our
// temporary files (regular files named as ours, owned by the user running,
// not locked by a live run) and our empty private folders are removed;
// nothing else is touched and nothing is copied anywhere. Answers what was
// removed, for the user.
struct RemovedLeftover {
    std::string path;
    bool folder = false;
};
std::vector<RemovedLeftover> RemoveLeftovers(const std::filesystem::path& folder);

// From now on a file-size limit (ulimit -f) makes a write fail with EFBIG,
// naming the file, instead of killing the process with SIGXFSZ midway.
void IgnoreFileSizeSignal();

// Writes all of `bytes` to `fd`; a recorded interruption ends it.
void WriteAll(int fd, std::string_view bytes, const std::string& path);
// Writes all of `bytes` at `offset` of `fd`, over what is there.
void WriteAllAt(int fd, std::uint64_t offset, std::string_view bytes, const std::string& path);
// Copies `length` bytes at `offset` of `sourceFd` to the end of `targetFd`,
// in the kernel where it can.
void CopyRange(int sourceFd, std::uint64_t offset, std::uint64_t length, int targetFd, const std::string& path);

} // namespace quendrel::fs
