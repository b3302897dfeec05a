#include "fs/SpareFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace quendrel::fs {

namespace {

// A folder by its identity, as the maker follows it.
struct FolderId {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;

    bool operator==(const FolderId&) const = default;
};

FolderId IdOf(const struct stat& status) { return {status.st_dev, status.st_ino, true}; }

std::function<int()>& SpareFaultHook()
{
    static std::function<int()> hook;
    return hook;
}

// The most spares kept ready: waking the maker costs a worker about what a
// file's making does (on a virtual machine above all), so it is woken only
// once half of them are taken, and then makes several; the half left covers
// a file system slow to make them (ext4 looking past the inodes a batch
// freed).
constexpr std::size_t kMostAhead = 8;

// The maker and what it shares with the workers, all under one mutex but
// `active`, which a worker outside a batch reads without taking it.
std::mutex spareMutex;
std::condition_variable requestedOrStopping;
std::condition_variable answered;
std::atomic<bool> active{false};
bool stopping = false;
// A worker asked for more since the maker last looked.
bool requested = false;
// The maker is making one, outside the lock.
bool making = false;
// The folder the workers last took a file in: a descriptor of its own,
// shared with the maker while it makes a spare there.
std::shared_ptr<UniqueFd> followed;
FolderId followedId;
// How many private files the workers took in it, ready or made their own.
std::size_t usesInFolder = 0;
// A folder whose file system makes no nameless files: no spare is tried
// there again.
FolderId unsupportedId;
// The spares ready, all of the folder `spareId`.
UniqueFd spares[kMostAhead];
std::size_t ready = 0;
FolderId spareId;
std::atomic<std::size_t> taken{0};
std::thread maker;

// Under spareMutex: how many the maker keeps ready in the folder followed.
// As many as its workbooks took so far, up to the most: a folder of a few
// workbooks leaves few unused.
std::size_t Wanted() { return std::min(kMostAhead, std::max<std::size_t>(usesInFolder, 1)); }

// The errors that say the file system offers no nameless files (as
// TemporaryFile tells them).
bool MakesNoNamelessFiles(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT;
}

// Each time a worker asks, makes spares for the folder followed until as many
// as wanted are ready there, or one fails; the spares of a folder left behind
// are closed. Nothing is allocated here: nothing can escape.
void MakeSpares() noexcept
{
    // Woken by a worker, the maker must not take that worker's processor
    // from it: a batch thread is not preempted by a wakeup.
    const sched_param batch{};
    static_cast<void>(::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &batch));
    std::unique_lock lock(spareMutex);
    for (;;) {
        requestedOrStopping.wait(lock, [] { return stopping || requested; });
        if (stopping)
            return;
        requested = false;
        UniqueFd stale[kMostAhead];
        if (!(spareId == followedId)) {
            for (std::size_t i = 0; i < ready; ++i)
                stale[i] = std::move(spares[i]);
            ready = 0;
            spareId = followedId;
        }
        bool closeStale = true;
        while (!stopping && followed && !(followedId == unsupportedId) && ready < Wanted()) {
            std::shared_ptr<UniqueFd> folder = followed;
            const FolderId id = followedId;
            const std::function<int()>& hook = SpareFaultHook();
            making = true;
            lock.unlock();
            if (closeStale) {
                for (UniqueFd& fd : stale)
                    fd.Reset();
                closeStale = false;
            }
            int error = hook ? hook() : 0;
            UniqueFd made;
            if (error == 0) {
                made = UniqueFd(::openat(folder->Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
                if (!made)
                    error = errno;
            }
            folder.reset();
            lock.lock();
            making = false;
            if (made && !stopping && spareId == id && followedId == id && ready < kMostAhead) {
                spares[ready++] = std::move(made);
                continue;
            }
            if (MakesNoNamelessFiles(error))
                unsupportedId = id;
            if (made) {
                lock.unlock();
                made.Reset();
                lock.lock();
            }
            // A failure waits for the next worker to ask; a folder changed
            // meanwhile is the next round's.
            break;
        }
        if (closeStale) {
            lock.unlock();
            for (UniqueFd& fd : stale)
                fd.Reset();
            lock.lock();
        }
        answered.notify_all();
    }
}

} // namespace

SpareFiles::SpareFiles(std::size_t workbooks) noexcept
{
    if (workbooks < 2)
        return;
    const std::lock_guard lock(spareMutex);
    if (active.load() || maker.joinable())
        return;
    stopping = false;
    requested = false;
    making = false;
    followedId = {};
    usesInFolder = 0;
    unsupportedId = {};
    ready = 0;
    spareId = {};
    taken = 0;
    try {
        maker = std::thread(MakeSpares);
    } catch (...) {
        // No thread for it: every workbook makes its own.
        return;
    }
    active = true;
    started_ = true;
}

SpareFiles::~SpareFiles()
{
    if (!started_)
        return;
    {
        const std::lock_guard lock(spareMutex);
        active = false;
        stopping = true;
        requestedOrStopping.notify_all();
    }
    maker.join();
    const std::lock_guard lock(spareMutex);
    for (std::size_t i = 0; i < ready; ++i)
        spares[i].Reset();
    ready = 0;
    followed.reset();
    answered.notify_all();
}

std::size_t SpareFiles::Taken() const noexcept { return taken.load(); }

void SpareFiles::AwaitMaker() const noexcept
{
    if (!started_)
        return;
    std::unique_lock lock(spareMutex);
    answered.wait(lock, [] { return stopping || (!requested && !making); });
}

void SetSpareFileFaultHook(std::function<int()> hook) { SpareFaultHook() = std::move(hook); }

UniqueFd TakeSpareFile(int folderFd) noexcept
{
    if (!active.load())
        return UniqueFd();
    struct stat status {};
    if (::fstat(folderFd, &status) != 0)
        return UniqueFd();
    const FolderId id = IdOf(status);
    UniqueFd spare;
    // The folder left behind is closed once the lock is let go (unless the
    // maker still makes a spare in it, which closes it then).
    std::shared_ptr<UniqueFd> folder;
    std::unique_lock lock(spareMutex);
    if (!active.load())
        return UniqueFd();
    if (ready > 0 && spareId == id) {
        spare = std::move(spares[--ready]);
        ++taken;
    }
    if (!(followedId == id)) {
        // A new folder: the maker follows it through a descriptor of its own.
        lock.unlock();
        try {
            folder = std::make_shared<UniqueFd>(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
        } catch (...) {
            return spare;
        }
        if (!*folder)
            return spare;
        lock.lock();
        if (!active.load())
            return spare;
        folder.swap(followed);
        followedId = id;
        usesInFolder = 0;
    }
    ++usesInFolder;
    // The maker is woken only when half the spares are taken, or they are of another folder.
    if (!(id == unsupportedId) && (!(spareId == id) || (ready <= kMostAhead / 2 && ready < Wanted()))) {
        requested = true;
        requestedOrStopping.notify_one();
    }
    lock.unlock();
    return spare;
}

} // namespace quendrel::fs
