#include "app/serve/service/PrivateFiles.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fs/FileOperations.h"
#include "platform/fs/ReplaceFile.h"
#include "platform/kernel/Errors.h"

namespace quendrel::serve {

namespace {

[[noreturn]] void ThrowSystemError(const std::string& what)
{
    throw PlatformError(what + ": " + std::strerror(errno));
}

} // namespace

PrivateFolder::PrivateFolder(const std::string& prefix, const std::filesystem::path& parent)
{
    std::filesystem::path base = parent;
    if (base.empty()) {
        std::error_code error;
        base = std::filesystem::temp_directory_path(error);
        if (error)
            throw PlatformError("No temporary folder: " + error.message());
    }
    path_ = fs::CreatePrivateFolder(base.string(), prefix);
}

PrivateFolder::~PrivateFolder()
{
    try {
        fs::RemoveFolderTree(path_.string());
    } catch (const std::exception&) {
        // What cannot be removed is left in the temporary folder, the system's to clear.
    }
}

void EmptyFolder(const std::filesystem::path& folder)
{
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        std::filesystem::remove_all(it->path(), ignored);
    }
}

UploadFile::UploadFile(const std::filesystem::path& folder)
{
    // A full quota or a file-size limit refuses this upload, not the service.
    fs::IgnoreFileSizeSignal();
    fd_ = fs::UniqueFd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!fd_ && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string pattern = (folder / "upload-XXXXXX").string();
        fd_ = fs::UniqueFd(::mkostemp(pattern.data(), O_CLOEXEC));
        if (fd_)
            namedPath_ = pattern;
    }
    if (!fd_)
        ThrowSystemError("Cannot make a file for the upload in " + folder.string());
}

UploadFile::~UploadFile()
{
    if (!namedPath_.empty())
        ::unlink(namedPath_.c_str());
}

void UploadFile::Append(std::string_view bytes)
{
    fs::WriteAll(fd_.Get(), bytes, "the upload");
    size_ += bytes.size();
}

void UploadFile::LinkAs(const std::filesystem::path& target) const
{
    if (namedPath_.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.Get());
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0)
            ThrowSystemError("Cannot name the upload " + target.string());
        return;
    }
    // A second name would count as another hard link of the workbook; the
    // named fallback hands its only name over instead.
    if (::rename(namedPath_.c_str(), target.c_str()) != 0)
        ThrowSystemError("Cannot name the upload " + target.string());
}

} // namespace quendrel::serve
