#pragma once

// The floor of a cleaning: the least work any safe in-place cleaner must do
// on a workbook. Copy the package in the kernel into a new file beside it,
// inflate its style part once with libdeflate into a buffer that is not
// zero-filled first, drop each cellStyle entry without "builtinId" in one
// forward pass driven by memmem, within that buffer, deflate it once with
// libdeflate at the level the cleaner uses (6), fdatasync the new file,
// rename it over the workbook's name, and fsync the folder. What it writes is
// the work, not a valid package: the deflated part goes after the copy.

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include "fs/FileError.h"
#include "fs/ReplaceFile.h"
#include "fs/UniqueFd.h"
#include "platform/shell/ZipPackage.h"

namespace quendrel::bench {

namespace least {

inline constexpr int kDeflateLevel = 6;

// Drops every "<cellStyle" entry (closed by "/>") that holds no "builtinId",
// moving what stays towards the front; the new size.
inline std::size_t DropCustomStyles(char* text, std::size_t size)
{
    static constexpr char kEntry[] = "<cellStyle ";
    static constexpr char kMarker[] = "builtinId";
    const char* const end = text + size;
    const char* read = text;
    char* write = text;
    for (;;) {
        const char* entry = static_cast<const char*>(::memmem(read, end - read, kEntry, sizeof kEntry - 1));
        if (entry == nullptr)
            break;
        const char* close = static_cast<const char*>(::memmem(entry, end - entry, "/>", 2));
        if (close == nullptr)
            break;
        close += 2;
        const bool builtin = ::memmem(entry, close - entry, kMarker, sizeof kMarker - 1) != nullptr;
        const char* keepEnd = builtin ? close : entry;
        std::memmove(write, read, keepEnd - read);
        write += keepEnd - read;
        read = close;
    }
    std::memmove(write, read, end - read);
    write += end - read;
    return static_cast<std::size_t>(write - text);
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

// Does that work on `workbook`. Throws fs::FileError.
inline void DoLeastWork(const std::string& workbook)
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
        const std::unique_ptr<char[]> stored(new char[entry.compressedSize]);
        if (::pread(source.Get(), stored.get(), entry.compressedSize,
                    static_cast<off_t>(entry.localHeaderOffset + 30 + le16(26) + le16(28)))
            != static_cast<ssize_t>(entry.compressedSize))
            throw fs::FileError("read", workbook, "its style part is cut short", EIO);
        const std::unique_ptr<char[]> part(new char[entry.size]);
        libdeflate_decompressor* const decompressor = libdeflate_alloc_decompressor();
        if (decompressor == nullptr)
            throw std::bad_alloc();
        const libdeflate_result inflated = libdeflate_deflate_decompress(
            decompressor, stored.get(), entry.compressedSize, part.get(), entry.size, nullptr);
        libdeflate_free_decompressor(decompressor);
        if (inflated != LIBDEFLATE_SUCCESS)
            throw fs::FileError("inflate", workbook, "its style part cannot be inflated", EIO);
        const std::size_t pruned = least::DropCustomStyles(part.get(), entry.size);
        libdeflate_compressor* const compressor = libdeflate_alloc_compressor(least::kDeflateLevel);
        if (compressor == nullptr)
            throw std::bad_alloc();
        const std::size_t bound = libdeflate_deflate_compress_bound(compressor, pruned);
        const std::unique_ptr<char[]> deflated(new char[bound]);
        const std::size_t deflatedSize =
            libdeflate_deflate_compress(compressor, part.get(), pruned, deflated.get(), bound);
        libdeflate_free_compressor(compressor);
        fs::WriteAll(copy.Get(), std::string_view(deflated.get(), deflatedSize), temporary.Path());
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
