#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "fs/Interruption.h"
#include "fs/FaultPoints.h"
#include "fs/GroupSync.h"
#include "fs/ReplaceFile.h"

namespace quendrel::fs {

namespace {

// Beyond this a new file syncs alone: its worker's memory would wait with it,
// and its own writeback outweighs a flush anyway.
constexpr std::uint64_t kMaxGroupedFileBytes = 8u << 20;
// The most files a group holds; as many workers beyond --jobs wait for their
// group while the others clean on.
constexpr std::size_t kGroupSize = 32;

// A file waiting for its group's flush.
struct Member {
    int fd;
    dev_t device;
    bool inRun; // its worker is in a run (holds a claim)
    int error = 0;
    bool done = false;
};

// The GroupCommit alive: the turns to clean, the runs under way, the files
// waiting, and the thread that flushes them, one group after the other. A
// group is flushed when it is full, or when nothing else could join it: every
// run under way waits in it and none waits for a turn. No clock decides. All
// under one mutex.
std::mutex groupMutex;
std::condition_variable turnFreed;
std::condition_variable work;
std::condition_variable flushed;
bool alive = false;
bool stopping = false;
std::size_t freeTurns = 0;
std::size_t waitingForTurns = 0;
std::size_t runsUnderWay = 0;
std::vector<Member*> waiting;
std::thread committer;

thread_local int claimDepth = 0;
thread_local bool holdsTurn = false;
thread_local bool inRun = false;

// Under groupMutex.
bool GroupDue()
{
    if (waiting.empty())
        return false;
    if (stopping || waiting.size() >= kGroupSize)
        return true;
    const auto runsWaiting =
        static_cast<std::size_t>(std::count_if(waiting.begin(), waiting.end(), [](Member* m) { return m->inRun; }));
    return waitingForTurns == 0 && runsUnderWay == runsWaiting;
}

// Under groupMutex.
void GiveBackTurn()
{
    if (!holdsTurn)
        return;
    holdsTurn = false;
    if (!alive)
        return;
    ++freeTurns;
    turnFreed.notify_one();
}

bool IsUnsupported(int error) { return error == ENOSYS || error == EINVAL || error == ESPIPE || error == EOPNOTSUPP; }

// Makes every member durable: one syncfs per file system (which writes and
// waits for all that is dirty on it, commits its journal and flushes the
// disk's cache), or, for a file alone on its file system, its own fdatasync;
// then each file's own writeback checked, where a write error of that file
// is told. Allocates nothing: nothing can escape the committer.
void Flush(const std::vector<Member*>& group) noexcept
{
    constexpr int kSyncItself = -1;
    for (auto member = group.begin(); member != group.end(); ++member) {
        const dev_t device = (*member)->device;
        if (std::any_of(group.begin(), member, [&](Member* earlier) { return earlier->device == device; }))
            continue;
        int error = InjectedFault(FileCall::GroupSync);
        // One file alone on its file system syncs itself: a syncfs would also
        // wait for everything else that is dirty there.
        const bool alone = std::count_if(member, group.end(), [&](Member* m) { return m->device == device; }) == 1;
        if (error == 0 && alone)
            error = kSyncItself;
        else if (error == 0 && ::syncfs((*member)->fd) != 0)
            error = errno == ENOSYS ? kSyncItself : errno;
        for (auto other = member; other != group.end(); ++other)
            if ((*other)->device == device)
                (*other)->error = error;
    }
    for (Member* member : group) {
        if (member->error == 0 &&
            ::sync_file_range(member->fd, 0, 0,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0)
            member->error = IsUnsupported(errno) ? kSyncItself : errno;
        // No flush of the file system, or no range syncs here: the file syncs itself.
        if (member->error == kSyncItself)
            member->error = ::fdatasync(member->fd) == 0 ? 0 : errno;
    }
}

void CommitGroups()
{
    std::unique_lock lock(groupMutex);
    for (;;) {
        work.wait(lock, [] { return stopping || GroupDue(); });
        if (waiting.empty())
            return;
        std::vector<Member*> group;
        group.swap(waiting);
        lock.unlock();
        Flush(group);
        lock.lock();
        for (Member* member : group)
            member->done = true;
        flushed.notify_all();
    }
}

} // namespace

GroupCommit::GroupCommit(std::size_t cleaningAtOnce) : workers_(cleaningAtOnce)
{
    const std::lock_guard lock(groupMutex);
    if (alive)
        return;
    // Without a thread for the committer, each file syncs alone.
    try {
        committer = std::thread(CommitGroups);
    } catch (const std::exception&) {
        return;
    }
    alive = true;
    stopping = false;
    freeTurns = std::max<std::size_t>(cleaningAtOnce, 1);
    started_ = true;
    waitingForTurns = 0;
    runsUnderWay = 0;
    workers_ = cleaningAtOnce + kGroupSize;
}

void GroupCommit::Stop() noexcept
{
    if (!started_)
        return;
    started_ = false;
    {
        const std::lock_guard lock(groupMutex);
        stopping = true;
        work.notify_one();
    }
    // The committer flushes what waits before it ends.
    committer.join();
    const std::lock_guard lock(groupMutex);
    alive = false;
    turnFreed.notify_all();
}

std::vector<ErrorFacts> GroupCommit::Finish()
{
    Stop();
    return folderSync_.Finish();
}

GroupCommit::~GroupCommit() { Stop(); }

CleaningTurn::CleaningTurn()
{
    if (claimDepth++ > 0)
        return;
    std::unique_lock lock(groupMutex);
    if (!alive || stopping)
        return;
    ++waitingForTurns;
    turnFreed.wait(lock, [] { return !alive || stopping || freeTurns > 0; });
    --waitingForTurns;
    if (!alive || stopping)
        return;
    // A stop while it waited: the run gives its turn on and does nothing.
    if (const int signal = PendingInterruption(); signal != 0) {
        turnFreed.notify_one();
        // The group may have waited only for this one to leave.
        if (GroupDue())
            work.notify_one();
        --claimDepth;
        throw NotStartedError(signal);
    }
    --freeTurns;
    holdsTurn = true;
    inRun = true;
    ++runsUnderWay;
}

CleaningTurn::~CleaningTurn()
{
    if (--claimDepth > 0)
        return;
    const std::lock_guard lock(groupMutex);
    GiveBackTurn();
    if (inRun) {
        inRun = false;
        if (alive) {
            --runsUnderWay;
            if (GroupDue())
                work.notify_one();
        }
    }
}

bool SyncsInGroup(std::uint64_t size)
{
    const std::lock_guard lock(groupMutex);
    return alive && !stopping && size <= kMaxGroupedFileBytes;
}

void StartWriteback(int fd) { static_cast<void>(::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE)); }

namespace {
std::atomic<void (*)() noexcept> beforeGroupWait{nullptr};
} // namespace

void SetBeforeGroupWait(void (*hook)() noexcept) { beforeGroupWait = hook; }

std::optional<int> SyncInGroup(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return errno;
    if (void (*hook)() noexcept = beforeGroupWait.load())
        hook();
    Member member{fd, status.st_dev, inRun};
    std::unique_lock lock(groupMutex);
    if (!alive || stopping)
        return std::nullopt;
    GiveBackTurn();
    waiting.push_back(&member);
    // The committer is woken only for a group it is to flush.
    if (GroupDue())
        work.notify_one();
    flushed.wait(lock, [&] { return member.done; });
    return member.error;
}

std::unique_lock<std::mutex> RenameTurn()
{
    static std::mutex renameMutex;
    return std::unique_lock(renameMutex);
}

} // namespace quendrel::fs
