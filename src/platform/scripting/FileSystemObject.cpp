#include "platform/scripting/FileSystemObject.h"

#include "fs/FileOperations.h"
#include "fs/RunView.h"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace quendrel::scripting {

namespace {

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

} // namespace

File::File(std::string path, std::string name, std::uint64_t size)
    : path_(std::move(path))
    , name_(std::move(name))
    , size_(size)
{
}

TextStream::TextStream(fs::UniqueFd file, std::string path)
    : file_(std::move(file))
    , path_(std::move(path))
    , mode_(Mode::Read)
{
}

TextStream::TextStream(std::shared_ptr<const std::string> content, std::string path)
    : path_(std::move(path))
    , mode_(Mode::Read)
    , inMemory_(true)
    , memoryContent_(std::move(content))
{
}

TextStream::TextStream(std::string path, std::function<void(std::string)> closing)
    : path_(std::move(path))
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
    if (!file_ && !inMemory_)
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
    bytes.reserve(FileSize(file_.Get(), path_));
    char buffer[1 << 16];
    for (;;) {
        ssize_t got = ::read(file_.Get(), buffer, sizeof buffer);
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
    if (written_.empty())
        written_ = std::move(bytes);
    else
        written_.append(bytes);
}

void TextStream::Write(std::string_view bytes)
{
    RequireOpen(Mode::Write, "write to");
    written_.append(bytes);
}

void TextStream::Close()
{
    file_.Reset();
    if (!inMemory_)
        return;
    inMemory_ = false;
    memoryContent_.reset();
    if (closing_)
        std::exchange(closing_, nullptr)(std::move(written_));
}

std::uint64_t TextStream::SizeInBytes() const
{
    if (inMemory_)
        return mode_ == Mode::Read ? memoryContent_->size() : written_.size();
    if (!file_)
        throw FileSystemError("read the size of", path_, "the stream is closed", EBADF);
    return FileSize(file_.Get(), path_);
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
    fs::RenameWithoutReplacing(source, destination);
}

void FileSystemObject::CopyFile(const std::string& source, const std::string& destination, bool overwrite)
{
    fs::CopyFile(source, destination, overwrite);
}

void FileSystemObject::DeleteFile(const std::string& path, bool force)
{
    if (view_)
        return view_->Remove(path);
    fs::RemoveFile(path, force);
}

void FileSystemObject::CreateFolder(const std::string& path) { fs::CreateFolder(path); }

std::string FileSystemObject::CreatePrivateFolder(const std::string& parentFolder, const std::string& namePrefix)
{
    return fs::CreatePrivateFolder(parentFolder, namePrefix);
}

void FileSystemObject::DeleteFolder(const std::string& path) { fs::RemoveFolderTree(path); }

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
    return std::make_unique<TextStream>(fs::OpenRegularFile(diskPath, "open", path), path);
}

std::unique_ptr<TextStream> FileSystemObject::CreateTextFile(const std::string& path, bool overwrite)
{
    if (view_) {
        struct stat status {};
        const bool file = view_->IsFile(path);
        if (file && !overwrite)
            throw FileSystemError("create", path, "a file of that name already exists", EEXIST);
        if (!file && !view_->NameIsFree(path)) {
            const bool link = ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
            throw FileSystemError("create", path,
                                  link ? "it is a symbolic link, which is not written through"
                                       : "it is not a regular file",
                                  link ? ELOOP : EINVAL);
        }
        std::shared_ptr<fs::RunView> view = view_;
        return std::make_unique<TextStream>(path, [view, path](std::string bytes) { view->Write(path, std::move(bytes)); });
    }
    fs::CheckWholeFileWrite(path, overwrite);
    return std::make_unique<TextStream>(
        path, [path, overwrite](std::string bytes) { fs::WriteWholeFile(path, bytes, overwrite); });
}

void RegisterFileSystemObject()
{
    ole::ObjectRegistry::Instance().Register(kFileSystemObjectProgId,
                                             [] { return std::make_unique<FileSystemObject>(); });
}

} // namespace quendrel::scripting
