#include "fs/SpareFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The maker and what it shares with the workers, all under one mutex but
// `active`, which a worker outside a batch reads without taking it.
std::mutex spareMutex;
std::condition_variable requestedOrStopping;
std::condition_variable answered;
std::atomic<bool> active{false};
bool stopping = false;
// A worker took its file, or made its own, since the maker last looked.
bool requested = false;
// The maker is making one, outside the lock.
bool making = false;
// The folder the workers last took a file in: a descriptor of its own,
// shared with the maker while it makes a spare there.
std::shared_ptr<UniqueFd> followed;
FolderId followedId;
// A folder whose file system makes no nameless files: no spare is tried
// there again.
FolderId unsupportedId;
UniqueFd spare;
FolderId spareId;
std::atomic<std::size_t> taken{0};
std::thread maker;

// The errors that say the file system offers no nameless files (as
// TemporaryFile tells them).
bool MakesNoNamelessFiles(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT;
}

// Makes a spare for the folder followed each time a worker asks, unless one
// is ready there; a spare of a folder left behind is closed. Nothing is
// allocated here: nothing can escape.
void MakeSpares() noexcept
{
    std::unique_lock lock(spareMutex);
    for (;;) {
        requestedOrStopping.wait(lock, [] { return stopping || requested; });
        if (stopping)
            return;
        requested = false;
        UniqueFd stale;
        if (spare && !(spareId == followedId))
            stale = std::move(spare);
        if (spare || !followed || followedId == unsupportedId) {
            lock.unlock();
            stale.Reset();
            lock.lock();
            answered.notify_all();
            continue;
        }
        std::shared_ptr<UniqueFd> folder = followed;
        const FolderId id = followedId;
        const std::function<int()>& hook = SpareFaultHook();
        making = true;
        lock.unlock();
        stale.Reset();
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
        if (made && !stopping && !spare && followedId == id) {
            spare = std::move(made);
            spareId = id;
        } else if (MakesNoNamelessFiles(error)) {
            unsupportedId = id;
        }
        if (made) {
            lock.unlock();
            made.Reset();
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
    unsupportedId = {};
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
    spare.Reset();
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
    UniqueFd ready;
    // The folder left behind is closed once the lock is let go (unless the
    // maker still makes a spare in it, which closes it then).
    std::shared_ptr<UniqueFd> folder;
    std::unique_lock lock(spareMutex);
    if (!active.load())
        return UniqueFd();
    if (spare && spareId == id) {
        ready = std::move(spare);
        ++taken;
    }
    if (!(followedId == id)) {
        // A new folder: the maker follows it through a descriptor of its own.
        lock.unlock();
        try {
            folder = std::make_shared<UniqueFd>(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
        } catch (...) {
            return ready;
        }
        if (!*folder)
            return ready;
        lock.lock();
        if (!active.load())
            return ready;
        folder.swap(followed);
        followedId = id;
    }
    requested = true;
    requestedOrStopping.notify_one();
    lock.unlock();
    return ready;
}

} // namespace quendrel::fs
