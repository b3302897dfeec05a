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
#include <optional>
#include <string>
#include <string_view>

#include "formats/FormatError.h"
#include "formats/ZipPackage.h"

namespace {

using namespace quendrel::formats;

// A file in memory holding `bytes`; the fuzz program owns its descriptor.
class MemoryFile {
public:
    explicit MemoryFile(std::string_view bytes) : fd_(::memfd_create("zip-package-fuzz", MFD_CLOEXEC))
    {
        if (fd_ < 0)
            std::abort();
        while (!bytes.empty()) {
            const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
            if (written <= 0)
                std::abort();
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    int Fd() const { return fd_; }

private:
    int fd_;
};

// The rewritten package, gathered in memory.
class StringSink : public PackageSink {
public:
    explicit StringSink(int sourceFd) : sourceFd_(sourceFd) {}
    void Write(std::string_view bytes) override { bytes_.append(bytes); }
    void CopyFromSource(std::uint64_t offset, std::uint64_t length) override
    {
        std::string copied(static_cast<std::size_t>(length), '\0');
        if (::pread(sourceFd_, copied.data(), copied.size(), static_cast<off_t>(offset))
            != static_cast<ssize_t>(copied.size()))
            std::abort();
        bytes_ += copied;
    }
    void WriteAt(std::uint64_t offset, std::string_view bytes) override
    {
        if (offset > bytes_.size() || bytes.size() > bytes_.size() - offset)
            std::abort();
        bytes_.replace(static_cast<std::size_t>(offset), bytes.size(), bytes);
    }
    const std::string& Bytes() const { return bytes_; }

private:
    int sourceFd_;
    std::string bytes_;
};

// Passes the bytes on as they come.
class Unchanged : public EntryRewriter {
public:
    void Feed(std::string_view chunk, std::string& out) override { out.append(chunk); }
    void Finish(std::string&) override {}
};

// The entry streamed a chunk at a time, or nothing when it is refused.
std::optional<std::string> Streamed(int fd, const ZipEntry& entry)
{
    try {
        std::string bytes;
        StreamEntry(fd, entry, "input", [&](std::string_view chunk) { bytes.append(chunk); });
        return bytes;
    } catch (const FormatError&) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const MemoryFile input(std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        const ZipDirectory directory = ReadZipDirectory(input.Fd(), "input");
        std::optional<std::string> last;
        for (const ZipEntry& entry : directory.entries) {
            last.reset();
            try {
                last = ReadEntry(input.Fd(), entry, "input", 1 << 20);
            } catch (const FormatError&) {
            }
            // What inflates whole streams the same, a chunk at a time.
            if (last && Streamed(input.Fd(), entry) != last)
                std::abort();
        }
        if (directory.entries.empty())
            return 0;
        PackageEdits edits;
        edits.replaced[directory.entries.front().name] = std::make_shared<const std::string>("new bytes");
        // The last entry streams through into its place unchanged.
        const bool rewrite = directory.entries.size() > 1 && last.has_value();
        if (rewrite)
            edits.rewritten[directory.entries.back().name] = [] { return std::make_unique<Unchanged>(); };
        StringSink sink(input.Fd());
        WriteEditedPackage(input.Fd(), directory, edits, sink, "output");
        const MemoryFile output(sink.Bytes());
        const ZipDirectory rewritten = ReadZipDirectory(output.Fd(), "output");
        if (EntryNames(rewritten) != EntryNames(directory))
            std::abort();
        if (ReadEntry(output.Fd(), rewritten.entries.front(), "output", 1 << 20) != "new bytes")
            std::abort();
        if (rewrite && ReadEntry(output.Fd(), rewritten.entries.back(), "output", 1 << 20) != *last)
            std::abort();
    } catch (const FormatError&) {
        // A damaged or foreign file is refused; that is the expected outcome.
    }
    return 0;
}
