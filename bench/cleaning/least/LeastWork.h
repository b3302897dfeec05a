#pragma once

// The least work any safe in-place cleaner must do on a workbook: copy the
// package in the kernel, inflate its style part once and deflate the pruned
// one once with zlib at level 6, and fdatasync the copy.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/fs/ReplaceFile.h"
#include "platform/fs/UniqueFd.h"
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

} // namespace least

// Does that work for `workbook`, writing `copyPath`; `pruned` is the pruned
// style sheet (made beforehand: pruning is not part of the least work).
inline bool DoLeastWork(const char* workbook, const std::string& pruned, const char* copyPath)
{
    const fs::UniqueFd source(::open(workbook, O_RDONLY | O_CLOEXEC));
    const fs::UniqueFd copy(::open(copyPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!source || !copy)
        return false;
    const shell::ZipDirectory directory = shell::ReadZipDirectory(source.Get(), workbook);
    fs::CopyRange(source.Get(), 0, directory.fileSize, copy.Get(), copyPath);
    for (const shell::ZipEntry& entry : directory.entries) {
        if (entry.name != "xl/styles.xml")
            continue;
        char header[30];
        if (::pread(source.Get(), header, 30, static_cast<off_t>(entry.localHeaderOffset)) != 30)
            return false;
        const auto le16 = [&](int at) {
            return static_cast<unsigned char>(header[at]) | static_cast<unsigned char>(header[at + 1]) << 8;
        };
        std::string stored(entry.compressedSize, '\0');
        if (::pread(source.Get(), stored.data(), stored.size(),
                    static_cast<off_t>(entry.localHeaderOffset + 30 + le16(26) + le16(28))) < 0)
            return false;
        const std::string styleSheet = least::Inflated(stored, entry.size);
        fs::WriteAll(copy.Get(), least::Deflated(pruned), copyPath);
    }
    return ::fdatasync(copy.Get()) == 0;
}

} // namespace quendrel::bench
