#pragma once

// Zip packages: a package's central directory read straight from the file
// (read only, by its descriptor), one entry inflated into memory or streamed
// through a chunk at a time, and the package written anew, through a sink,
// with entries removed, replaced or rewritten as they stream. Unchanged
// entries are copied as stored, byte for byte (the sink copies them in the
// kernel where it can); a replaced entry is deflated in memory at level 6, a
// rewritten one a chunk at a time at the same level; the central directory
// is written anew, zip64 records and the archive comment kept as found.
// Every failure is a FormatError naming the package and the reason.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendrel::formats {

struct ZipEntry {
    std::string name;
    std::uint16_t versionMadeBy = 20;
    std::uint16_t versionNeeded = 20;
    std::uint16_t flags = 0;
    std::uint16_t method = 8;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint32_t diskStart = 0;
    std::uint16_t internalAttributes = 0;
    std::uint32_t externalAttributes = 0;
    std::uint64_t localHeaderOffset = 0;
    // The extra fields other than zip64's, and the entry's comment.
    std::string extra;
    std::string comment;
    // Which fields the directory stored in a zip64 extra field.
    bool zip64Size = false, zip64CompressedSize = false, zip64Offset = false;
};

struct ZipDirectory {
    std::vector<ZipEntry> entries; // in the directory's order
    std::uint64_t directoryOffset = 0;
    std::uint64_t fileSize = 0;
    std::string comment;
    bool zip64 = false;
};

// Reads the central directory of the zip package open at `fd`.
[[nodiscard]] ZipDirectory ReadZipDirectory(int fd, const std::string& packagePath);

// The stored name of the entry called `name`: the exact name, else one that
// differs only in case, as the platform's zip folders match; nothing when
// there is none.
[[nodiscard]] std::optional<std::string> FindEntryName(const std::vector<std::string>& entryNames, const std::string& name);
[[nodiscard]] std::vector<std::string> EntryNames(const ZipDirectory& directory);

// The checksum (CRC-32) of the first `length` bytes of an entry's content.
struct ChecksumOfPrefix {
    std::uint64_t length = 0;
    std::uint32_t crc = 0;
};

// What checking an entry's checksum learnt on the way: the checksum of its
// first k * kStep bytes, for every k. A part edited in place from some byte
// on keeps the checksum of what comes before: its new one is made from
// there, not from its start.
struct EntryChecksums {
    static constexpr std::uint64_t kStep = std::uint64_t{1} << 16;
    std::vector<std::uint32_t> ofSteps; // [k]: of the first k * kStep bytes

    // Of the longest run of whole steps within the first `length` bytes.
    [[nodiscard]] ChecksumOfPrefix Within(std::uint64_t length) const;
};

// The entry's bytes, inflated and checked against its checksum. Refuses an
// entry whose stated or real size exceeds `sizeLimit`, and encrypted ones.
// `checksums`, when given, is told the checksums of the steps on the way.
[[nodiscard]] std::string ReadEntry(int fd, const ZipEntry& entry, const std::string& packagePath, std::uint64_t sizeLimit,
                                    EntryChecksums* checksums = nullptr);

// Reads the entry's bytes inflated, a chunk at a time, handing each to
// `consume`, so that an entry of any size costs a few buffers. Its stated
// size and its checksum are checked as it goes and at its end: a FormatError
// then, after `consume` has seen the bytes. Refuses encrypted entries.
void StreamEntry(int fd, const ZipEntry& entry, const std::string& packagePath,
                 const std::function<void(std::string_view chunk)>& consume);

// A rewrite of an entry's inflated bytes as they stream: fed chunks of any
// size, it appends to `out` what is ready so far.
class EntryRewriter {
public:
    virtual ~EntryRewriter() = default;
    virtual void Feed(std::string_view chunk, std::string& out) = 0;
    virtual void Finish(std::string& out) = 0;
};

// Makes the rewriter of one writing of the entry.
using EntryRewriterFactory = std::function<std::unique_ptr<EntryRewriter>()>;

struct PackageEdits {
    // Stored entry names to leave out.
    std::vector<std::string> removed;
    // Entry name -> new content: replaces the entry of that name (any case)
    // in place, or is added at the end.
    std::map<std::string, std::shared_ptr<const std::string>> replaced;
    // Entry name -> the checksum of the first bytes of its new content, for
    // a replacement that begins with bytes whose checksum is known already
    // (from ReadEntry's EntryChecksums of the content it was edited from).
    // Those bytes are the replaced entry's: where they run to a megabyte or
    // more, its deflate blocks that hold no more than them may be copied
    // instead of deflated again (what comes of it is checked before it is taken).
    std::map<std::string, ChecksumOfPrefix> replacedPrefixes;
    // Stored entry name -> its rewrite: the entry streams from the source,
    // inflated, rewritten and deflated a chunk at a time, in its place. An
    // entry both replaced and rewritten is replaced.
    std::map<std::string, EntryRewriterFactory> rewritten;
};

// Where a rewritten package goes, from its start: new bytes, and stretches
// of the source package copied as they are. The caller owns the file, its
// errors and its interruptions.
class PackageSink {
public:
    virtual ~PackageSink() = default;
    virtual void Write(std::string_view bytes) = 0;
    virtual void CopyFromSource(std::uint64_t offset, std::uint64_t length) = 0;
    // Writes `bytes` over what was written at `offset` before (a streamed
    // entry's checksum and sizes, known once it has gone by).
    virtual void WriteAt(std::uint64_t offset, std::string_view bytes) = 0;
};

// Writes the package open at `sourceFd` (read through `directory`) with
// `edits` to `target`.
void WriteEditedPackage(int sourceFd, const ZipDirectory& directory, const PackageEdits& edits, PackageSink& target,
                        const std::string& packagePath);

// Raw deflate at the level the package is written with (6).
[[nodiscard]] std::string Deflate(std::string_view bytes);

} // namespace quendrel::formats
