#include "platform/fs/ReplaceFile.h"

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

#include "platform/fs/FileError.h"
#include "platform/fs/Interruption.h"
#include "platform/fs/UniqueFd.h"
#include "platform/fs/WorkbookClaim.h"

namespace quendrel::fs {

namespace {

std::function<void(ReplaceStep)>& StepHook()
{
    static std::function<void(ReplaceStep)> hook;
    return hook;
}

void Step(ReplaceStep step)
{
    if (StepHook())
        StepHook()(step);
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

// The target of `path` with every link resolved; it must be there.
std::filesystem::path ResolvedTarget(const std::filesystem::path& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        throw FileError("find", path.string(), errno);
    std::filesystem::path target(resolved);
    std::free(resolved);
    return target;
}

// The name `path` in its folder, the folder's links resolved but not a link
// that the name itself may be.
std::filesystem::path ResolvedName(const std::filesystem::path& path)
{
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    return ResolvedTarget(folder) / path.filename();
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

// The folders whose fsync a DeferredFolderSync holds back; null when none is alive.
std::vector<std::filesystem::path>* deferredFolders = nullptr;
int deferredDepth = 0;

void SyncFolderNow(int folderFd, const std::string& forPath)
{
    if (::fsync(folderFd) != 0 && errno != EINVAL)
        throw FileError("sync the folder of", forPath, errno);
}

// The fsync after a rename: now, or at the end of a DeferredFolderSync.
// Parallel runs of a batch add to the list at once.
std::mutex deferredMutex;

void SyncFolderAfterRename(int folderFd, const std::filesystem::path& folder, const std::string& forPath)
{
    {
        const std::lock_guard lock(deferredMutex);
        if (deferredFolders != nullptr) {
            if (std::find(deferredFolders->begin(), deferredFolders->end(), folder) == deferredFolders->end())
                deferredFolders->push_back(folder);
            return;
        }
    }
    SyncFolderNow(folderFd, forPath);
}

void SyncFolder(int folderFd, const std::string& forPath)
{
    if (::fsync(folderFd) != 0 && errno != EINVAL)
        throw FileError("sync the folder of", forPath, errno);
}

// A regular file open for reading: a FIFO or a device named like a workbook
// must neither block the run nor be taken for one.
UniqueFd OpenRegularSource(const std::string& target, const std::string& path, struct stat& status)
{
    UniqueFd fd(::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd && errno == ELOOP)
        throw FileError("replace", path, "it is a symbolic link, which is not written through", ELOOP);
    if (!fd)
        throw FileError("open", path, errno);
    if (::fstat(fd.Get(), &status) != 0)
        throw FileError("open", path, errno);
    if (S_ISDIR(status.st_mode))
        throw FileError("replace", path, "it is a folder, not a file", EISDIR);
    if (!S_ISREG(status.st_mode))
        throw FileError("replace", path, "it is not a regular file", EINVAL);
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
    int attributes = 0;
    if (::ioctl(fd.Get(), FS_IOC_GETFLAGS, &attributes) == 0 && (attributes & (FS_IMMUTABLE_FL | FS_APPEND_FL)))
        throw FileError("replace", path, "the file is marked immutable or append-only", EPERM);
    return fd;
}

} // namespace

void IgnoreFileSizeSignal()
{
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGXFSZ, SIG_IGN); });
}

namespace {

// A private file in the folder: without a name (O_TMPFILE) where the file
// system offers it, else under a hidden temporary name. Locked while alive so
// that the next run's clean-up leaves a live one alone; removed unless it was
// renamed over its target. `mode` is given less the umask, by the kernel.
class TemporaryFile {
public:
    TemporaryFile(int folderFd, std::string forPath, mode_t mode = 0600)
        : folderFd_(folderFd), forPath_(std::move(forPath))
    {
        IgnoreFileSizeSignal();
        fd_ = UniqueFd(::openat(folderFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
        if (!fd_) {
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
                throw FileError("create a temporary file beside", forPath_, errno);
            for (int attempt = 0; !fd_; ++attempt) {
                const std::string name = std::string(kTemporaryPrefix) + RandomSuffix();
                fd_ = UniqueFd(::openat(folderFd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
                if (fd_)
                    name_ = name;
                else if (errno != EEXIST || attempt > 100)
                    throw FileError("create a temporary file beside", forPath_, errno);
            }
        }
        ::flock(fd_.Get(), LOCK_EX | LOCK_NB);
    }
    ~TemporaryFile()
    {
        if (!name_.empty())
            ::unlinkat(folderFd_, name_.c_str(), 0);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int Fd() const { return fd_.Get(); }

    // Gives the file exactly the name `name` in its folder, unless that is
    // taken (false). A nameless file is linked in, a named one renamed.
    bool TakeName(const std::string& name)
    {
        int result;
        if (name_.empty()) {
            const std::string self = "/proc/self/fd/" + std::to_string(fd_.Get());
            result = ::linkat(AT_FDCWD, self.c_str(), folderFd_, name.c_str(), AT_SYMLINK_FOLLOW);
            if (result != 0 && errno == ENOENT)
                result = ::linkat(fd_.Get(), "", folderFd_, name.c_str(), AT_EMPTY_PATH);
        } else {
            result = ::renameat2(folderFd_, name_.c_str(), folderFd_, name.c_str(), RENAME_NOREPLACE);
        }
        if (result == 0) {
            name_ = name;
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
        if (::renameat(folderFd_, name_.c_str(), folderFd_, targetName.c_str()) != 0)
            throw FileError("replace", forPath_, errno);
        name_.clear();
    }

    // Forgets the name: the file is someone else's now.
    void Release() { name_.clear(); }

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
        if (::fsetxattr(targetFd, name, value.data(), static_cast<size_t>(length), 0) != 0) {
            // Attributes only the system may set are the system's to keep.
            if ((errno == EPERM || errno == ENOTSUP) && IsPrivilegedNamespace(name))
                continue;
            throw FileError(std::string("keep the extended attribute ") + name + " of", path, errno);
        }
    }
}

// Owner and group where this user may give them, then the mode (a change of
// owner clears the set-id bits), extended attributes and the ACL (which is
// one of them).
void CopyMetadata(int sourceFd, const struct stat& source, int targetFd, const std::string& path)
{
    if (::fchown(targetFd, source.st_uid, source.st_gid) != 0)
        static_cast<void>(::fchown(targetFd, static_cast<uid_t>(-1), source.st_gid));
    CopyExtendedAttributes(sourceFd, targetFd, path);
    if (::fchmod(targetFd, source.st_mode & 07777) != 0)
        throw FileError("keep the permissions of", path, errno);
}


// The identity of what the folder's entry `name` holds now, without
// following a link.
std::optional<FileIdentity> IdentityInFolder(int folderFd, const std::string& name)
{
    struct stat status {};
    if (::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return FileIdentity::Of(status);
}

[[noreturn]] void ThrowChangedMeanwhile(const std::string& path) { throw WorkbookChangedError(path); }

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
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return 1;
    DIR* folder = ::fdopendir(listFd);
    if (folder == nullptr) {
        ::close(listFd);
        return 1;
    }
    while (const dirent* entry = ::readdir(folder))
        highest = std::max(highest, BackupNumber(entry->d_name, targetName));
    ::closedir(folder);
    return highest + 1;
}

// The original kept beside the workbook under a name nothing holds: the
// suffix, else the next number. A file with no other name becomes the backup
// itself (a second name for the same inode: owner, mode, times, attributes
// and ACL all its own); one with other names is copied, so that a save
// through those names does not change the backup. Removed again unless kept.
class Backup {
public:
    Backup(int folderFd, const std::string& targetName, int sourceFd, const struct stat& source,
           const std::string& suffix, const std::string& shown)
        : folderFd_(folderFd)
    {
        const auto name = [&](unsigned long number) {
            return number == 0 ? targetName + suffix : targetName + ".~" + std::to_string(number) + "~";
        };
        std::optional<TemporaryFile> copy;
        bool asLink = source.st_nlink == 1;
        unsigned long number = 0;
        for (int attempt = 0; name_.empty(); ++attempt) {
            if (attempt > 100)
                throw FileError("keep a backup of", shown, "no free backup name", EEXIST);
            const std::string candidate = name(number);
            if (asLink) {
                const std::string self = "/proc/self/fd/" + std::to_string(sourceFd);
                if (::linkat(AT_FDCWD, self.c_str(), folderFd_, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                    name_ = candidate;
                    break;
                }
                if (errno != EEXIST) {
                    // No hard links here (or no /proc): a copy does as well.
                    asLink = false;
                    continue;
                }
            } else {
                if (!copy) {
                    copy.emplace(folderFd_, shown);
                    CopyRange(sourceFd, 0, static_cast<std::uint64_t>(source.st_size), copy->Fd(), shown);
                    CopyMetadata(sourceFd, source, copy->Fd(), shown);
                    const struct timespec times[2] = {source.st_atim, source.st_mtim};
                    if (::futimens(copy->Fd(), times) != 0 || ::fdatasync(copy->Fd()) != 0)
                        throw FileError("keep a backup of", shown, errno);
                }
                if (copy->TakeName(candidate)) {
                    copy->Release();
                    name_ = candidate;
                    break;
                }
            }
            number = number == 0 ? NextBackupNumber(folderFd_, targetName) : number + 1;
        }
        if (asLink && ::fdatasync(sourceFd) != 0 && errno != EINVAL && errno != EBADF)
            throw FileError("keep a backup of", shown, errno);
    }
    ~Backup()
    {
        if (!kept_)
            ::unlinkat(folderFd_, name_.c_str(), 0);
    }
    Backup(const Backup&) = delete;
    Backup& operator=(const Backup&) = delete;

    void Keep() { kept_ = true; }
    const std::string& Name() const { return name_; }

private:
    int folderFd_;
    std::string name_;
    bool kept_ = false;
};

} // namespace

FileError::FileError(const std::string& action, std::string path, int errorNumber)
    : FileError(action, std::move(path), std::strerror(errorNumber), errorNumber)
{
}

FileError::FileError(const std::string& action, std::string path, const std::string& reason, int errorNumber)
    : PlatformError("Cannot " + action + " " + Quoted(path) + ": " + reason)
    , path_(std::move(path))
    , reason_(reason)
    , errorNumber_(errorNumber)
{
}

DeferredFolderSync::DeferredFolderSync()
{
    const std::lock_guard lock(deferredMutex);
    if (deferredDepth++ == 0)
        deferredFolders = new std::vector<std::filesystem::path>();
}

std::vector<std::string> DeferredFolderSync::Finish()
{
    std::vector<std::filesystem::path>* folders = nullptr;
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
    const std::unique_ptr<std::vector<std::filesystem::path>> owned(folders);
    std::vector<std::string> failures;
    for (const std::filesystem::path& folder : *folders) {
        const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd || (::fsync(fd.Get()) != 0 && errno != EINVAL))
            failures.push_back(FileError("sync the folder", folder.string(), errno).what());
    }
    return failures;
}

DeferredFolderSync::~DeferredFolderSync() { static_cast<void>(Finish()); }

ScratchReplacements::ScratchReplacements() noexcept { ++scratchDepth; }

ScratchReplacements::~ScratchReplacements() { --scratchDepth; }

void SetReplaceStepHook(std::function<void(ReplaceStep)> hook) { StepHook() = std::move(hook); }

void WriteAll(int fd, std::string_view bytes, const std::string& path)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                ThrowIfInterrupted();
                continue;
            }
            throw FileError("write", path, errno);
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

void CopyRange(int sourceFd, std::uint64_t offset, std::uint64_t length, int targetFd, const std::string& path)
{
    auto position = static_cast<off_t>(offset);
    bool inKernel = true;
    std::vector<char> buffer;
    while (length > 0) {
        const size_t chunk = static_cast<size_t>(std::min<std::uint64_t>(length, 1u << 30));
        ssize_t copied = -1;
        if (inKernel) {
            copied = ::copy_file_range(sourceFd, &position, targetFd, nullptr, chunk, 0);
            if (copied < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
                inKernel = false;
                continue;
            }
        } else {
            buffer.resize(1u << 18);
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
    : FileError("clean", path, "it changed while it was being cleaned, and was left as the other program saved it",
                EBUSY)
{
}

void ReplaceFile(const std::filesystem::path& path,
                 const std::function<void(int sourceFd, int temporaryFd)>& writeNewContent, AtLink atLink)
{
    const std::string shown = path.string();
    ThrowIfInterrupted();
    const std::filesystem::path target = atLink == AtLink::Refuse ? ResolvedName(path) : ResolvedTarget(path);
    const std::string targetName = target.filename().string();
    struct stat status {};
    UniqueFd source = OpenRegularSource(target.string(), shown, status);
    UniqueFd folder = OpenFolder(target.parent_path(), shown);
    // What the name must still hold at the rename: the file as the run first
    // read it, or at least as it was opened here.
    WorkbookClaim* const claim = WorkbookClaim::Of(target);
    const FileIdentity expected = claim != nullptr ? *claim->Identity() : FileIdentity::Of(status);
    if (!(FileIdentity::Of(status) == expected))
        ThrowChangedMeanwhile(shown);
    TemporaryFile temporary(folder.Get(), shown);
    Step(ReplaceStep::Opened);

    writeNewContent(source.Get(), temporary.Fd());
    ThrowIfInterrupted();
    Step(ReplaceStep::Written);

    CopyMetadata(source.Get(), status, temporary.Fd(), shown);
    if (claim != nullptr && claim->PreserveTimes()) {
        const struct timespec times[2] = {status.st_atim, status.st_mtim};
        if (::futimens(temporary.Fd(), times) != 0)
            throw FileError("keep the times of", shown, errno);
    }
    Step(ReplaceStep::MetadataCopied);

    if (scratchDepth == 0 && ::fdatasync(temporary.Fd()) != 0)
        throw FileError("write", shown, errno);
    Step(ReplaceStep::Synced);
    ThrowIfInterrupted();

    temporary.TakeTemporaryName();
    Step(ReplaceStep::Linked);
    ThrowIfInterrupted();
    // Another program that saved the workbook meanwhile, by rename or in
    // place, keeps its save.
    if (const std::optional<FileIdentity> now = IdentityInFolder(folder.Get(), targetName); !now || !(*now == expected))
        ThrowChangedMeanwhile(shown);
    std::optional<Backup> backup;
    if (claim != nullptr && claim->BackupSuffix())
        backup.emplace(folder.Get(), targetName, source.Get(), status, *claim->BackupSuffix(), shown);
    temporary.RenameOver(targetName);
    if (backup)
        backup->Keep();
    if (claim != nullptr) {
        struct stat replaced {};
        ::fstat(temporary.Fd(), &replaced);
        claim->Replaced(FileIdentity::Of(replaced),
                        backup ? std::optional<std::string>(backup->Name()) : std::nullopt,
                        status.st_nlink - 1);
    }
    if (scratchDepth == 0)
        SyncFolderAfterRename(folder.Get(), target.parent_path(), shown);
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
    if (::fdatasync(temporary.Fd()) != 0)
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
    std::error_code error;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kTemporaryPrefix, 0) == 0 || name.rfind(kPrivateFolderPrefix, 0) == 0)
            names.push_back(name);
    }
    if (names.empty())
        return notes;
    UniqueFd folderFd = OpenFolder(folder, folder.string());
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
