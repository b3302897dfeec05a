#pragma once

// Where a run meets the GroupCommit alive, if any: its turn to clean, and its
// new file's sync in a group.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

namespace quendrel::fs {

// One of the GroupCommit's turns to clean, for the thread's outermost
// WorkbookClaim, waited for; nothing when no GroupCommit is alive. Given
// back when the run's new file waits for its group, else when it goes.
class CleaningTurn {
public:
    CleaningTurn();
    ~CleaningTurn();
    CleaningTurn(const CleaningTurn&) = delete;
    CleaningTurn& operator=(const CleaningTurn&) = delete;
};

// A new file of `size` bytes is made durable with a group: a GroupCommit is
// alive, and the file is small enough for its memory to wait.
[[nodiscard]] bool SyncsInGroup(std::uint64_t size);

// Starts the writeback of the complete file `fd`, for its group's flush.
void StartWriteback(int fd);

// Waits, the thread's turn given back, until the group of `fd` is flushed:
// 0 when its content is durable, else the errno of the failure. Nothing when
// the GroupCommit is gone meanwhile: the caller syncs the file itself.
[[nodiscard]] std::optional<int> SyncInGroup(int fd);

// Called by a run just before its new file waits for its group: what it
// holds that others may be waiting for (its share of the memory budget) is
// given back then, or the group could wait on a run that waits on it.
void SetBeforeGroupWait(void (*hook)() noexcept);

// Held by a member of a flushed group from its check to its rename: woken at
// once, the members would only spin on their folders' locks.
[[nodiscard]] std::unique_lock<std::mutex> RenameTurn();

} // namespace quendrel::fs
