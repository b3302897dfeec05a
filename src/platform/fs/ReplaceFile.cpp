#include "platform/fs/ReplaceFile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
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
    static std::mt19937_64 generator{std::random_device{}()};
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

UniqueFd OpenFolder(const std::filesystem::path& folder, const std::string& forPath)
{
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        throw FileError("open the folder of", forPath, errno);
    return fd;
}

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

// A private file in the folder: without a name (O_TMPFILE) where the file
// system offers it, else under a hidden temporary name. Locked while alive so
// that the next run's clean-up leaves a live one alone; removed unless it was
// renamed over its target.
class TemporaryFile {
public:
    TemporaryFile(int folderFd, std::filesystem::path folder, std::string forPath)
        : folderFd_(folderFd), folder_(std::move(folder)), forPath_(std::move(forPath))
    {
        fd_ = UniqueFd(::openat(folderFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (!fd_) {
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
                throw FileError("create a temporary file beside", forPath_, errno);
            for (int attempt = 0; !fd_; ++attempt) {
                const std::string name = std::string(kTemporaryPrefix) + RandomSuffix();
                fd_ = UniqueFd(::openat(folderFd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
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

    // Gives the file a name starting with `prefix` in its folder (a nameless
    // one is linked in, a named one renamed).
    void Name(const std::string& prefix)
    {
        for (int attempt = 0;; ++attempt) {
            const std::string name = prefix + RandomSuffix();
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
                return;
            }
            if (errno != EEXIST || attempt > 100)
                throw FileError("name the temporary file beside", forPath_, errno);
        }
    }

    void RenameOver(const std::string& targetName)
    {
        if (name_.empty() || name_.rfind(kTemporaryPrefix, 0) != 0)
            Name(std::string(kTemporaryPrefix));
        Step(ReplaceStep::Linked);
        ThrowIfInterrupted();
        if (::renameat(folderFd_, name_.c_str(), folderFd_, targetName.c_str()) != 0)
            throw FileError("replace", forPath_, errno);
        name_.clear();
    }

    // Forgets the name: the file is someone else's to remove now.
    void Release() { name_.clear(); }

    const std::string& NameInFolder() const { return name_; }

private:
    int folderFd_;
    std::filesystem::path folder_;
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

std::uint64_t SizeOf(int fd, const std::string& path)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        throw FileError("read the size of", path, errno);
    return static_cast<std::uint64_t>(status.st_size);
}

// Brings `content` into the file itself, so that every hard link sees it.
void CopyIntoInode(int contentFd, int targetFd, const std::string& path)
{
    const std::uint64_t size = SizeOf(contentFd, path);
    if (::lseek(contentFd, 0, SEEK_SET) < 0 || ::lseek(targetFd, 0, SEEK_SET) < 0)
        throw FileError("rewrite", path, errno);
    CopyRange(contentFd, 0, size, targetFd, path);
    if (::ftruncate(targetFd, static_cast<off_t>(size)) != 0 || ::fdatasync(targetFd) != 0)
        throw FileError("rewrite", path, errno);
}

void ReplaceLinkedFile(TemporaryFile& temporary, int folderFd, const std::filesystem::path& target,
                       const std::string& path)
{
    // The complete new content gets a name first: a kill while it is copied
    // in leaves it for the next run to finish the copy.
    temporary.Name(std::string(kPendingPrefix) + target.filename().string() + ".");
    SyncFolder(folderFd, path);
    Step(ReplaceStep::Linked);
    ThrowIfInterrupted();
    UniqueFd writable(::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!writable)
        throw FileError("rewrite", path, errno);
    const UninterruptibleSection committing;
    try {
        CopyIntoInode(temporary.Fd(), writable.Get(), path);
    } catch (const FileError& error) {
        // The file now holds part of each content: the pending copy is all
        // that is left of a whole one, so it stays for the next run.
        const std::string pending = (target.parent_path() / temporary.NameInFolder()).string();
        temporary.Release();
        throw FileError("rewrite", path,
                        std::string(std::strerror(error.ErrorNumber())) + "; its complete new content is kept in " +
                            Quoted(pending) + ", and the next start of Quendrel copies it in",
                        error.ErrorNumber());
    }
}

} // namespace

FileError::FileError(const std::string& action, std::string path, int errorNumber)
    : FileError(action, std::move(path), std::strerror(errorNumber), errorNumber)
{
}

FileError::FileError(const std::string& action, std::string path, const std::string& reason, int errorNumber)
    : PlatformError("Cannot " + action + " " + Quoted(path) + ": " + reason)
    , path_(std::move(path))
    , errorNumber_(errorNumber)
{
}

DeferredFolderSync::DeferredFolderSync()
{
    const std::lock_guard lock(deferredMutex);
    if (deferredDepth++ == 0)
        deferredFolders = new std::vector<std::filesystem::path>();
}

DeferredFolderSync::~DeferredFolderSync()
{
    std::vector<std::filesystem::path>* folders = nullptr;
    {
        const std::lock_guard lock(deferredMutex);
        if (--deferredDepth > 0)
            return;
        folders = deferredFolders;
        deferredFolders = nullptr;
    }
    for (const std::filesystem::path& folder : *folders) {
        const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd)
            static_cast<void>(::fsync(fd.Get()));
    }
    delete folders;
}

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

void ReplaceFile(const std::filesystem::path& path,
                 const std::function<void(int sourceFd, int temporaryFd)>& writeNewContent)
{
    const std::string shown = path.string();
    ThrowIfInterrupted();
    const std::filesystem::path target = ResolvedTarget(path);
    struct stat status {};
    UniqueFd source = OpenRegularSource(target.string(), shown, status);
    UniqueFd folder = OpenFolder(target.parent_path(), shown);
    TemporaryFile temporary(folder.Get(), target.parent_path(), shown);
    Step(ReplaceStep::Opened);

    writeNewContent(source.Get(), temporary.Fd());
    ThrowIfInterrupted();
    Step(ReplaceStep::Written);

    CopyMetadata(source.Get(), status, temporary.Fd(), shown);
    Step(ReplaceStep::MetadataCopied);

    if (::fdatasync(temporary.Fd()) != 0)
        throw FileError("write", shown, errno);
    Step(ReplaceStep::Synced);
    ThrowIfInterrupted();

    if (status.st_nlink > 1) {
        ReplaceLinkedFile(temporary, folder.Get(), target, shown);
        SyncFolder(folder.Get(), shown);
    } else {
        temporary.RenameOver(target.filename().string());
        SyncFolderAfterRename(folder.Get(), target.parent_path(), shown);
    }
    Step(ReplaceStep::Renamed);
}

void ReplaceFileContents(const std::filesystem::path& path, std::string_view newContent)
{
    ReplaceFile(path, [&](int, int temporaryFd) { WriteAll(temporaryFd, newContent, path.string()); });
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
    TemporaryFile temporary(folder.Get(), folderPath, shown);
    writeContent(temporary.Fd());
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(temporary.Fd(), static_cast<mode_t>(mode) & ~mask) != 0 || ::fdatasync(temporary.Fd()) != 0)
        throw FileError("write", shown, errno);
    ThrowIfInterrupted();
    temporary.Name(std::string(kTemporaryPrefix));
    const std::string name = path.filename().string();
    if (::renameat2(folder.Get(), temporary.NameInFolder().c_str(), folder.Get(), name.c_str(), RENAME_NOREPLACE)
        != 0) {
        const int error = errno;
        if (error == EEXIST)
            throw FileError("create", shown, "a file of that name already exists", EEXIST);
        throw FileError("create", shown, error);
    }
    temporary.Release();
    SyncFolder(folder.Get(), shown);
}

std::vector<std::string> RecoverInterruptedRuns(const std::filesystem::path& folder)
{
    std::vector<std::string> notes;
    std::error_code error;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kTemporaryPrefix, 0) == 0 || name.rfind(kPendingPrefix, 0) == 0)
            names.push_back(name);
    }
    if (names.empty())
        return notes;
    UniqueFd folderFd = OpenFolder(folder, folder.string());
    for (const std::string& name : names) {
        UniqueFd leftover(::openat(folderFd.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat status {};
        if (!leftover || ::fstat(leftover.Get(), &status) != 0 || !S_ISREG(status.st_mode))
            continue;
        // A live run holds its lock.
        if (::flock(leftover.Get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        const std::string shown = (folder / name).string();
        if (name.rfind(kPendingPrefix, 0) == 0) {
            const std::string rest = name.substr(kPendingPrefix.size());
            const auto dot = rest.rfind('.');
            const std::string targetName = dot == std::string::npos ? "" : rest.substr(0, dot);
            const std::string targetShown = (folder / targetName).string();
            UniqueFd target(targetName.empty() ? -1
                                               : ::openat(folderFd.Get(), targetName.c_str(),
                                                          O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat targetStatus {};
            if (target && ::fstat(target.Get(), &targetStatus) == 0 && S_ISREG(targetStatus.st_mode)) {
                const UninterruptibleSection committing;
                CopyIntoInode(leftover.Get(), target.Get(), targetShown);
                notes.push_back("Finished writing the cleaned workbook " + Quoted(targetShown) +
                                ", which a stopped run had left incomplete");
            }
        }
        if (::unlinkat(folderFd.Get(), name.c_str(), 0) == 0)
            notes.push_back("Removed " + Quoted(shown) + ", a temporary file a stopped run had left");
    }
    SyncFolder(folderFd.Get(), folder.string());
    return notes;
}

} // namespace quendrel::fs
