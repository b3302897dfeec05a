#include "platform/fs/ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/kernel/Errors.h"

namespace quendrel::fs {

namespace {

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path, int error)
{
    throw PlatformError("Cannot " + what + " " + path.string() + ": " + std::strerror(error));
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

} // namespace

void ReplaceFile(const std::filesystem::path& path,
                 const std::function<void(int sourceFd, int temporaryFd)>& writeNewContent)
{
    std::error_code error;
    const std::filesystem::path target = std::filesystem::canonical(path, error);
    if (error)
        Fail("find", path, error.value());
    Descriptor source(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.Get() < 0)
        Fail("open", target, errno);
    struct stat status {};
    if (::fstat(source.Get(), &status) != 0)
        Fail("examine", target, errno);
    if (!S_ISREG(status.st_mode))
        throw PlatformError("Cannot replace " + target.string() + ": it is not a regular file");

    std::string temporaryName = (target.parent_path() / ("." + target.filename().string() + ".quendrel-XXXXXX")).string();
    Descriptor temporary(::mkostemp(temporaryName.data(), O_CLOEXEC));
    if (temporary.Get() < 0)
        Fail("create a temporary file beside", target, errno);
    try {
        writeNewContent(source.Get(), temporary.Get());
        if (::fchmod(temporary.Get(), status.st_mode & 07777) != 0)
            Fail("set the mode of", temporaryName, errno);
        if (::fdatasync(temporary.Get()) != 0)
            Fail("write", temporaryName, errno);
        if (::rename(temporaryName.c_str(), target.c_str()) != 0)
            Fail("replace", target, errno);
    } catch (...) {
        ::unlink(temporaryName.c_str());
        throw;
    }
    Descriptor folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0)
        ::fsync(folder.Get());
}

void ReplaceFileContents(const std::filesystem::path& path, std::string_view newContent)
{
    ReplaceFile(path, [&](int, int temporaryFd) {
        for (std::size_t written = 0; written < newContent.size();) {
            const ssize_t count = ::write(temporaryFd, newContent.data() + written, newContent.size() - written);
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                Fail("write a temporary file for", path, errno);
            }
            written += static_cast<std::size_t>(count);
        }
    });
}

} // namespace quendrel::fs
