#include "platform/shell/ZipPackage.h"

#include <unistd.h>

#include <cerrno>

#include "fs/FileError.h"
#include "fs/ReplaceFile.h"

namespace quendrel::shell {

namespace {

class DescriptorSink : public formats::PackageSink {
public:
    DescriptorSink(int sourceFd, int targetFd, const std::string& path)
        : sourceFd_(sourceFd), targetFd_(targetFd), path_(path)
    {
    }
    void Write(std::string_view bytes) override { fs::WriteAll(targetFd_, bytes, path_); }
    void CopyFromSource(std::uint64_t offset, std::uint64_t length) override
    {
        fs::CopyRange(sourceFd_, offset, length, targetFd_, path_);
    }
    void WriteAt(std::uint64_t offset, std::string_view bytes) override
    {
        fs::WriteAllAt(targetFd_, offset, bytes, path_);
    }

private:
    int sourceFd_;
    int targetFd_;
    const std::string& path_;
};

} // namespace

void WriteEditedPackage(int sourceFd, const ZipDirectory& directory, const PackageEdits& edits, int targetFd,
                        const std::string& packagePath)
{
    if (::lseek(targetFd, 0, SEEK_SET) < 0)
        throw fs::FileError("write", packagePath, errno);
    DescriptorSink sink(sourceFd, targetFd, packagePath);
    formats::WriteEditedPackage(sourceFd, directory, edits, sink, packagePath);
}

} // namespace quendrel::shell
