#include "fs/ReplaceFile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>

#include "fs/FaultPoints.h"
#include "fs/FileError.h"
#include "fs/GroupSync.h"
#include "fs/Interruption.h"
#include "fs/SpareFile.h"
#include "fs/UniqueFd.h"
#include "fs/WorkbookClaim.h"

namespace quendrel::fs {

namespace {

std::function<void(ReplaceStep)>& StepHook()
{
    static std::function<void(ReplaceStep)> hook;
    return hook;
}

std::function<int(FileCall)>& FaultHook()
{
    static std::function<int(FileCall)> hook;
    return hook;
}

void Step(ReplaceStep step) { ReachReplaceStep(step); }

// What `made` answers, or -1 with errno set when a fault is injected into the call.
template <typename Call>
auto Faulted(FileCall call, Call&& made) -> decltype(made())
{
    if (const int error = InjectedFault(call)) {
        errno = error;
        return -1;
    }
    return made();
}

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

std::string RandomSuffix()
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // One generator per thread: the runs of a batch name files at once.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::string suffix(8, 'x');
    for (char& c : suffix)
        c = kLetters[generator() % (sizeof kLetters - 1)];
    return suffix;
}

UniqueFd OpenFolder(const std::filesystem::path& folder, const std::string& forPath)
{
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        throw FileError("open the folder of", forPath, errno);
    return fd;
}

// Replacements of files nobody keeps, on this thread (ScratchReplacements).
thread_local int scratchDepth = 0;

// A folder whose fsync a DeferredFolderSync holds back, by its own
// descriptor: a folder renamed meanwhile is still the one synced.
struct DeferredFolder {
    UniqueFd fd;
    dev_t device;
    ino_t inode;
    std::string forPath;
};
// Null when no DeferredFolderSync is alive.
std::vector<DeferredFolder>* deferredFolders = nullptr;
// Beyond this many folders (a run over a deep tree) each is synced at once,
// so that the held descriptors never reach the process's limit.
constexpr size_t kMaxDeferredFolders = 256;
int deferredDepth = 0;

// 0, or the errno of a failed sync of the folder.
int SyncFolderError(int folderFd)
{
    if (Faulted(FileCall::FolderSync, [&] { return ::fsync(folderFd); }) != 0 && errno != EINVAL)
        return errno;
    return 0;
}

void SyncFolder(int folderFd, const std::string& forPath)
{
    if (const int error = SyncFolderError(folderFd))
        throw FileError("sync the folder of", forPath, error);
}

// The fsync after a rename: now, or at the end of a DeferredFolderSync.
// Parallel runs of a batch add to the list at once.
std::mutex deferredMutex;

void SyncFolderAfterRename(int folderFd, const std::string& forPath)
{
    {
        const std::lock_guard lock(deferredMutex);
        struct stat status {};
        if (deferredFolders != nullptr && ::fstat(folderFd, &status) == 0) {
            for (const DeferredFolder& folder : *deferredFolders)
                if (folder.device == status.st_dev && folder.inode == status.st_ino)
                    return;
            if (deferredFolders->size() < kMaxDeferredFolders)
                if (UniqueFd fd(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0)); fd) {
                    deferredFolders->push_back({std::move(fd), status.st_dev, status.st_ino, forPath});
                    return;
                }
        }
    }
    if (const int error = SyncFolderError(folderFd))
        throw FolderNotSyncedError(forPath, error);
}

void RefuseImmutable(int fd, const std::string& path)
{
    int attributes = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &attributes) == 0 && (attributes & (FS_IMMUTABLE_FL | FS_APPEND_FL)))
        throw FileError("replace", path, "the file is marked immutable or append-only", EPERM);
}

} // namespace

void IgnoreFileSizeSignal()
{
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGXFSZ, SIG_IGN); });
}

namespace {

// Gives the open file `fd` the name `name` in `folderFd`: through /proc,
// else (no /proc) by the descriptor itself, which needs privilege.
int LinkIn(int fd, int folderFd, const std::string& name)
{
    return Faulted(FileCall::Link, [&] {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        const int result = ::linkat(AT_FDCWD, self.c_str(), folderFd, name.c_str(), AT_SYMLINK_FOLLOW);
        if (result != 0 && errno == ENOENT)
            return ::linkat(fd, "", folderFd, name.c_str(), AT_EMPTY_PATH);
        return result;
    });
}

// Whether a private file may be one a batch made ahead (SpareFiles): only
// the nameless kind of mode 0600, which the spares are.
enum class Spare { Never, MayTake };

// A private file in the folder: without a name (O_TMPFILE) where the file
// system offers it, else under a hidden temporary name. Locked from the
// moment it has a name, so that the next run's clean-up leaves a live one
// alone; removed unless it was renamed over its target. `mode` is given less the umask, by the kernel.
class TemporaryFile {
public:
    TemporaryFile(int folderFd, std::string forPath, mode_t mode = 0600, Spare spare = Spare::Never)
        : folderFd_(folderFd), forPath_(std::move(forPath))
    {
        IgnoreFileSizeSignal();
        // A spare taken stands for the openat: a fault injected here fails it the same way.
        fd_ = UniqueFd(Faulted(FileCall::CreateUnnamed, [&] {
            if (spare == Spare::MayTake && mode == 0600)
                if (UniqueFd ready = TakeSpareFile(folderFd_); ready)
                    return ready.Release();
            return ::openat(folderFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        }));
        if (!fd_) {
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
                throw FileError("create a temporary file beside", forPath_, errno);
            for (int attempt = 0; !fd_; ++attempt) {
                const std::string name = std::string(kTemporaryPrefix) + RandomSuffix();
                fd_ = UniqueFd(Faulted(FileCall::CreateNamed, [&] {
                    return ::openat(folderFd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
                }));
                if (fd_)
                    name_ = name;
                else if (errno != EEXIST || attempt > 100)
                    throw FileError("create a temporary file beside", forPath_, errno);
            }
        }
        if (!name_.empty())
            ::flock(fd_.Get(), LOCK_EX | LOCK_NB);
    }
    ~TemporaryFile()
    {
        if (!name_.empty())
            ::unlinkat(folderFd_, name_.c_str(), 0);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    // For a replacement handed to its group, which removes the file if it goes unrenamed.
    TemporaryFile(TemporaryFile&& other) noexcept
        : folderFd_(other.folderFd_)
        , forPath_(std::move(other.forPath_))
        , fd_(std::move(other.fd_))
        , name_(std::move(other.name_))
    {
        other.name_.clear();
    }

    int Fd() const { return fd_.Get(); }

    // Gives the file exactly the name `name` in its folder, unless that is
    // taken (false). A nameless file is linked in, a named one renamed.
    bool TakeName(const std::string& name)
    {
        // Copied before the file gets it: an allocation that fails after the
        // link would leave a name that nobody removes.
        std::string taken = name;
        int result;
        if (name_.empty()) {
            ::flock(fd_.Get(), LOCK_EX | LOCK_NB);
            result = LinkIn(fd_.Get(), folderFd_, name);
        } else {
            result = Faulted(FileCall::Rename, [&] {
                return ::renameat2(folderFd_, name_.c_str(), folderFd_, name.c_str(), RENAME_NOREPLACE);
            });
        }
        if (result == 0) {
            name_.swap(taken);
            return true;
        }
        if (errno == EEXIST)
            return false;
        throw FileError("name the temporary file beside", forPath_, errno);
    }

    // A hidden temporary name, so that the file can be renamed over another.
    void TakeTemporaryName()
    {
        if (!name_.empty())
            return;
        for (int attempt = 0; !TakeName(std::string(kTemporaryPrefix) + RandomSuffix()); ++attempt)
            if (attempt > 100)
                throw FileError("name the temporary file beside", forPath_, EEXIST);
    }

    void RenameOver(const std::string& targetName)
    {
        TakeTemporaryName();
        if (Faulted(FileCall::Rename,
                    [&] { return ::renameat(folderFd_, name_.c_str(), folderFd_, targetName.c_str()); }) != 0)
            throw FileError("replace", forPath_, errno);
        name_.clear();
    }

    // Forgets the name: the file is someone else's now.
    void Release() { name_.clear(); }

    // The descriptor, unlocked, for whoever holds the file now.
    UniqueFd TakeFd()
    {
        ::flock(fd_.Get(), LOCK_UN);
        return std::move(fd_);
    }

    const std::string& NameInFolder() const { return name_; }

private:
    int folderFd_;
    std::string forPath_;
    UniqueFd fd_;
    std::string name_;
};

bool IsPrivilegedNamespace(const char* name)
{
    return std::strncmp(name, "security.", 9) == 0 || std::strncmp(name, "trusted.", 8) == 0;
}

void CopyExtendedAttributes(int sourceFd, int targetFd, const std::string& path)
{
    ssize_t size = ::flistxattr(sourceFd, nullptr, 0);
    if (size < 0) {
        if (errno == ENOTSUP)
            return;
        throw FileError("read the extended attributes of", path, errno);
    }
    // Most workbooks have none.
    if (size == 0)
        return;
    std::vector<char> names(static_cast<size_t>(size) + 1);
    size = ::flistxattr(sourceFd, names.data(), names.size());
    if (size < 0)
        throw FileError("read the extended attributes of", path, errno);
    std::vector<char> value;
    for (const char* name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
        ssize_t length = ::fgetxattr(sourceFd, name, nullptr, 0);
        if (length >= 0) {
            value.resize(static_cast<size_t>(length) + 1);
            length = ::fgetxattr(sourceFd, name, value.data(), value.size());
        }
        if (length < 0)
            throw FileError(std::string("read the extended attribute ") + name + " of", path, errno);
        if (Faulted(FileCall::Metadata, [&] {
                return ::fsetxattr(targetFd, name, value.data(), static_cast<size_t>(length), 0);
            }) != 0) {
            // Attributes only the system may set are the system's to keep.
            if ((errno == EPERM || errno == ENOTSUP) && IsPrivilegedNamespace(name))
                continue;
            throw FileError(std::string("keep the extended attribute ") + name + " of", path, errno);
        }
    }
}

// Owner and group, then the mode (a change of owner clears the set-id bits),
// extended attributes and the ACL (which is one of them). A file that cannot
// keep its owner and group is not replaced: under the same mode it would take
// the owner's rights from them and could open it to another group. Only root
// gives a file away, so anyone else may replace only their own files of a
// group they are in. A new file that has them already needs no chown (which
// a file system of one owner for all, FAT or some FUSE ones, refuses).
void KeepOwnerAndGroup(const struct stat& source, int targetFd, const std::string& path)
{
    struct stat target {};
    if (::fstat(targetFd, &target) != 0)
        throw FileError("keep the owner and group of", path, errno);
    if (target.st_uid == source.st_uid && target.st_gid == source.st_gid)
        return;
    if (Faulted(FileCall::Metadata, [&] { return ::fchown(targetFd, source.st_uid, source.st_gid); }) != 0)
        throw FileError("keep the owner and group of", path, errno);
}

void CopyMetadata(int sourceFd, const struct stat& source, int targetFd, const std::string& path)
{
    KeepOwnerAndGroup(source, targetFd, path);
    CopyExtendedAttributes(sourceFd, targetFd, path);
    if (Faulted(FileCall::Metadata, [&] { return ::fchmod(targetFd, source.st_mode & 07777); }) != 0)
        throw FileError("keep the permissions of", path, errno);
}


[[noreturn]] void ThrowChangedMeanwhile(const std::string& path) { throw WorkbookChangedError(path); }

int SyncData(int fd)
{
    return Faulted(FileCall::Sync, [&] { return ::fdatasync(fd); });
}

int SetTimes(int fd, const struct stat& status)
{
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    return Faulted(FileCall::Metadata, [&] { return ::futimens(fd, times); });
}

// A folder's stream of entries, closed when it goes.
struct FolderStream {
    DIR* stream;
    ~FolderStream() { ::closedir(stream); }
};

// The names in the folder that `wanted` keeps.
std::vector<std::string> NamesIn(int folderFd, const std::function<bool(std::string_view)>& wanted)
{
    std::vector<std::string> names;
    // Read through a descriptor of its own, from the start: the folder's
    // stays as it is. Only what is kept allocates, and a failure to is a
    // std::bad_alloc for the caller, as from any allocation.
    UniqueFd listFd(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listFd)
        return names;
    DIR* const stream = ::fdopendir(listFd.Get());
    if (stream == nullptr)
        return names;
    static_cast<void>(listFd.Release());
    const FolderStream owned{stream};
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && wanted(name))
            names.emplace_back(name);
    }
    return names;
}

// "Book.xlsx.~3~" -> 3; 0 for any other name.
unsigned long BackupNumber(const std::string& name, const std::string& targetName)
{
    const std::string prefix = targetName + ".~";
    if (name.size() < prefix.size() + 2 || name.compare(0, prefix.size(), prefix) != 0 || name.back() != '~')
        return 0;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 1);
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoul(digits);
}

unsigned long NextBackupNumber(int folderFd, const std::string& targetName)
{
    unsigned long highest = 0;
    const std::string prefix = targetName + ".~";
    for (const std::string& name :
         NamesIn(folderFd, [&](std::string_view name) { return name.rfind(prefix, 0) == 0; }))
        highest = std::max(highest, BackupNumber(name, targetName));
    return highest + 1;
}

// A link failed because the file system keeps no second names (or /proc is
// missing): a copy does as well.
bool NoHardLinksHere(int error)
{
    return error == EXDEV || error == EPERM || error == EMLINK || error == ENOENT || error == EOPNOTSUPP;
}

// The original kept beside the workbook under a name nothing holds: the
// suffix, else the next number. A file with no other name becomes the backup
// itself (a second name for the same inode: owner, mode, times, attributes
// and ACL all its own); one with other names is copied, so that a save
// through those names does not change the backup. The copy is made, synced
// and kept private first; the name is given only at the moment of the
// rename (Name), so that a run stopped before it leaves nothing. Removed
// again unless kept.
class Backup {
public:
    Backup(int folderFd, std::string targetName, int sourceFd, const struct stat& source, std::string suffix,
           std::string shown)
        : folderFd_(folderFd), targetName_(std::move(targetName)), sourceFd_(sourceFd), source_(source),
          suffix_(std::move(suffix)), shown_(std::move(shown)), asLink_(source.st_nlink == 1)
    {
        if (!asLink_)
            PrepareCopy();
        else if (SyncData(sourceFd_) != 0 && errno != EINVAL && errno != EBADF)
            throw FileError("keep a backup of", shown_, errno);
    }
    ~Backup()
    {
        if (!kept_ && !name_.empty())
            ::unlinkat(folderFd_, name_.c_str(), 0);
    }
    Backup(const Backup&) = delete;
    Backup& operator=(const Backup&) = delete;

    // Gives the backup its name. False when no hard link could be made here
    // and a copy was made instead, which takes time: the caller checks the
    // workbook again before it names the backup then.
    bool TakeName()
    {
        unsigned long number = 0;
        for (int attempt = 0;; ++attempt) {
            if (attempt > 100)
                throw FileError("keep a backup of", shown_, "no free backup name", EEXIST);
            const std::string candidate =
                number == 0 ? targetName_ + suffix_ : targetName_ + ".~" + std::to_string(number) + "~";
            // Copied before the name is given, for the reason TakeName of a
            // temporary file copies it.
            std::string named = candidate;
            if (asLink_) {
                if (LinkIn(sourceFd_, folderFd_, candidate) == 0) {
                    name_.swap(named);
                    return true;
                }
                if (errno != EEXIST) {
                    if (!NoHardLinksHere(errno))
                        throw FileError("keep a backup of", shown_, errno);
                    asLink_ = false;
                    PrepareCopy();
                    return false;
                }
            } else if (copy_->TakeName(candidate)) {
                copy_->Release();
                name_.swap(named);
                return true;
            }
            number = number == 0 ? NextBackupNumber(folderFd_, targetName_) : number + 1;
        }
    }

    void Keep() { kept_ = true; }
    const std::string& Name() const { return name_; }

private:
    void PrepareCopy()
    {
        copy_.emplace(folderFd_, shown_);
        CopyRange(sourceFd_, 0, static_cast<std::uint64_t>(source_.st_size), copy_->Fd(), shown_);
        CopyMetadata(sourceFd_, source_, copy_->Fd(), shown_);
        if (SetTimes(copy_->Fd(), source_) != 0 || SyncData(copy_->Fd()) != 0)
            throw FileError("keep a backup of", shown_, errno);
    }

    int folderFd_;
    std::string targetName_;
    int sourceFd_;
    struct stat source_;
    std::string suffix_;
    std::string shown_;
    bool asLink_;
    std::optional<TemporaryFile> copy_;
    std::string name_;
    bool kept_ = false;
};

} // namespace

FileError::FileError(const std::string& action, std::string path, int errorNumber)
    : FileError(action, std::move(path), std::strerror(errorNumber), errorNumber)
{
}

namespace {

// Whether `action` only reads ("open the package", "read the size of", "list
// the folder", "copy" from a source): a refusal then denies reading.
bool Reads(std::string_view action)
{
    for (std::string_view verb : {"read", "open", "list"})
        if (action.substr(0, verb.size()) == verb)
            return true;
    return action == "copy";
}

ErrorKind FileErrorKind(std::string_view action, int errorNumber)
{
    const bool reads = Reads(action);
    switch (errorNumber) {
    case EACCES:
    case EPERM: return reads ? ErrorKind::ReadPermissionDenied : ErrorKind::WritePermissionDenied;
    case ENOSPC:
    case EDQUOT: return ErrorKind::DiskFull;
    case EFBIG: return ErrorKind::FileTooLarge;
    case ENOMEM: return ErrorKind::NotEnoughMemory;
    case EISDIR: return ErrorKind::IsAFolder;
    case ENOENT:
        if (reads)
            return ErrorKind::NoSuchFile;
        break;
    default: break;
    }
    return reads ? ErrorKind::ReadFailed : ErrorKind::WriteFailed;
}

} // namespace

FileError::FileError(const std::string& action, std::string path, const std::string& reason, int errorNumber)
    : FileError(FileErrorKind(action, errorNumber), action, std::move(path), reason, errorNumber)
{
}

FileError::FileError(ErrorKind kind, const std::string& action, std::string path, const std::string& reason,
                     int errorNumber)
    : PlatformError(kind, path, "Cannot " + action + " " + Quoted(path) + ": " + reason)
    , path_(std::move(path))
    , reason_(reason)
    , errorNumber_(errorNumber)
{
}

DeferredFolderSync::DeferredFolderSync()
{
    const std::lock_guard lock(deferredMutex);
    if (deferredDepth++ == 0)
        deferredFolders = new std::vector<DeferredFolder>();
}

std::vector<ErrorFacts> DeferredFolderSync::Finish()
{
    std::vector<DeferredFolder>* folders = nullptr;
    {
        const std::lock_guard lock(deferredMutex);
        if (finished_)
            return {};
        finished_ = true;
        if (--deferredDepth > 0)
            return {};
        folders = deferredFolders;
        deferredFolders = nullptr;
    }
    const std::unique_ptr<std::vector<DeferredFolder>> owned(folders);
    std::vector<ErrorFacts> failures;
    // Every folder is synced, even when a line about one cannot be made.
    bool outOfMemory = false;
    for (const DeferredFolder& folder : *folders)
        if (const int error = SyncFolderError(folder.fd.Get())) {
            try {
                failures.push_back(FolderNotSyncedError(folder.forPath, error).Facts());
            } catch (const std::bad_alloc&) {
                outOfMemory = true;
            }
        }
    if (outOfMemory)
        throw std::bad_alloc();
    return failures;
}

DeferredFolderSync::~DeferredFolderSync()
{
    // Out of memory for the lines: the folders are synced all the same.
    try {
        static_cast<void>(Finish());
    } catch (const std::bad_alloc&) {
    }
}

ScratchReplacements::ScratchReplacements() noexcept { ++scratchDepth; }

ScratchReplacements::~ScratchReplacements() { --scratchDepth; }

void SetReplaceStepHook(std::function<void(ReplaceStep)> hook) { StepHook() = std::move(hook); }

void SetFileCallFaultHook(std::function<int(FileCall)> hook) { FaultHook() = std::move(hook); }

void ReachReplaceStep(ReplaceStep step)
{
    if (StepHook())
        StepHook()(step);
}

int InjectedFault(FileCall call) { return FaultHook() ? FaultHook()(call) : 0; }

namespace {

// Writes all of `bytes` to `fd`, at its offset or from `at` on, again after
// a signal that interrupted the call (unless it asked the run to stop).
void WriteEvery(int fd, std::optional<std::uint64_t> at, std::string_view bytes, const std::string& path)
{
    while (!bytes.empty()) {
        const ssize_t written = Faulted(FileCall::Write, [&] {
            return at ? ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(*at))
                      : ::write(fd, bytes.data(), bytes.size());
        });
        if (written < 0) {
            if (errno == EINTR) {
                ThrowIfInterrupted();
                continue;
            }
            throw FileError("write", path, errno);
        }
        bytes.remove_prefix(static_cast<size_t>(written));
        if (at)
            *at += static_cast<std::uint64_t>(written);
    }
}

} // namespace

void WriteAll(int fd, std::string_view bytes, const std::string& path) { WriteEvery(fd, std::nullopt, bytes, path); }

void WriteAllAt(int fd, std::uint64_t offset, std::string_view bytes, const std::string& path)
{
    WriteEvery(fd, offset, bytes, path);
}

void CopyRange(int sourceFd, std::uint64_t offset, std::uint64_t length, int targetFd, const std::string& path)
{
    auto position = static_cast<off_t>(offset);
    // In the kernel where the bytes land at the same place within a page as
    // they sit in the source (whole blocks, which a file system may even
    // share); else through a buffer: a copy into shifted pages costs the
    // kernel more than reading and writing them (about a tenth of a clean's
    // time on a large workbook whose style part changed size).
    const off_t target = ::lseek(targetFd, 0, SEEK_CUR);
    constexpr off_t kPage = 4096;
    bool inKernel = target >= 0 && position % kPage == target % kPage;
    std::vector<char> buffer;
    while (length > 0) {
        const size_t chunk = static_cast<size_t>(std::min<std::uint64_t>(length, 1u << 30));
        ssize_t copied = -1;
        if (inKernel) {
            copied = Faulted(FileCall::Write,
                             [&] { return ::copy_file_range(sourceFd, &position, targetFd, nullptr, chunk, 0); });
            if (copied < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
                inKernel = false;
                continue;
            }
        } else {
            buffer.resize(static_cast<size_t>(std::min<std::uint64_t>(length, 1u << 20)));
            copied = ::pread(sourceFd, buffer.data(), std::min(chunk, buffer.size()), position);
            if (copied > 0) {
                WriteAll(targetFd, std::string_view(buffer.data(), static_cast<size_t>(copied)), path);
                position += copied;
            }
        }
        if (copied < 0) {
            if (errno == EINTR) {
                ThrowIfInterrupted();
                continue;
            }
            throw FileError("copy into", path, errno);
        }
        if (copied == 0)
            throw FileError("copy into", path, "the source ended early", EIO);
        length -= static_cast<std::uint64_t>(copied);
    }
}

WorkbookChangedError::WorkbookChangedError(const std::string& path)
    : FileError(ErrorKind::ChangedDuringRun, "clean", path,
                "it changed while it was being cleaned, and was left as the other program saved it", EBUSY)
{
}

FolderNotSyncedError::FolderNotSyncedError(const std::string& path, int errorNumber)
    : FileError(ErrorKind::FolderNotSynced, "sync the folder of", path,
                std::string(std::strerror(errorNumber)) +
                    "; the cleaned workbook is in place, but a power cut may yet bring back the original",
                errorNumber)
{
}

namespace {

// A replacement handed to its group: the workbook's handle, the new file and
// what the name must still hold; checked and renamed after the group's
// flush, on the committer, as ReplaceFile would have. A kill before then
// leaves the original under its name, and at most our own temporary file.
class HandedOffReplacement : public GroupMember {
public:
    HandedOffReplacement(WorkbookHandle workbook, TemporaryFile temporary, const FileIdentity& expected,
                         dev_t device, std::string shown, std::shared_ptr<PendingReplacement> pending)
        : GroupMember(temporary.Fd(), device)
        , workbook_(std::move(workbook))
        , temporary_(std::move(temporary))
        , expected_(expected)
        , shown_(std::move(shown))
        , pending_(std::move(pending))
    {
    }

    void Commit(int flushError) noexcept override
    {
        std::exception_ptr error;
        try {
            if (flushError != 0)
                throw FileError("write", shown_, flushError);
            Step(ReplaceStep::Synced);
            if (const int signal = PendingInterruption(); signal != 0)
                throw NotStartedError(signal);
            Step(ReplaceStep::BackedUp);
            if (!workbook_.StillLeadsTo(expected_))
                ThrowChangedMeanwhile(shown_);
            temporary_.RenameOver(workbook_.Name());
            SyncFolderAfterRename(workbook_.Folder(), shown_);
            Step(ReplaceStep::Renamed);
        } catch (...) {
            error = std::current_exception();
        }
        pending_->Finish(error);
    }

    void Abandon(int signal) noexcept override
    {
        std::exception_ptr error;
        try {
            error = std::make_exception_ptr(NotStartedError(signal));
        } catch (...) {
            error = std::current_exception();
        }
        pending_->Finish(error);
    }

private:
    WorkbookHandle workbook_;
    TemporaryFile temporary_;
    FileIdentity expected_;
    std::string shown_;
    std::shared_ptr<PendingReplacement> pending_;
};

// Hands the replacement to the batch's group; when no group takes it after
// all, it is made durable and committed here. Either way its outcome is the
// thread's HandOffToGroup's to tell.
void HandToGroup(WorkbookHandle workbook, TemporaryFile temporary, const FileIdentity& expected, dev_t device,
                 const std::string& shown)
{
    auto pending = std::make_shared<PendingReplacement>();
    const int fd = temporary.Fd();
    std::unique_ptr<GroupMember> member = std::make_unique<HandedOffReplacement>(
        std::move(workbook), std::move(temporary), expected, device, shown, pending);
    HandOffToGroup::Current()->HandedOff(pending);
    if (member = JoinGroup(std::move(member)); member != nullptr)
        member->Commit(SyncData(fd) == 0 ? 0 : errno);
}

} // namespace

void ReplaceFile(const std::filesystem::path& path,
                 const std::function<void(int sourceFd, int temporaryFd)>& writeNewContent, AtLink atLink)
{
    const std::string shown = path.string();
    ThrowIfInterrupted();
    WorkbookClaim* const claim = WorkbookClaim::Of(path);
    if (claim != nullptr && claim->HandedOff())
        throw FileError("replace", shown, "its first replacement in this run waits for its group", EBUSY);
    std::optional<WorkbookHandle> openedHere;
    if (claim == nullptr)
        openedHere.emplace(path, atLink == AtLink::ReplaceTarget, shown);
    WorkbookHandle& workbook = claim != nullptr ? *claim->Handle() : *openedHere;
    if (atLink == AtLink::Refuse && workbook.ThroughLink())
        throw FileError("replace", shown, "it is a symbolic link, which is not written through", ELOOP);
    // What the name must still hold at the rename: the file as the run first
    // read it, or at least as it was opened here.
    const FileIdentity expected = workbook.Identity();
    struct stat status {};
    if (::fstat(workbook.File(), &status) != 0)
        throw FileError("open", shown, errno);
    if (!(FileIdentity::Of(status) == expected))
        ThrowChangedMeanwhile(shown);
    RefuseImmutable(workbook.File(), shown);
    if (::lseek(workbook.File(), 0, SEEK_SET) < 0)
        throw FileError("read", shown, errno);
    TemporaryFile temporary(workbook.Folder(), shown, 0600, Spare::MayTake);
    Step(ReplaceStep::Opened);

    writeNewContent(workbook.File(), temporary.Fd());
    ThrowIfInterrupted();
    Step(ReplaceStep::Written);

    CopyMetadata(workbook.File(), status, temporary.Fd(), shown);
    if (claim != nullptr && claim->PreserveTimes() && SetTimes(temporary.Fd(), status) != 0)
        throw FileError("keep the times of", shown, errno);
    Step(ReplaceStep::MetadataCopied);

    // In a batch the new file is handed to its group, and the run goes on.
    const bool withBackup = claim != nullptr && claim->BackupSuffix();
    if (struct stat written {}; scratchDepth == 0 && !withBackup && HandOffToGroup::Current() != nullptr &&
                                ::fstat(temporary.Fd(), &written) == 0 &&
                                GroupTakes(static_cast<std::uint64_t>(written.st_size))) {
        Step(ReplaceStep::Grouped);
        ThrowIfInterrupted();
        WorkbookHandle handle = claim != nullptr ? claim->HandOff(status.st_nlink - 1) : std::move(*openedHere);
        HandToGroup(std::move(handle), std::move(temporary), expected, written.st_dev, shown);
        return;
    }
    if (scratchDepth == 0 && SyncData(temporary.Fd()) != 0)
        throw FileError("write", shown, errno);
    Step(ReplaceStep::Synced);
    ThrowIfInterrupted();

    // The backup's slow part (a copy, synced) before the check, so that
    // nothing slow comes between the check and the rename.
    std::optional<Backup> backup;
    if (claim != nullptr && claim->BackupSuffix())
        backup.emplace(workbook.Folder(), workbook.Name(), workbook.File(), status, *claim->BackupSuffix(), shown);
    Step(ReplaceStep::BackedUp);
    ThrowIfInterrupted();

    // Another program that saved the workbook meanwhile, by rename or in
    // place, keeps its save; a name re-pointed elsewhere is not followed.
    do {
        if (!workbook.StillLeadsTo(expected))
            ThrowChangedMeanwhile(shown);
    } while (backup && !backup->TakeName());
    temporary.RenameOver(workbook.Name());
    if (backup)
        backup->Keep();
    struct stat replaced {};
    if (::fstat(temporary.Fd(), &replaced) != 0)
        replaced = status;
    if (claim != nullptr)
        claim->Replaced(FileIdentity::Of(replaced),
                        backup ? std::optional<std::string>(backup->Name()) : std::nullopt, status.st_nlink - 1);
    workbook.Replaced(temporary.TakeFd(), replaced);
    if (scratchDepth == 0)
        SyncFolderAfterRename(workbook.Folder(), shown);
    Step(ReplaceStep::Renamed);
}

void ReplaceFileContents(const std::filesystem::path& path, std::string_view newContent, AtLink atLink)
{
    ReplaceFile(path, [&](int, int temporaryFd) { WriteAll(temporaryFd, newContent, path.string()); }, atLink);
}

void CreateFileContents(const std::filesystem::path& path, std::string_view content)
{
    CreateFile(path, 0666, [&](int fd) { WriteAll(fd, content, path.string()); });
}

void CreateFile(const std::filesystem::path& path, unsigned mode,
                const std::function<void(int temporaryFd)>& writeContent)
{
    const std::string shown = path.string();
    ThrowIfInterrupted();
    const std::filesystem::path folderPath = path.has_parent_path() ? path.parent_path() : ".";
    UniqueFd folder = OpenFolder(folderPath, shown);
    TemporaryFile temporary(folder.Get(), shown, static_cast<mode_t>(mode) & 07777);
    writeContent(temporary.Fd());
    if (SyncData(temporary.Fd()) != 0)
        throw FileError("write", shown, errno);
    ThrowIfInterrupted();
    if (!temporary.TakeName(path.filename().string()))
        throw FileError("create", shown, "a file of that name already exists", EEXIST);
    temporary.Release();
    SyncFolder(folder.Get(), shown);
}

std::vector<RemovedLeftover> RemoveLeftovers(const std::filesystem::path& folder)
{
    std::vector<RemovedLeftover> notes;
    // A folder that cannot be read holds nothing to tidy.
    UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd)
        return notes;
    std::vector<std::string> names = NamesIn(folderFd.Get(), [](std::string_view name) {
        return name.rfind(kTemporaryPrefix, 0) == 0 || name.rfind(kPrivateFolderPrefix, 0) == 0;
    });
    if (names.empty())
        return notes;
    const uid_t self = ::geteuid();
    bool removed = false;
    for (const std::string& name : names) {
        const std::string shown = (folder / name).string();
        struct stat status {};
        if (::fstatat(folderFd.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || status.st_uid != self)
            continue;
        if (S_ISDIR(status.st_mode) && name.rfind(kPrivateFolderPrefix, 0) == 0) {
            // Only an empty one: what is in it is not known to be ours.
            if (::unlinkat(folderFd.Get(), name.c_str(), AT_REMOVEDIR) == 0) {
                removed = true;
                notes.push_back({shown, true});
            }
            continue;
        }
        if (!S_ISREG(status.st_mode) || name.rfind(kTemporaryPrefix, 0) != 0)
            continue;
        UniqueFd leftover(::openat(folderFd.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {};
        if (!leftover || ::fstat(leftover.Get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            opened.st_uid != self || opened.st_ino != status.st_ino || opened.st_dev != status.st_dev)
            continue;
        // A live run holds its lock.
        if (::flock(leftover.Get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // The name must still hold the file that was checked.
        struct stat again {};
        if (::fstatat(folderFd.Get(), name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 ||
            again.st_ino != opened.st_ino || again.st_dev != opened.st_dev)
            continue;
        if (::unlinkat(folderFd.Get(), name.c_str(), 0) == 0) {
            removed = true;
            notes.push_back({shown, false});
        }
    }
    if (removed)
        SyncFolder(folderFd.Get(), folder.string());
    return notes;
}

} // namespace quendrel::fs
