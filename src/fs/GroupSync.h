#pragma once

// Where a replacement meets the GroupCommit alive, if any: its new file,
// complete, handed to a group that makes it durable with the others and then
// checks and renames it, while its worker goes on to the next workbook.

#include <sys/types.h>

#include <cstdint>
#include <memory>

namespace quendrel::fs {

// A replacement waiting in a group: its new file complete, its writeback
// started by the group as it joins; what its check and rename need is its
// own (the workbook's folder and file, the new file's descriptor), no buffer.
class GroupMember {
public:
    GroupMember(int fd, dev_t device) noexcept : fd_(fd), device_(device) {}
    virtual ~GroupMember() = default;
    GroupMember(const GroupMember&) = delete;
    GroupMember& operator=(const GroupMember&) = delete;

    int Fd() const noexcept { return fd_; }
    dev_t Device() const noexcept { return device_; }

    // After the group's flush, on the committer: `flushError` is 0 when the
    // new file is durable, else the errno of the failure. Checks and renames,
    // or fails; says what became of it either way.
    virtual void Commit(int flushError) noexcept = 0;
    // A stop came before its turn: the workbook stays as it was.
    virtual void Abandon(int signal) noexcept = 0;

    // Set by the group's flush.
    int flushError = 0;

private:
    int fd_;
    dev_t device_;
};

// A new file of `size` bytes may be handed to a group: a GroupCommit is
// alive, this thread hands its replacements over (HandOffToGroup), and the
// file is small enough for a flush to be worth sharing.
[[nodiscard]] bool GroupTakes(std::uint64_t size);

// Hands `member` to the group, waiting only while the group is full and not
// yet taken by a committer (what waits is bounded). Answers `member` back
// when no group takes it any more: the caller then syncs and commits it.
[[nodiscard]] std::unique_ptr<GroupMember> JoinGroup(std::unique_ptr<GroupMember> member);

// Called by a run just before its new file is handed to its group: what it
// holds that others may be waiting for (its share of the memory budget) is
// done with then.
void SetBeforeGroupWait(void (*hook)() noexcept);

} // namespace quendrel::fs
