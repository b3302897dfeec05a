#include "platform/scripting/FileSystemObject.h"

#include <cerrno>
#include <cstring>

namespace quendrel::scripting {

FileSystemError::FileSystemError(const std::string& action, std::string path, int errorNumber)
    : FileSystemError(action, std::move(path), std::strerror(errorNumber), errorNumber)
{
}

FileSystemError::FileSystemError(const std::string& action, std::string path, const std::string& reason,
                                 int errorNumber)
    : PlatformError("Cannot " + action + " \"" + path + "\": " + reason)
    , path_(std::move(path))
    , errorNumber_(errorNumber)
{
}

File::File(std::string path, std::string name, std::uint64_t size)
    : path_(std::move(path)), name_(std::move(name)), size_(size) {}

TextStream::TextStream(int fileDescriptor, std::string path, Mode mode)
    : fileDescriptor_(fileDescriptor), path_(std::move(path)), mode_(mode) {}
TextStream::~TextStream() = default;
std::string TextStream::ReadAll() { throw FileSystemError("read", path_, ENOSYS); }
void TextStream::Write(std::string_view) { throw FileSystemError("write", path_, ENOSYS); }
void TextStream::Close() {}
std::uint64_t TextStream::SizeInBytes() const { return 0; }
void TextStream::RequireOpen(Mode, const char*) const {}

bool FileSystemObject::FileExists(const std::string&) { return false; }
bool FileSystemObject::FolderExists(const std::string&) { return false; }
File FileSystemObject::GetFile(const std::string& path) { throw FileSystemError("find", path, ENOSYS); }
std::string FileSystemObject::GetParentFolderName(const std::string&) { return {}; }
std::string FileSystemObject::GetExtensionName(const std::string&) { return {}; }
std::string FileSystemObject::GetAbsolutePathName(const std::string& path) { return path; }
void FileSystemObject::MoveFile(const std::string& source, const std::string&) { throw FileSystemError("move", source, ENOSYS); }
void FileSystemObject::CopyFile(const std::string& source, const std::string&, bool) { throw FileSystemError("copy", source, ENOSYS); }
void FileSystemObject::DeleteFile(const std::string& path, bool) { throw FileSystemError("delete", path, ENOSYS); }
void FileSystemObject::CreateFolder(const std::string& path) { throw FileSystemError("create", path, ENOSYS); }
std::string FileSystemObject::CreatePrivateFolder(const std::string& parentFolder, const std::string&) { throw FileSystemError("create", parentFolder, ENOSYS); }
void FileSystemObject::DeleteFolder(const std::string& path) { throw FileSystemError("delete", path, ENOSYS); }
std::unique_ptr<TextStream> FileSystemObject::OpenTextFile(const std::string& path) { throw FileSystemError("open", path, ENOSYS); }
std::unique_ptr<TextStream> FileSystemObject::CreateTextFile(const std::string& path, bool) { throw FileSystemError("create", path, ENOSYS); }

void RegisterFileSystemObject()
{
    ole::ObjectRegistry::Instance().Register(kFileSystemObjectProgId,
                                             [] { return std::make_unique<FileSystemObject>(); });
}

} // namespace quendrel::scripting
