#pragma once

// The one way a workbook reaches the disk: its name always holds either the
// old content or the complete new one.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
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
// core.fsyncMethod=batch does: a worker whose new file is complete hands it
// to the group (HandOffToGroup) and goes on to its next workbook; a committer
// starts each file's writeback as it joins, one flush per file system
// (syncfs) makes the whole group durable, then the committer checks and
// renames each member as ever, and the folders are synced at the end, once
// each (a DeferredFolderSync). Until its rename each name holds its
// original. A group is committed when it holds 32 files, or when no worker of
// the batch (GroupWorker) is left to add one; a few committers take the
// groups in turn, and a worker waits only while the next group is full too.
// A replacement with a backup, or of a new file over 8 MiB, syncs alone. No
// clock decides.
class GroupCommit {
public:
    // A batch of fewer than two workbooks has nothing to group: each syncs
    // alone, and no committer starts.
    GroupCommit(std::size_t cleaningAtOnce, std::size_t workbooks);
    ~GroupCommit();
    GroupCommit(const GroupCommit&) = delete;
    GroupCommit& operator=(const GroupCommit&) = delete;

    // How many workers the batch is to run: one for each workbook cleaned at once.
    std::size_t Workers() const noexcept { return workers_; }

    // Once every worker is done: what waits committed, the folders synced,
    // as DeferredFolderSync::Finish.
    [[nodiscard]] std::vector<ErrorFacts> Finish();

private:
    void Stop() noexcept;

    DeferredFolderSync folderSync_;
    std::size_t workers_;
    bool started_ = false;
};

// Held by each thread of a batch for as long as it may clean another of its
// workbooks: while one is alive, a group that is not full waits for more.
class GroupWorker {
public:
    GroupWorker();
    ~GroupWorker();
    GroupWorker(const GroupWorker&) = delete;
    GroupWorker& operator=(const GroupWorker&) = delete;

private:
    bool counted_ = false;
};

// What became of a replacement handed to its group, known once the group is
// done with it: renamed (no error), or not, with the reason (a failed flush,
// WorkbookChangedError, NotStartedError for a stop before its turn).
class PendingReplacement {
public:
    // Calls `done` once with that outcome, at once when it is known already,
    // else on the committer's thread, which `done` must not hold up.
    void WhenDone(std::function<void(std::exception_ptr)> done);
    // Told by the group.
    void Finish(std::exception_ptr error) noexcept;

private:
    std::mutex mutex_;
    bool finished_ = false;
    std::exception_ptr error_;
    std::function<void(std::exception_ptr)> done_;
};

// While alive on a thread, in a GroupCommit: a replacement whose new file
// joins a group returns once the file is handed over, without waiting for
// the group; its check and rename come with the group's commit. The run goes
// on and ends as if it were replaced; whoever reports it waits for Pending().
// `atHandOff` is called on this thread at the moment of the hand-over (what
// the run says after it is said before its rename). Without one, a
// replacement in a GroupCommit syncs alone.
class HandOffToGroup {
public:
    explicit HandOffToGroup(std::function<void()> atHandOff = nullptr);
    ~HandOffToGroup();
    HandOffToGroup(const HandOffToGroup&) = delete;
    HandOffToGroup& operator=(const HandOffToGroup&) = delete;

    // The replacement handed over meanwhile, or null.
    const std::shared_ptr<PendingReplacement>& Pending() const noexcept { return pending_; }

    // For ReplaceFile: this thread's scope, or null; the replacement handed over.
    static HandOffToGroup* Current() noexcept;
    void HandedOff(std::shared_ptr<PendingReplacement> pending);

private:
    std::function<void()> atHandOff_;
    std::shared_ptr<PendingReplacement> pending_;
    HandOffToGroup* previous_;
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
// In a GroupCommit, Grouped comes between: the new file complete, just before
// it is handed to its group; the steps after it are the committer's.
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
