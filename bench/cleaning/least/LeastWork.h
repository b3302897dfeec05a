#pragma once

// The least work any safe cleaner must do on a workbook, in place: copy the
// package in the kernel into a new file beside it, inflate its style part once
// and deflate the pruned one once with zlib at level 6, fdatasync the new
// file, rename it over the workbook's name, and fsync the folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "fs/FileError.h"
#include "fs/ReplaceFile.h"
#include "fs/UniqueFd.h"
#include "platform/shell/ZipPackage.h"

namespace quendrel::bench {

namespace least {

inline std::string Inflated(const std::string& deflated, std::size_t size)
{
    std::string out(size, '\0');
    z_stream stream{};
    inflateInit2(&stream, -15);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    stream.avail_in = static_cast<uInt>(deflated.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    return out;
}

inline std::string Deflated(const std::string& data)
{
    z_stream stream{};
    deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The new file's name until the rename; removed if the work stops before it.
class TemporaryName {
public:
    explicit TemporaryName(std::string path) : path_(std::move(path)) {}
    ~TemporaryName()
    {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    const std::string& Path() const noexcept { return path_; }
    void Renamed() noexcept { path_.clear(); }

private:
    std::string path_;
};

} // namespace least

// Does that work on `workbook`; `pruned` is the pruned style sheet (made
// beforehand: pruning is not part of the least work). Throws fs::FileError.
inline void DoLeastWork(const std::string& workbook, const std::string& pruned)
{
    const std::filesystem::path folder = std::filesystem::path(workbook).parent_path().empty()
        ? std::filesystem::path(".")
        : std::filesystem::path(workbook).parent_path();
    const fs::UniqueFd source(::open(workbook.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source)
        throw fs::FileError("open", workbook, errno);
    least::TemporaryName temporary((folder / ".least-work.tmp").string());
    const fs::UniqueFd copy(::open(temporary.Path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!copy) {
        const int error = errno;
        temporary.Renamed(); // not ours
        throw fs::FileError("create", temporary.Path(), error);
    }
    const shell::ZipDirectory directory = shell::ReadZipDirectory(source.Get(), workbook);
    fs::CopyRange(source.Get(), 0, directory.fileSize, copy.Get(), temporary.Path());
    for (const shell::ZipEntry& entry : directory.entries) {
        if (entry.name != "xl/styles.xml")
            continue;
        char header[30];
        if (::pread(source.Get(), header, 30, static_cast<off_t>(entry.localHeaderOffset)) != 30)
            throw fs::FileError("read", workbook, "its style part's header is cut short", EIO);
        const auto le16 = [&](int at) {
            return static_cast<unsigned char>(header[at]) | static_cast<unsigned char>(header[at + 1]) << 8;
        };
        std::string stored(entry.compressedSize, '\0');
        if (::pread(source.Get(), stored.data(), stored.size(),
                    static_cast<off_t>(entry.localHeaderOffset + 30 + le16(26) + le16(28))) < 0)
            throw fs::FileError("read", workbook, errno);
        const std::string styleSheet = least::Inflated(stored, entry.size);
        fs::WriteAll(copy.Get(), least::Deflated(pruned), temporary.Path());
    }
    if (::fdatasync(copy.Get()) != 0)
        throw fs::FileError("sync", temporary.Path(), errno);
    if (::rename(temporary.Path().c_str(), workbook.c_str()) != 0)
        throw fs::FileError("replace", workbook, errno);
    temporary.Renamed();
    const fs::UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd || ::fsync(folderFd.Get()) != 0)
        throw fs::FileError("sync", folder.string(), errno);
}

} // namespace quendrel::bench
