#include "platform/scripting/FileSystemObject.h"

#include "platform/fs/FileError.h"
#include "platform/fs/ReplaceFile.h"
#include "platform/fs/RunView.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quendrel::scripting {

namespace {

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            if (fd_ >= 0)
                ::close(fd_);
            fd_ = other.Release();
        }
        return *this;
    }

    int Get() const { return fd_; }
    int Release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// The path without trailing separators; "/" stays "/".
std::string_view WithoutTrailingSeparators(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

std::string_view LastComponent(std::string_view path)
{
    path = WithoutTrailingSeparators(path);
    if (path == "/")
        return {};
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::uint64_t FileSize(int fd, const std::string& path)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        throw FileSystemError("read the size of", path, errno);
    return static_cast<std::uint64_t>(status.st_size);
}

// A file descriptor on a regular file: a FIFO or device must neither block
// the run nor be read or written as if it were a file.
UniqueFd RequireRegularFile(UniqueFd fd, const std::string& action, const std::string& path)
{
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0)
        throw FileSystemError(action, path, errno);
    if (S_ISDIR(status.st_mode))
        throw FileSystemError(action, path, "it is a folder, not a file", EISDIR);
    if (!S_ISREG(status.st_mode))
        throw FileSystemError(action, path, "it is not a regular file", EINVAL);
    int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

void WriteAll(int fd, std::string_view bytes, const std::string& path)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw FileSystemError("write to", path, errno);
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

// Opens `path` for writing without following a link there and without
// truncating anything before it is known to be a regular file.
UniqueFd OpenForWriting(const std::string& path, bool overwrite, mode_t mode, const std::string& action)
{
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (overwrite ? 0 : O_EXCL);
    UniqueFd fd(::open(path.c_str(), flags, mode));
    if (fd.Get() < 0) {
        int error = errno;
        struct stat status {};
        if (error == ELOOP || (error == EEXIST && ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)))
            throw FileSystemError(action, path, "it is a symbolic link, which is not written through", ELOOP);
        if (error == EEXIST)
            throw FileSystemError(action, path, "a file of that name already exists", EEXIST);
        throw FileSystemError(action, path, error);
    }
    return RequireRegularFile(std::move(fd), action, path);
}

void Truncate(int fd, const std::string& path)
{
    if (::ftruncate(fd, 0) != 0)
        throw FileSystemError("empty", path, errno);
}

void RemoveFolderContents(int folderFd, const std::string& folderPath)
{
    int listFd = ::dup(folderFd);
    if (listFd < 0)
        throw FileSystemError("list the folder", folderPath, errno);
    std::unique_ptr<DIR, DirectoryCloser> directory(::fdopendir(listFd));
    if (!directory) {
        int error = errno;
        ::close(listFd);
        throw FileSystemError("list the folder", folderPath, error);
    }
    // Names first, removal after: removing while reading may skip entries.
    std::vector<std::string> names;
    errno = 0;
    while (dirent* entry = ::readdir(directory.get())) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    if (errno != 0)
        throw FileSystemError("list the folder", folderPath, errno);

    for (const std::string& name : names) {
        const std::string childPath = folderPath + "/" + name;
        struct stat status {};
        if (::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            throw FileSystemError("delete", childPath, errno);
        if (S_ISDIR(status.st_mode)) {
            UniqueFd child(::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.Get() < 0)
                throw FileSystemError("open the folder", childPath, errno);
            RemoveFolderContents(child.Get(), childPath);
            if (::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) != 0)
                throw FileSystemError("delete the folder", childPath, errno);
        } else if (::unlinkat(folderFd, name.c_str(), 0) != 0) {
            throw FileSystemError("delete", childPath, errno);
        }
    }
}

// Move that never replaces the destination, on file systems that know
// neither the no-replace rename nor hard links. Only here is the destination
// checked before the rename, so a name appearing in between can be lost;
// there is no atomic way left.
void MoveByCheckedRename(const std::string& source, const std::string& destination, const std::string& action)
{
    struct stat status {};
    if (::lstat(destination.c_str(), &status) == 0)
        throw FileSystemError(action, destination, "a file or folder of that name already exists", EEXIST);
    if (::rename(source.c_str(), destination.c_str()) != 0)
        throw FileSystemError(action, destination, errno);
}

// Without the no-replace rename: a hard link to the new name (which fails
// when it exists), then the old name removed.
void MoveByLink(const std::string& source, const std::string& destination, const std::string& action)
{
    if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), 0) != 0) {
        int error = errno;
        if (error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EMLINK)
            return MoveByCheckedRename(source, destination, action);
        if (error == EEXIST)
            throw FileSystemError(action, destination, "a file or folder of that name already exists", EEXIST);
        throw FileSystemError(action, destination, error);
    }
    if (::unlink(source.c_str()) != 0) {
        int error = errno;
        ::unlink(destination.c_str());
        throw FileSystemError("remove the old name", source, error);
    }
}

} // namespace

FileSystemError::FileSystemError(const std::string& action, std::string path, int errorNumber)
    : FileSystemError(action, std::move(path), std::strerror(errorNumber), errorNumber)
{
}

FileSystemError::FileSystemError(const std::string& action, std::string path, const std::string& reason,
                                 int errorNumber)
    : PlatformError("Cannot " + action + " " + Quoted(path) + ": " + reason)
    , path_(std::move(path))
    , errorNumber_(errorNumber)
{
}

File::File(std::string path, std::string name, std::uint64_t size)
    : path_(std::move(path))
    , name_(std::move(name))
    , size_(size)
{
}

TextStream::TextStream(int fileDescriptor, std::string path, Mode mode)
    : fileDescriptor_(fileDescriptor)
    , path_(std::move(path))
    , mode_(mode)
{
}

TextStream::TextStream(std::shared_ptr<const std::string> content, std::string path)
    : fileDescriptor_(-1)
    , path_(std::move(path))
    , mode_(Mode::Read)
    , inMemory_(true)
    , memoryContent_(std::move(content))
{
}

TextStream::TextStream(std::string path, std::function<void(std::string)> closing)
    : fileDescriptor_(-1)
    , path_(std::move(path))
    , mode_(Mode::Write)
    , inMemory_(true)
    , closing_(std::move(closing))
{
}

TextStream::~TextStream()
{
    try {
        Close();
    } catch (const std::exception&) {
        // A stream dropped unclosed reports nothing, as a file closed by the system.
    }
}

void TextStream::RequireOpen(Mode mode, const char* action) const
{
    if (fileDescriptor_ < 0 && !inMemory_)
        throw FileSystemError(action, path_, "the stream is closed", EBADF);
    if (mode != mode_)
        throw FileSystemError(action, path_,
                              mode_ == Mode::Read ? "the stream is open for reading only"
                                                  : "the stream is open for writing only",
                              EBADF);
}

std::string TextStream::ReadAll()
{
    RequireOpen(Mode::Read, "read");
    if (inMemory_) {
        const size_t from = std::min(memoryPosition_, memoryContent_->size());
        memoryPosition_ = memoryContent_->size();
        return memoryContent_->substr(from);
    }
    std::string bytes;
    bytes.reserve(FileSize(fileDescriptor_, path_));
    char buffer[1 << 16];
    for (;;) {
        ssize_t got = ::read(fileDescriptor_, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw FileSystemError("read", path_, errno);
        }
        if (got == 0)
            return bytes;
        bytes.append(buffer, static_cast<size_t>(got));
    }
}

std::shared_ptr<const std::string> TextStream::ReadAllShared()
{
    RequireOpen(Mode::Read, "read");
    if (inMemory_ && memoryPosition_ == 0) {
        memoryPosition_ = memoryContent_->size();
        return memoryContent_;
    }
    return std::make_shared<const std::string>(ReadAll());
}

void TextStream::WriteMoved(std::string&& bytes)
{
    RequireOpen(Mode::Write, "write to");
    if (inMemory_ && memoryWritten_.empty())
        memoryWritten_ = std::move(bytes);
    else
        Write(std::string_view(bytes));
}

void TextStream::Write(std::string_view bytes)
{
    RequireOpen(Mode::Write, "write to");
    if (inMemory_)
        return static_cast<void>(memoryWritten_.append(bytes));
    WriteAll(fileDescriptor_, bytes, path_);
}

void TextStream::Close()
{
    if (inMemory_) {
        inMemory_ = false;
        memoryContent_.reset();
        if (closing_)
            closing_(std::move(memoryWritten_));
        return;
    }
    if (fileDescriptor_ < 0)
        return;
    int fd = fileDescriptor_;
    fileDescriptor_ = -1;
    // Some file systems report a failed write only here.
    if (::close(fd) != 0 && errno != EINTR)
        throw FileSystemError("close", path_, errno);
}

std::uint64_t TextStream::SizeInBytes() const
{
    if (inMemory_)
        return mode_ == Mode::Read ? memoryContent_->size() : memoryWritten_.size();
    if (fileDescriptor_ < 0)
        throw FileSystemError("read the size of", path_, "the stream is closed", EBADF);
    return FileSize(fileDescriptor_, path_);
}

bool FileSystemObject::FileExists(const std::string& path)
{
    if (view_)
        return !path.empty() && view_->IsFile(path);
    struct stat status {};
    return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool FileSystemObject::FolderExists(const std::string& path)
{
    struct stat status {};
    return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

File FileSystemObject::GetFile(const std::string& path)
{
    if (view_) {
        if (!view_->IsFile(path))
            throw FileSystemError("find the file", path, ENOENT);
        return File(path, std::string(LastComponent(path)), view_->SizeOf(path));
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        throw FileSystemError("find the file", path, errno);
    if (!S_ISREG(status.st_mode))
        throw FileSystemError("find the file", path, "it is not a file", S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    return File(path, std::string(LastComponent(path)), static_cast<std::uint64_t>(status.st_size));
}

std::string FileSystemObject::GetParentFolderName(const std::string& path)
{
    std::string_view trimmed = WithoutTrailingSeparators(path);
    auto slash = trimmed.rfind('/');
    if (trimmed == "/" || slash == std::string_view::npos)
        return {};
    std::string_view folder = WithoutTrailingSeparators(trimmed.substr(0, slash));
    return folder.empty() ? "/" : std::string(folder);
}

std::string FileSystemObject::GetExtensionName(const std::string& path)
{
    std::string_view name = LastComponent(path);
    auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

std::string FileSystemObject::GetAbsolutePathName(const std::string& path)
{
    std::string full;
    if (path.empty() || path.front() != '/') {
        std::vector<char> buffer(4096);
        while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
            if (errno != ERANGE)
                throw FileSystemError("read the working folder for", path, errno);
            buffer.resize(buffer.size() * 2);
        }
        full = std::string(buffer.data()) + "/";
    }
    full += path;

    std::vector<std::string_view> components;
    std::string_view rest = full;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string_view component = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (component.empty() || component == ".")
            continue;
        if (component == "..") {
            if (!components.empty())
                components.pop_back();
            continue;
        }
        components.push_back(component);
    }
    std::string absolute;
    for (std::string_view component : components) {
        absolute += '/';
        absolute += component;
    }
    return absolute.empty() ? "/" : absolute;
}

void FileSystemObject::MoveFile(const std::string& source, const std::string& destination)
{
    if (view_)
        return view_->Rename(source, destination);
    const std::string action = "move " + Quoted(source) + " to";
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0)
        return;
    int error = errno;
    struct stat status {};
    if (::lstat(source.c_str(), &status) != 0)
        throw FileSystemError("move", source, errno);
    switch (error) {
    case EEXIST:
        throw FileSystemError(action, destination, "a file or folder of that name already exists", EEXIST);
    case EINVAL:
    case ENOSYS:
    case ENOTSUP:
        // The file system does not know the no-replace rename.
        if (S_ISDIR(status.st_mode))
            return MoveByCheckedRename(source, destination, action);
        return MoveByLink(source, destination, action);
    default:
        throw FileSystemError(action, destination, error);
    }
}

void FileSystemObject::CopyFile(const std::string& source, const std::string& destination, bool overwrite)
{
    UniqueFd input(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (input.Get() < 0)
        throw FileSystemError("copy", source, errno);
    input = RequireRegularFile(std::move(input), "copy", source);
    struct stat sourceStatus {};
    if (::fstat(input.Get(), &sourceStatus) != 0)
        throw FileSystemError("copy", source, errno);
    const std::string action = "copy " + Quoted(source) + " to";
    struct stat destinationStatus {};
    if (::lstat(destination.c_str(), &destinationStatus) == 0) {
        if (S_ISLNK(destinationStatus.st_mode))
            throw FileSystemError(action, destination, "it is a symbolic link, which is not written through", ELOOP);
        if (!overwrite)
            throw FileSystemError(action, destination, "a file of that name already exists", EEXIST);
        if (S_ISDIR(destinationStatus.st_mode))
            throw FileSystemError(action, destination, "it is a folder, not a file", EISDIR);
        if (!S_ISREG(destinationStatus.st_mode))
            throw FileSystemError(action, destination, "it is not a regular file", EINVAL);
        if (destinationStatus.st_dev == sourceStatus.st_dev && destinationStatus.st_ino == sourceStatus.st_ino)
            throw FileSystemError(action, destination, "it is the source file itself", EINVAL);
    }
    // The copy is written whole under a temporary name first: a failure
    // leaves the destination as it was, never a part of the source.
    const auto copy = [&](int temporaryFd) {
        fs::CopyRange(input.Get(), 0, static_cast<std::uint64_t>(sourceStatus.st_size), temporaryFd, destination);
    };
    try {
        if (::lstat(destination.c_str(), &destinationStatus) == 0)
            fs::ReplaceFile(destination, [&](int, int temporaryFd) { copy(temporaryFd); });
        else
            fs::CreateFile(destination, sourceStatus.st_mode & 0777, copy);
    } catch (const fs::FileError& error) {
        throw FileSystemError(action, destination, std::strerror(error.ErrorNumber()), error.ErrorNumber());
    }
}

void FileSystemObject::DeleteFile(const std::string& path, bool force)
{
    if (view_)
        return view_->Remove(path);
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        throw FileSystemError("delete", path, errno);
    if (S_ISDIR(status.st_mode))
        throw FileSystemError("delete", path, "it is a folder, not a file", EISDIR);
    if (!force && !S_ISLNK(status.st_mode) && (status.st_mode & S_IWUSR) == 0)
        throw FileSystemError("delete", path, "the file is read-only", EACCES);
    if (::unlink(path.c_str()) != 0)
        throw FileSystemError("delete", path, errno);
}

void FileSystemObject::CreateFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0777) != 0) {
        if (errno == EEXIST)
            throw FileSystemError("create the folder", path, "a file or folder of that name already exists", EEXIST);
        throw FileSystemError("create the folder", path, errno);
    }
}

std::string FileSystemObject::CreatePrivateFolder(const std::string& parentFolder, const std::string& namePrefix)
{
    if (namePrefix.find('/') != std::string::npos)
        throw FileSystemError("create a folder named after", namePrefix, "the name contains a separator", EINVAL);
    std::string pattern = std::string(WithoutTrailingSeparators(parentFolder));
    if (pattern != "/")
        pattern += '/';
    pattern += namePrefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw FileSystemError("create a folder in", parentFolder, errno);
    return pattern;
}

void FileSystemObject::DeleteFolder(const std::string& path)
{
    UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.Get() < 0) {
        int error = errno;
        struct stat status {};
        if (error == ELOOP || (error == ENOTDIR && ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)))
            throw FileSystemError("delete the folder", path, "it is a symbolic link, not a folder", ELOOP);
        if (error == ENOTDIR)
            throw FileSystemError("delete the folder", path, "it is not a folder", ENOTDIR);
        throw FileSystemError("delete the folder", path, error);
    }
    RemoveFolderContents(folder.Get(), path);
    if (::rmdir(path.c_str()) != 0)
        throw FileSystemError("delete the folder", path, errno);
}

std::unique_ptr<TextStream> FileSystemObject::OpenTextFile(const std::string& path)
{
    std::string diskPath = path;
    if (view_) {
        const fs::RunView::Node node = view_->Look(path);
        if (node.kind == fs::RunView::Node::Kind::Absent)
            throw FileSystemError("open", path, ENOENT);
        if (node.kind == fs::RunView::Node::Kind::InView)
            return std::make_unique<TextStream>(node.content, path);
        diskPath = node.diskPath;
    }
    UniqueFd fd(::open(diskPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0)
        throw FileSystemError("open", path, errno);
    fd = RequireRegularFile(std::move(fd), "open", path);
    return std::make_unique<TextStream>(fd.Release(), path, TextStream::Mode::Read);
}

std::unique_ptr<TextStream> FileSystemObject::CreateTextFile(const std::string& path, bool overwrite)
{
    if (view_) {
        struct stat status {};
        const bool file = view_->IsFile(path);
        if (file && !overwrite)
            throw FileSystemError("create", path, "a file of that name already exists", EEXIST);
        if (!file && !view_->NameIsFree(path))
            throw FileSystemError("create", path,
                                  ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)
                                      ? "it is a symbolic link, which is not written through"
                                      : "it is not a regular file",
                                  ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode) ? ELOOP : EINVAL);
        std::shared_ptr<fs::RunView> view = view_;
        return std::make_unique<TextStream>(path, [view, path](std::string bytes) { view->Write(path, std::move(bytes)); });
    }
    UniqueFd fd = OpenForWriting(path, overwrite, 0666, "create");
    Truncate(fd.Get(), path);
    return std::make_unique<TextStream>(fd.Release(), path, TextStream::Mode::Write);
}

void RegisterFileSystemObject()
{
    ole::ObjectRegistry::Instance().Register(kFileSystemObjectProgId,
                                             [] { return std::make_unique<FileSystemObject>(); });
}

} // namespace quendrel::scripting
