#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "fs/Interruption.h"
#include "fs/FaultPoints.h"
#include "fs/GroupSync.h"
#include "fs/ReplaceFile.h"

namespace quendrel::fs {

namespace {

// Beyond this a new file syncs alone: its own writeback outweighs a flush
// anyway.
constexpr std::uint64_t kMaxGroupedFileBytes = 8u << 20;
// The most files a group holds. With the groups being committed, what waits
// is at most four groups: each member's three descriptors (its folder, the
// workbook, the new file), 384 in all, and a few hundred bytes.
constexpr std::size_t kGroupSize = 32;

// The GroupCommit alive: the files waiting, the workers that may add more,
// and the threads that commit them, a group each. A group is committed when
// it is full, or when no worker is left to add to it. All under one mutex.
std::mutex groupMutex;
std::condition_variable work;
std::condition_variable room;
bool alive = false;
bool stopping = false;
std::size_t workers = 0;
std::vector<std::unique_ptr<GroupMember>> waiting;
// How many of those have had their writeback started, and how many such
// starts are under way.
std::size_t writebackStarted = 0;
std::size_t writebacksStarting = 0;
// One group's renames while the next ones flush.
constexpr std::size_t kCommitters = 3;
// The writebacks a committer is woken to start, together: waking it for
// each would cost the worker more than the writeback.
constexpr std::size_t kWritebacksAtOnce = 8;
std::vector<std::thread> committers;

// Under groupMutex.
bool GroupDue()
{
    return !waiting.empty() && (stopping || waiting.size() >= kGroupSize || workers == 0);
}

// Starts the writeback of the complete file `fd`, for its group's flush.
void StartWriteback(int fd) { static_cast<void>(::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE)); }

bool IsUnsupported(int error) { return error == ENOSYS || error == EINVAL || error == ESPIPE || error == EOPNOTSUPP; }

// Makes every member durable: one syncfs per file system (which writes and
// waits for all that is dirty on it, commits its journal and flushes the
// disk's cache), or, for a file alone on its file system, its own fdatasync;
// then each file's own writeback checked, where a write error of that file
// is told. Allocates nothing: nothing can escape the committer.
void Flush(const std::vector<std::unique_ptr<GroupMember>>& group) noexcept
{
    constexpr int kSyncItself = -1;
    for (auto member = group.begin(); member != group.end(); ++member) {
        const dev_t device = (*member)->Device();
        if (std::any_of(group.begin(), member, [&](const auto& earlier) { return earlier->Device() == device; }))
            continue;
        int error = InjectedFault(FileCall::GroupSync);
        // One file alone on its file system syncs itself: a syncfs would also
        // wait for everything else that is dirty there.
        const bool alone =
            std::count_if(member, group.end(), [&](const auto& m) { return m->Device() == device; }) == 1;
        if (error == 0 && alone)
            error = kSyncItself;
        else if (error == 0 && ::syncfs((*member)->Fd()) != 0)
            error = errno == ENOSYS ? kSyncItself : errno;
        for (auto other = member; other != group.end(); ++other)
            if ((*other)->Device() == device)
                (*other)->flushError = error;
    }
    for (const auto& member : group) {
        if (member->flushError == 0 &&
            ::sync_file_range(member->Fd(), 0, 0,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0)
            member->flushError = IsUnsupported(errno) ? kSyncItself : errno;
        // No flush of the file system, or no range syncs here: the file syncs itself.
        if (member->flushError == kSyncItself)
            member->flushError = ::fdatasync(member->Fd()) == 0 ? 0 : errno;
    }
}

// Starts the writeback of each file as it joins, for the flush to find it
// on its way; flushes a group once it is due, then checks and renames its
// members one after the other. A stop before the flush leaves them all as
// they were. The members go (their descriptors closed, a named new file
// removed) outside the lock. Each committer takes the next group due, so
// that one group's renames do not hold up the next one's flush.
void CommitGroups()
{
    std::vector<std::unique_ptr<GroupMember>> group;
    std::unique_lock lock(groupMutex);
    // A group is taken only while no writeback of its files is being started.
    const auto groupToTake = [] { return GroupDue() && writebacksStarting == 0; };
    for (;;) {
        work.wait(lock, [&] { return groupToTake() || writebackStarted < waiting.size() || stopping; });
        if (groupToTake()) {
            group.swap(waiting);
            writebackStarted = 0;
            lock.unlock();
            room.notify_all();
            if (const int signal = PendingInterruption(); signal != 0) {
                for (const auto& member : group)
                    member->Abandon(signal);
            } else {
                Flush(group);
                for (const auto& member : group)
                    member->Commit(member->flushError);
            }
            group.clear();
            lock.lock();
        } else if (writebackStarted < waiting.size()) {
            const int fd = waiting[writebackStarted++]->Fd();
            ++writebacksStarting;
            lock.unlock();
            StartWriteback(fd);
            lock.lock();
            if (--writebacksStarting == 0)
                work.notify_all();
        } else if (waiting.empty()) {
            return;
        } else {
            // Stopping, with a group another committer is starting a writeback of.
            work.wait(lock);
        }
    }
}

std::atomic<void (*)() noexcept> beforeGroupWait{nullptr};

thread_local HandOffToGroup* currentHandOff = nullptr;

} // namespace

GroupCommit::GroupCommit(std::size_t cleaningAtOnce, std::size_t workbooks)
    : workers_(std::max<std::size_t>(cleaningAtOnce, 1))
{
    const std::lock_guard lock(groupMutex);
    if (alive || workbooks < 2)
        return;
    try {
        waiting.reserve(kGroupSize);
        // Without a thread for a committer, each file syncs alone.
        while (committers.size() < kCommitters)
            committers.emplace_back(CommitGroups);
    } catch (const std::exception&) {
        if (committers.empty())
            return;
    }
    alive = true;
    stopping = false;
    workers = 0;
    writebackStarted = 0;
    writebacksStarting = 0;
    started_ = true;
}

void GroupCommit::Stop() noexcept
{
    if (!started_)
        return;
    started_ = false;
    {
        const std::lock_guard lock(groupMutex);
        stopping = true;
        work.notify_all();
        room.notify_all();
    }
    // The committers commit what waits before they end.
    for (std::thread& committer : committers)
        committer.join();
    committers.clear();
    const std::lock_guard lock(groupMutex);
    alive = false;
}

std::vector<ErrorFacts> GroupCommit::Finish()
{
    Stop();
    return folderSync_.Finish();
}

GroupCommit::~GroupCommit() { Stop(); }

GroupWorker::GroupWorker()
{
    const std::lock_guard lock(groupMutex);
    if (!alive || stopping)
        return;
    ++workers;
    counted_ = true;
}

GroupWorker::~GroupWorker()
{
    if (!counted_)
        return;
    const std::lock_guard lock(groupMutex);
    --workers;
    if (GroupDue())
        work.notify_one();
}

void PendingReplacement::WhenDone(std::function<void(std::exception_ptr)> done)
{
    std::unique_lock lock(mutex_);
    if (!finished_) {
        done_ = std::move(done);
        return;
    }
    lock.unlock();
    done(error_);
}

void PendingReplacement::Finish(std::exception_ptr error) noexcept
{
    std::function<void(std::exception_ptr)> done;
    {
        const std::lock_guard lock(mutex_);
        finished_ = true;
        error_ = error;
        done.swap(done_);
    }
    if (done) {
        try {
            done(error);
        } catch (...) {
        }
    }
}

HandOffToGroup::HandOffToGroup(std::function<void()> atHandOff)
    : atHandOff_(std::move(atHandOff)), previous_(currentHandOff)
{
    currentHandOff = this;
}

HandOffToGroup::~HandOffToGroup() { currentHandOff = previous_; }

HandOffToGroup* HandOffToGroup::Current() noexcept { return currentHandOff; }

void HandOffToGroup::HandedOff(std::shared_ptr<PendingReplacement> pending)
{
    pending_ = std::move(pending);
    if (atHandOff_)
        atHandOff_();
}

bool GroupTakes(std::uint64_t size)
{
    if (currentHandOff == nullptr || size > kMaxGroupedFileBytes)
        return false;
    const std::lock_guard lock(groupMutex);
    return alive && !stopping;
}

void SetBeforeGroupWait(void (*hook)() noexcept) { beforeGroupWait = hook; }

std::unique_ptr<GroupMember> JoinGroup(std::unique_ptr<GroupMember> member)
{
    if (void (*hook)() noexcept = beforeGroupWait.load())
        hook();
    std::unique_lock lock(groupMutex);
    // A full group is the committer's to take: it does as soon as it is done with the one before.
    room.wait(lock, [] { return !alive || stopping || waiting.size() < kGroupSize; });
    if (!alive || stopping)
        return member;
    try {
        waiting.push_back(std::move(member));
    } catch (const std::bad_alloc&) {
        return member;
    }
    // A committer is woken for a group due, or for a few writebacks to start at once.
    if (GroupDue() || waiting.size() - writebackStarted >= kWritebacksAtOnce)
        work.notify_one();
    return nullptr;
}

} // namespace quendrel::fs
