// The zip package reader on any bytes: reading the directory and every entry
// either succeeds or refuses with an error, never crashes; a package that
// reads is rewritten with one entry replaced, and the rewrite reads back with
// the same names and the new entry's bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/fs/ReplaceFile.h"
#include "platform/fs/UniqueFd.h"
#include "platform/kernel/Errors.h"
#include "platform/shell/ZipPackage.h"

namespace {

quendrel::fs::UniqueFd MemoryFile(std::string_view bytes)
{
    quendrel::fs::UniqueFd fd(::memfd_create("zip-package-fuzz", MFD_CLOEXEC));
    if (!fd)
        std::abort();
    quendrel::fs::WriteAll(fd.Get(), bytes, "input");
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quendrel::shell;
    const quendrel::fs::UniqueFd input = MemoryFile(std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        const ZipDirectory directory = ReadZipDirectory(input.Get(), "input");
        for (const ZipEntry& entry : directory.entries) {
            try {
                (void)ReadEntry(input.Get(), entry, "input", 1 << 20);
            } catch (const quendrel::Error&) {
            }
        }
        if (directory.entries.empty())
            return 0;
        PackageEdits edits;
        edits.replaced[directory.entries.front().name] = std::make_shared<const std::string>("new bytes");
        const quendrel::fs::UniqueFd output = MemoryFile({});
        WriteEditedPackage(input.Get(), directory, edits, output.Get(), "output");
        const ZipDirectory rewritten = ReadZipDirectory(output.Get(), "output");
        if (EntryNames(rewritten) != EntryNames(directory))
            std::abort();
        if (ReadEntry(output.Get(), rewritten.entries.front(), "output", 1 << 20) != "new bytes")
            std::abort();
    } catch (const quendrel::Error&) {
        // A damaged or foreign file is refused; that is the expected outcome.
    }
    return 0;
}
