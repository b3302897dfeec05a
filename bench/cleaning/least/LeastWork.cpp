// The least work any safe in-place cleaner must do on a workbook, for
// compare.sh to measure against: copy the package in the kernel, inflate its
// style part once and deflate the pruned one once with zlib at level 6, and
// fdatasync the copy.
//
// usage: quendrel-least-work WORKBOOK PRUNED_STYLE_SHEET COPY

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

namespace {

std::string Inflated(const std::string& deflated, std::size_t size)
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

std::string Deflated(const std::string& data)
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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: quendrel-least-work WORKBOOK PRUNED_STYLE_SHEET COPY\n");
        return 2;
    }
    using namespace quendrel;
    std::ifstream prunedFile(argv[2], std::ios::binary);
    const std::string pruned((std::istreambuf_iterator<char>(prunedFile)), std::istreambuf_iterator<char>());

    const fs::UniqueFd source(::open(argv[1], O_RDONLY | O_CLOEXEC));
    const fs::UniqueFd copy(::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!source || !copy) {
        std::perror("quendrel-least-work");
        return 1;
    }
    const shell::ZipDirectory directory = shell::ReadZipDirectory(source.Get(), argv[1]);
    fs::CopyRange(source.Get(), 0, directory.fileSize, copy.Get(), argv[3]);
    for (const shell::ZipEntry& entry : directory.entries) {
        if (entry.name != "xl/styles.xml")
            continue;
        char header[30];
        ::pread(source.Get(), header, 30, static_cast<off_t>(entry.localHeaderOffset));
        const auto le16 = [&](int at) { return static_cast<unsigned char>(header[at]) | static_cast<unsigned char>(header[at + 1]) << 8; };
        std::string stored(entry.compressedSize, '\0');
        ::pread(source.Get(), stored.data(), stored.size(),
                static_cast<off_t>(entry.localHeaderOffset + 30 + le16(26) + le16(28)));
        const std::string styleSheet = Inflated(stored, entry.size);
        const std::string deflated = Deflated(pruned);
        fs::WriteAll(copy.Get(), deflated, argv[3]);
        std::printf("%zu %zu\n", styleSheet.size(), deflated.size());
    }
    return ::fdatasync(copy.Get()) == 0 ? 0 : 1;
}
