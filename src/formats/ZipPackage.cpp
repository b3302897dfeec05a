#include "formats/ZipPackage.h"

#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <strings.h>

#include "formats/FormatError.h"
#include "formats/LittleEndian.h"
#include "formats/ZlibStreams.h"

namespace quendrel::formats {

namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kDirectoryHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kMax16 = 0xFFFF;
constexpr int kDeflateLevel = 6;
// What a streamed entry reads or inflates at a time.
constexpr std::size_t kStreamChunk = 256 * 1024;

std::uint16_t Get16(const char* p) { return Read16(p); }
std::uint32_t Get32(const char* p) { return Read32(p); }
std::uint64_t Get64(const char* p) { return Read64(p); }

void Put16(std::string& out, std::uint64_t v) { Append16(out, v); }
void Put32(std::string& out, std::uint64_t v) { Append32(out, v); }
void Put64(std::string& out, std::uint64_t v) { Append64(out, v); }

[[noreturn]] void Damaged(const std::string& packagePath, const std::string& what)
{
    throw FormatError(FormatErrorKind::Damaged, "Cannot open the package " + packagePath +
                                                    ": the zip package is damaged or truncated (" + what + ")");
}

// The system's reason, in the words the file layer uses for the same failure.
[[noreturn]] void ReadFailed(const std::string& packagePath, int errorNumber)
{
    throw FormatError(FormatErrorKind::ReadFailed,
                      "Cannot read the package \"" + packagePath + "\": " + std::strerror(errorNumber));
}

// Reads `size` bytes at `offset` into `into`, all of them or an error.
void ReadInto(int fd, char* into, std::uint64_t offset, size_t size, const std::string& packagePath)
{
    for (size_t done = 0; done < size;) {
        const ssize_t got = ::pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ReadFailed(packagePath, errno);
        }
        if (got == 0)
            Damaged(packagePath, "it ends early");
        done += static_cast<size_t>(got);
    }
}

std::string ReadAt(int fd, std::uint64_t offset, std::uint64_t size, const std::string& packagePath)
{
    std::string bytes(static_cast<size_t>(size), '\0');
    ReadInto(fd, bytes.data(), offset, bytes.size(), packagePath);
    return bytes;
}

// What a file that is no zip package is, in words the user can act on.
[[noreturn]] void NotAZip(int fd, std::uint64_t fileSize, const std::string& packagePath)
{
    static constexpr unsigned char kCompoundFile[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::string reason = "not a zip package";
    FormatErrorKind kind = FormatErrorKind::NotAPackage;
    if (fileSize == 0) {
        reason = "the file is empty, not a zip package";
    } else {
        const std::string head = ReadAt(fd, 0, std::min<std::uint64_t>(fileSize, 8), packagePath);
        if (head.size() == 8 && std::memcmp(head.data(), kCompoundFile, 8) == 0) {
            reason = "it is an OLE compound file, not a zip package: an encrypted (password-protected) workbook is "
                     "stored this way; remove its password in the spreadsheet program first";
            kind = FormatErrorKind::Encrypted;
        } else if (head.size() >= 4 && Get32(head.data()) == kLocalHeaderSignature) {
            reason = "it is a truncated or damaged zip package (its directory is missing)";
            kind = FormatErrorKind::Damaged;
        }
    }
    throw FormatError(kind, "Cannot open the package " + packagePath + ": " + reason);
}

// Splits the extra fields into the zip64 one (read into the entry) and the rest.
void ReadExtra(std::string_view extra, ZipEntry& entry, bool sizeWide, bool compressedWide, bool offsetWide,
               bool diskWide, const std::string& packagePath)
{
    size_t at = 0;
    while (at + 4 <= extra.size()) {
        const std::uint16_t id = Get16(extra.data() + at);
        const std::uint16_t length = Get16(extra.data() + at + 2);
        if (at + 4 + length > extra.size())
            break;
        if (id == kZip64ExtraId) {
            const char* field = extra.data() + at + 4;
            size_t left = length;
            auto take64 = [&](std::uint64_t& value) {
                if (left < 8)
                    Damaged(packagePath, "a zip64 field is short");
                value = Get64(field);
                field += 8;
                left -= 8;
            };
            if (sizeWide)
                take64(entry.size);
            if (compressedWide)
                take64(entry.compressedSize);
            if (offsetWide)
                take64(entry.localHeaderOffset);
            if (diskWide && left >= 4)
                entry.diskStart = Get32(field);
        } else {
            entry.extra.append(extra.substr(at, 4 + length));
        }
        at += 4 + length;
    }
    entry.zip64Size = sizeWide;
    entry.zip64CompressedSize = compressedWide;
    entry.zip64Offset = offsetWide;
}

std::uint64_t FileSizeOf(int fd, const std::string& packagePath)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        ReadFailed(packagePath, errno);
    return static_cast<std::uint64_t>(status.st_size);
}

struct DirectoryEnd {
    std::uint64_t entryCount = 0;
    std::uint64_t directorySize = 0;
    std::uint64_t directoryOffset = 0;
    // Bytes put before the archive after it was written (a self-extractor's
    // stub): its offsets count from after them.
    std::uint64_t shift = 0;
};

DirectoryEnd ReadEnd(int fd, std::uint64_t fileSize, ZipDirectory& directory, const std::string& packagePath)
{
    if (fileSize < 22)
        NotAZip(fd, fileSize, packagePath);
    const std::uint64_t tailSize = std::min<std::uint64_t>(fileSize, 22 + 0xFFFF);
    const std::uint64_t tailStart = fileSize - tailSize;
    const std::string tail = ReadAt(fd, tailStart, tailSize, packagePath);
    size_t at = tail.size() - 22;
    for (;; --at) {
        if (Get32(tail.data() + at) == kEndSignature && at + 22 + Get16(tail.data() + at + 20) <= tail.size())
            break;
        if (at == 0)
            NotAZip(fd, fileSize, packagePath);
    }
    const char* end = tail.data() + at;
    DirectoryEnd result{Get16(end + 10), Get32(end + 12), Get32(end + 16)};
    directory.comment.assign(end + 22, Get16(end + 20));
    const std::uint64_t endOffset = tailStart + at;
    std::uint64_t directoryEnd = endOffset;
    if (endOffset >= 20) {
        const std::string locator = ReadAt(fd, endOffset - 20, 20, packagePath);
        if (Get32(locator.data()) == kZip64LocatorSignature) {
            const std::uint64_t zip64End = Get64(locator.data() + 8);
            if (zip64End > endOffset - 20 || endOffset - 20 - zip64End < 56)
                Damaged(packagePath, "the zip64 directory end is out of place");
            const std::string record = ReadAt(fd, zip64End, 56, packagePath);
            if (Get32(record.data()) != kZip64EndSignature)
                Damaged(packagePath, "the zip64 directory end is missing");
            result = {Get64(record.data() + 32), Get64(record.data() + 40), Get64(record.data() + 48)};
            directory.zip64 = true;
            directoryEnd = zip64End;
        }
    }
    if (result.directorySize <= directoryEnd && result.directoryOffset < directoryEnd - result.directorySize) {
        const std::uint64_t found = directoryEnd - result.directorySize;
        const auto signatureAt = [&](std::uint64_t offset) {
            return Get32(ReadAt(fd, offset, 4, packagePath).data()) == kDirectoryHeaderSignature;
        };
        if (result.entryCount > 0 && !signatureAt(result.directoryOffset) && signatureAt(found)) {
            result.shift = found - result.directoryOffset;
            result.directoryOffset = found;
        }
    }
    if (result.directoryOffset > endOffset || result.directorySize > endOffset - result.directoryOffset)
        Damaged(packagePath, "the directory lies outside the file");
    if (result.entryCount > result.directorySize / 46)
        Damaged(packagePath, "the directory is shorter than its entries");
    return result;
}

// libdeflate answers null when it cannot allocate: that is out of memory,
// as from any allocation.
template <typename Handle>
Handle* Allocated(Handle* handle)
{
    if (handle == nullptr)
        throw std::bad_alloc();
    return handle;
}

struct Compressor {
    Compressor() : handle(Allocated(libdeflate_alloc_compressor(kDeflateLevel))) {}
    ~Compressor() { libdeflate_free_compressor(handle); }
    libdeflate_compressor* handle;
};

struct Decompressor {
    Decompressor() : handle(Allocated(libdeflate_alloc_decompressor())) {}
    ~Decompressor() { libdeflate_free_decompressor(handle); }
    libdeflate_decompressor* handle;
};

// Raw copies up to this size are read and gathered with the records around
// them: for a small package one read and one write cost less than a copy in
// the kernel, which pays for itself only on runs of many blocks.
constexpr std::uint64_t kGatheredCopyLimit = 64 * 1024;

// The output, written from its start; small records are gathered and
// written in one go before each raw copy, and raw copies that follow one
// another in the source as in the output go out as one (small ones gathered
// with the records).
class PackageWriter {
public:
    PackageWriter(PackageSink& sink, int sourceFd, const std::string& packagePath)
        : sink_(sink), sourceFd_(sourceFd), packagePath_(packagePath)
    {
    }

    std::uint64_t Offset() const { return written_ + pending_.size() + copyLength_; }
    std::string& Buffer()
    {
        FlushCopy();
        return pending_;
    }

    void Append(std::string_view bytes)
    {
        FlushCopy();
        if (bytes.size() > (1u << 20)) {
            Flush();
            sink_.Write(bytes);
            written_ += bytes.size();
        } else {
            pending_.append(bytes);
            // A streamed entry appends piece after piece: they go out in
            // runs of a megabyte, not gathered whole.
            if (pending_.size() > (1u << 20))
                Flush();
        }
    }

    // Overwrites bytes already written (everything pending goes out first).
    void WriteAt(std::uint64_t offset, std::string_view bytes)
    {
        Flush();
        sink_.WriteAt(offset, bytes);
    }

    void CopyRaw(std::uint64_t offset, std::uint64_t length)
    {
        if (copyLength_ > 0 && copyOffset_ + copyLength_ == offset) {
            copyLength_ += length;
            return;
        }
        FlushCopy();
        copyOffset_ = offset;
        copyLength_ = length;
    }

    void Flush()
    {
        FlushCopy();
        FlushBytes();
    }

private:
    // The copy that waited for the next one to join it, after the bytes
    // pending before it.
    void FlushCopy()
    {
        if (copyLength_ == 0)
            return;
        if (copyLength_ <= kGatheredCopyLimit) {
            GatherFromSource(copyOffset_, static_cast<std::size_t>(copyLength_));
        } else {
            FlushBytes();
            sink_.CopyFromSource(copyOffset_, copyLength_);
            written_ += copyLength_;
        }
        copyLength_ = 0;
        if (pending_.size() > (1u << 20))
            FlushBytes();
    }

    void GatherFromSource(std::uint64_t offset, std::size_t length)
    {
        const std::size_t start = pending_.size();
        pending_.resize(start + length);
        ReadInto(sourceFd_, pending_.data() + start, offset, length, packagePath_);
    }

    void FlushBytes()
    {
        if (!pending_.empty())
            sink_.Write(pending_);
        written_ += pending_.size();
        pending_.clear();
    }

    PackageSink& sink_;
    int sourceFd_;
    const std::string& packagePath_;
    std::uint64_t written_ = 0;
    // The raw copy waiting to be joined by the next; the pending bytes come
    // before it.
    std::uint64_t copyOffset_ = 0;
    std::uint64_t copyLength_ = 0;
    std::string pending_;
};

std::string WithoutZip64Field(std::string_view extra)
{
    std::string kept;
    size_t at = 0;
    while (at + 4 <= extra.size()) {
        const std::uint16_t length = Get16(extra.data() + at + 2);
        if (at + 4 + length > extra.size())
            break;
        if (Get16(extra.data() + at) != kZip64ExtraId)
            kept.append(extra.substr(at, 4 + length));
        at += 4 + length;
    }
    return kept;
}

// The fields a local header and a directory header share, from the version
// needed to extract to the extra field's length, in the order both have them.
void PutSharedHeaderFields(std::string& out, const ZipEntry& entry, std::uint64_t compressedSize, std::uint64_t size,
                           std::size_t extraSize)
{
    Put16(out, entry.versionNeeded);
    Put16(out, entry.flags);
    Put16(out, entry.method);
    Put16(out, entry.time);
    Put16(out, entry.date);
    Put32(out, entry.crc);
    Put32(out, compressedSize);
    Put32(out, size);
    Put16(out, entry.name.size());
    Put16(out, extraSize);
}

void WriteDirectoryEntry(std::string& out, const ZipEntry& entry)
{
    const bool wideSize = entry.zip64Size || entry.size >= kMax32;
    const bool wideCompressed = entry.zip64CompressedSize || entry.compressedSize >= kMax32;
    const bool wideOffset = entry.zip64Offset || entry.localHeaderOffset >= kMax32;
    std::string zip64;
    if (wideSize)
        Put64(zip64, entry.size);
    if (wideCompressed)
        Put64(zip64, entry.compressedSize);
    if (wideOffset)
        Put64(zip64, entry.localHeaderOffset);
    std::string extra;
    if (!zip64.empty()) {
        Put16(extra, kZip64ExtraId);
        Put16(extra, zip64.size());
        extra += zip64;
    }
    extra += entry.extra;
    Put32(out, kDirectoryHeaderSignature);
    Put16(out, entry.versionMadeBy);
    PutSharedHeaderFields(out, entry, wideCompressed ? kMax32 : entry.compressedSize, wideSize ? kMax32 : entry.size,
                          extra.size());
    Put16(out, entry.comment.size());
    Put16(out, std::min<std::uint32_t>(entry.diskStart, kMax16));
    Put16(out, entry.internalAttributes);
    Put32(out, entry.externalAttributes);
    Put32(out, wideOffset ? kMax32 : entry.localHeaderOffset);
    out += entry.name;
    out += extra;
    out += entry.comment;
}

// Raw deflate into a buffer of the bound's size, of which only the bytes
// written are touched: no zero-filling, no copy into a string.
struct Deflated {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
    std::string_view View() const { return {bytes.get(), size}; }
};

Deflated DeflatedBytes(std::string_view bytes)
{
    Compressor compressor;
    const size_t bound = libdeflate_deflate_compress_bound(compressor.handle, bytes.size());
    Deflated out{std::unique_ptr<char[]>(new char[bound]), 0};
    out.size = libdeflate_deflate_compress(compressor.handle, bytes.data(), bytes.size(), out.bytes.get(), bound);
    return out;
}

// The content deflated, its stream opening with the blocks of the source
// entry's stream `stored` that inflate to no more than its first `unchanged`
// bytes (which are the source's): those blocks are copied, not made again,
// and only the rest is deflated, its bits moved to follow theirs. A large
// style part loses its styles at its end, so most of its deflating is
// spared. Nothing where no block ends early enough to be worth it; what
// comes of it is inflated once and compared before it is taken.
// Below this many unchanged bytes, finding the source's blocks costs more
// than deflating them again.
constexpr std::uint64_t kSourceBlocksWorthIt = std::uint64_t{1} << 20;

std::optional<Deflated> DeflatedAfterSourceBlocks(std::string_view stored, std::string_view content,
                                                  std::uint64_t unchanged)
{
    if (unchanged < kSourceBlocksWorthIt || unchanged < content.size() / 4 || unchanged > content.size())
        return std::nullopt;
    const std::optional<BlockEnd> end = LastBlockEndWithin(stored, unchanged);
    if (!end || end->inflated < kSourceBlocksWorthIt)
        return std::nullopt;
    const size_t wholeBytes = static_cast<size_t>(end->bits / 8);
    const unsigned shift = static_cast<unsigned>(end->bits % 8);
    const Deflated rest = DeflatedBytes(content.substr(static_cast<size_t>(end->inflated)));
    Deflated out{std::unique_ptr<char[]>(new char[wholeBytes + rest.size + 1]), 0};
    std::memcpy(out.bytes.get(), stored.data(), wholeBytes);
    // Deflate packs its bits from each byte's lowest: the rest's go on from
    // the source's last `shift` bits in the byte they end in.
    unsigned carry = shift == 0 ? 0 : static_cast<unsigned char>(stored[wholeBytes]) & ((1u << shift) - 1);
    char* to = out.bytes.get() + wholeBytes;
    for (size_t i = 0; i < rest.size; ++i) {
        const unsigned byte = static_cast<unsigned char>(rest.bytes[i]);
        to[i] = static_cast<char>((byte << shift | carry) & 0xFF);
        carry = shift == 0 ? 0 : byte >> (8 - shift);
    }
    to[rest.size] = static_cast<char>(carry);
    // The stream's own length, which the last byte may or may not belong to.
    const std::optional<size_t> length =
        StreamLengthInflatingTo(std::string_view(out.bytes.get(), wholeBytes + rest.size + 1), content);
    if (!length)
        return std::nullopt;
    out.size = *length;
    return out;
}

// The local header's extra fields, and where the entry's data begins.
struct LocalHeader {
    std::string extra;
    std::uint64_t dataOffset;
};

LocalHeader ReadLocalHeader(int fd, const ZipEntry& entry, std::uint64_t fileSize, const std::string& packagePath)
{
    if (entry.localHeaderOffset > fileSize || fileSize - entry.localHeaderOffset < 30)
        Damaged(packagePath, "an entry lies outside the file");
    const std::string header = ReadAt(fd, entry.localHeaderOffset, 30, packagePath);
    if (Get32(header.data()) != kLocalHeaderSignature)
        Damaged(packagePath, "an entry's header is missing");
    const std::uint64_t nameLength = Get16(header.data() + 26);
    const std::uint64_t extraLength = Get16(header.data() + 28);
    const std::uint64_t dataOffset = entry.localHeaderOffset + 30 + nameLength + extraLength;
    if (dataOffset > fileSize)
        Damaged(packagePath, "an entry lies outside the file");
    return {ReadAt(fd, entry.localHeaderOffset + 30 + nameLength, extraLength, packagePath), dataOffset};
}

// A replaced or added entry: a new local header and the deflated bytes.
// `source`, when given: the stream the entry replaced held, whose first
// `knownPrefix->length` bytes inflated are the content's.
void WriteNewEntry(PackageWriter& writer, ZipEntry& entry, std::string_view localExtra, std::string_view content,
                   const std::string& packagePath, const ChecksumOfPrefix* knownPrefix = nullptr,
                   std::optional<std::string_view> source = std::nullopt)
{
    std::optional<Deflated> reused;
    if (source && knownPrefix != nullptr)
        reused = DeflatedAfterSourceBlocks(*source, content, knownPrefix->length);
    const Deflated deflatedBytes = reused ? std::move(*reused) : DeflatedBytes(content);
    const std::string_view deflated = deflatedBytes.View();
    if (content.size() >= kMax32 || deflated.size() >= kMax32)
        throw FormatError(FormatErrorKind::TooLarge,
                          "Cannot write " + entry.name + " into the package " + packagePath + ": it is larger than 4 GiB");
    entry.method = 8;
    entry.flags = static_cast<std::uint16_t>(entry.flags & ~(kFlagEncrypted | kFlagDataDescriptor));
    entry.versionNeeded = std::max<std::uint16_t>(entry.versionNeeded, 20);
    const ChecksumOfPrefix prefix =
        knownPrefix != nullptr && knownPrefix->length <= content.size() ? *knownPrefix : ChecksumOfPrefix{};
    entry.crc = libdeflate_crc32(prefix.crc, content.data() + prefix.length, content.size() - prefix.length);
    entry.size = content.size();
    entry.compressedSize = deflated.size();
    entry.zip64Size = entry.zip64CompressedSize = false;
    entry.localHeaderOffset = writer.Offset();
    const std::string extra = WithoutZip64Field(localExtra);
    std::string& out = writer.Buffer();
    Put32(out, kLocalHeaderSignature);
    PutSharedHeaderFields(out, entry, entry.compressedSize, entry.size, extra.size());
    out += entry.name;
    out += extra;
    writer.Append(deflated);
}


// A rewritten entry: a new local header, then the source entry inflated,
// rewritten and deflated a chunk at a time, and the header's checksum and
// sizes written over once they are known. `entry` is the source's.
void WriteRewrittenEntry(PackageWriter& writer, int sourceFd, ZipEntry& entry, std::string_view localExtra,
                         EntryRewriter& rewriter, const std::string& packagePath)
{
    const ZipEntry source = entry;
    entry.method = 8;
    entry.flags = static_cast<std::uint16_t>(entry.flags & ~(kFlagEncrypted | kFlagDataDescriptor));
    entry.versionNeeded = std::max<std::uint16_t>(entry.versionNeeded, 20);
    entry.zip64Size = entry.zip64CompressedSize = false;
    entry.localHeaderOffset = writer.Offset();
    const std::string extra = WithoutZip64Field(localExtra);
    {
        std::string& out = writer.Buffer();
        Put32(out, kLocalHeaderSignature);
        PutSharedHeaderFields(out, entry, 0, 0, extra.size());
        out += entry.name;
        out += extra;
    }
    RawDeflater deflater(kDeflateLevel);
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::uint64_t compressedSize = 0;
    std::string rewritten;
    std::string deflated;
    const auto write = [&](std::string_view bytes, bool last) {
        crc = libdeflate_crc32(crc, bytes.data(), bytes.size());
        size += bytes.size();
        deflated.clear();
        deflater.Deflate(bytes, deflated);
        if (last)
            deflater.Finish(deflated);
        compressedSize += deflated.size();
        writer.Append(deflated);
    };
    StreamEntry(sourceFd, source, packagePath, [&](std::string_view chunk) {
        rewritten.clear();
        rewriter.Feed(chunk, rewritten);
        write(rewritten, false);
    });
    rewritten.clear();
    rewriter.Finish(rewritten);
    write(rewritten, true);
    if (size >= kMax32 || compressedSize >= kMax32)
        throw FormatError(FormatErrorKind::TooLarge,
                          "Cannot write " + entry.name + " into the package " + packagePath + ": it is larger than 4 GiB");
    entry.crc = crc;
    entry.size = size;
    entry.compressedSize = compressedSize;
    std::string fields;
    Put32(fields, crc);
    Put32(fields, compressedSize);
    Put32(fields, size);
    writer.WriteAt(entry.localHeaderOffset + 14, fields);
}

// Two entries that the lookup takes for one (the same name, or names that
// differ only in case) leave it open which one a reader uses: a package
// cleaned in one of them would keep every custom style in the other.
void RefuseAmbiguousNames(const ZipDirectory& directory, const std::string& packagePath)
{
    std::vector<std::string> folded;
    folded.reserve(directory.entries.size());
    for (const ZipEntry& entry : directory.entries) {
        std::string name = entry.name;
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        folded.push_back(std::move(name));
    }
    std::vector<size_t> order(folded.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return folded[a] < folded[b]; });
    for (size_t i = 1; i < order.size(); ++i)
        if (folded[order[i]] == folded[order[i - 1]])
            Damaged(packagePath, "two entries are named \"" + directory.entries[order[i]].name + "\"");
}

} // namespace

ZipDirectory ReadZipDirectory(int fd, const std::string& packagePath)
{
    ZipDirectory directory;
    directory.fileSize = FileSizeOf(fd, packagePath);
    const DirectoryEnd end = ReadEnd(fd, directory.fileSize, directory, packagePath);
    directory.directoryOffset = end.directoryOffset;
    const std::string records = ReadAt(fd, end.directoryOffset, end.directorySize, packagePath);
    directory.entries.reserve(static_cast<size_t>(end.entryCount));
    size_t at = 0;
    for (std::uint64_t i = 0; i < end.entryCount; ++i) {
        if (records.size() - at < 46 || Get32(records.data() + at) != kDirectoryHeaderSignature)
            Damaged(packagePath, "the directory is cut short");
        const char* h = records.data() + at;
        const size_t nameLength = Get16(h + 28), extraLength = Get16(h + 30), commentLength = Get16(h + 32);
        if (records.size() - at - 46 < nameLength + extraLength + commentLength)
            Damaged(packagePath, "the directory is cut short");
        ZipEntry entry;
        entry.versionMadeBy = Get16(h + 4);
        entry.versionNeeded = Get16(h + 6);
        entry.flags = Get16(h + 8);
        entry.method = Get16(h + 10);
        entry.time = Get16(h + 12);
        entry.date = Get16(h + 14);
        entry.crc = Get32(h + 16);
        entry.compressedSize = Get32(h + 20);
        entry.size = Get32(h + 24);
        entry.diskStart = Get16(h + 34);
        entry.internalAttributes = Get16(h + 36);
        entry.externalAttributes = Get32(h + 38);
        entry.localHeaderOffset = Get32(h + 42);
        entry.name.assign(h + 46, nameLength);
        ReadExtra(std::string_view(h + 46 + nameLength, extraLength), entry, entry.size == kMax32,
                  entry.compressedSize == kMax32, entry.localHeaderOffset == kMax32, entry.diskStart == kMax16,
                  packagePath);
        entry.comment.assign(h + 46 + nameLength + extraLength, commentLength);
        entry.localHeaderOffset += end.shift;
        if (entry.localHeaderOffset >= end.directoryOffset)
            Damaged(packagePath, "an entry lies outside the file");
        directory.entries.push_back(std::move(entry));
        at += 46 + nameLength + extraLength + commentLength;
    }
    RefuseAmbiguousNames(directory, packagePath);
    return directory;
}

std::vector<std::string> EntryNames(const ZipDirectory& directory)
{
    std::vector<std::string> names;
    names.reserve(directory.entries.size());
    for (const ZipEntry& entry : directory.entries)
        names.push_back(entry.name);
    return names;
}

std::optional<std::string> FindEntryName(const std::vector<std::string>& entryNames, const std::string& name)
{
    for (const std::string& entry : entryNames)
        if (entry == name)
            return entry;
    for (const std::string& entry : entryNames)
        if (strcasecmp(entry.c_str(), name.c_str()) == 0)
            return entry;
    return std::nullopt;
}

namespace {

// Room for `size` bytes in `buffer`, its pages mapped in one go: a style
// part of many megabytes otherwise takes a page fault for every 4 KiB the
// inflating writes, which costs more than the inflating itself. Only a hint:
// where the system cannot, the pages come as they are written.
void ReserveMapped(std::string& buffer, size_t size)
{
    buffer.reserve(size);
#ifdef MADV_POPULATE_WRITE
    constexpr size_t kWorthIt = size_t{1} << 20;
    const long page = ::sysconf(_SC_PAGESIZE);
    if (size < kWorthIt || page <= 0)
        return;
    const auto pageSize = static_cast<std::uintptr_t>(page);
    const auto begin = (reinterpret_cast<std::uintptr_t>(buffer.data()) + pageSize - 1) & ~(pageSize - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(buffer.data()) + size) & ~(pageSize - 1);
    if (end > begin)
        (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
}

} // namespace

ChecksumOfPrefix EntryChecksums::Within(std::uint64_t length) const
{
    if (ofSteps.empty())
        return {};
    const std::uint64_t steps = std::min<std::uint64_t>(length / kStep, ofSteps.size() - 1);
    return {steps * kStep, ofSteps[static_cast<size_t>(steps)]};
}

std::string ReadEntry(int fd, const ZipEntry& entry, const std::string& packagePath, std::uint64_t sizeLimit,
                      EntryChecksums* checksums)
{
    const std::string what = "The entry " + entry.name + " of the package " + packagePath;
    if (entry.flags & kFlagEncrypted)
        throw FormatError(FormatErrorKind::Encrypted, what + " is encrypted; remove the password first");
    if (entry.method != 0 && entry.method != 8)
        throw FormatError(FormatErrorKind::Unsupported, what + " uses a compression method that is not supported");
    if (entry.size > sizeLimit)
        throw FormatError(FormatErrorKind::TooLarge,
                          what + " inflates to more than " + std::to_string(sizeLimit >> 20) + " MiB; it is not taken out");
    const std::uint64_t fileSize = FileSizeOf(fd, packagePath);
    const LocalHeader local = ReadLocalHeader(fd, entry, fileSize, packagePath);
    if (entry.compressedSize > fileSize - local.dataOffset)
        Damaged(packagePath, "the entry " + entry.name + " runs past the end");
    if (entry.method == 0 && entry.compressedSize != entry.size)
        Damaged(packagePath, "the stored entry " + entry.name + " has two sizes");
    std::string stored = ReadAt(fd, local.dataOffset, entry.compressedSize, packagePath);
    std::string content;
    if (entry.method == 0) {
        content = std::move(stored);
    } else {
        Decompressor decompressor;
        size_t actual = 0;
        // One byte of room more than stated tells a real size beyond it.
        ReserveMapped(content, static_cast<size_t>(entry.size) + 1);
        content.resize(static_cast<size_t>(entry.size) + 1);
        const libdeflate_result result = libdeflate_deflate_decompress(
            decompressor.handle, stored.data(), stored.size(), content.data(), content.size(), &actual);
        if (result == LIBDEFLATE_INSUFFICIENT_SPACE)
            throw FormatError(FormatErrorKind::Damaged, what + " is larger than its directory states; it is damaged");
        if (result != LIBDEFLATE_SUCCESS)
            Damaged(packagePath, "the entry " + entry.name + " cannot be inflated");
        content.resize(actual);
    }
    if (content.size() != entry.size)
        Damaged(packagePath, "the entry " + entry.name + " fails its checksum");
    std::uint32_t crc = 0;
    if (checksums != nullptr) {
        checksums->ofSteps.clear();
        checksums->ofSteps.reserve(static_cast<size_t>(content.size() / EntryChecksums::kStep) + 1);
        checksums->ofSteps.push_back(0);
        for (size_t at = 0; at < content.size(); at += EntryChecksums::kStep) {
            const size_t length = std::min<size_t>(EntryChecksums::kStep, content.size() - at);
            crc = libdeflate_crc32(crc, content.data() + at, length);
            if (length == EntryChecksums::kStep)
                checksums->ofSteps.push_back(crc);
        }
    } else {
        crc = libdeflate_crc32(0, content.data(), content.size());
    }
    if (crc != entry.crc)
        Damaged(packagePath, "the entry " + entry.name + " fails its checksum");
    return content;
}

void StreamEntry(int fd, const ZipEntry& entry, const std::string& packagePath,
                 const std::function<void(std::string_view chunk)>& consume)
{
    const std::string what = "The entry " + entry.name + " of the package " + packagePath;
    if (entry.flags & kFlagEncrypted)
        throw FormatError(FormatErrorKind::Encrypted, what + " is encrypted; remove the password first");
    if (entry.method != 0 && entry.method != 8)
        throw FormatError(FormatErrorKind::Unsupported, what + " uses a compression method that is not supported");
    const std::uint64_t fileSize = FileSizeOf(fd, packagePath);
    const LocalHeader local = ReadLocalHeader(fd, entry, fileSize, packagePath);
    if (entry.compressedSize > fileSize - local.dataOffset)
        Damaged(packagePath, "the entry " + entry.name + " runs past the end");
    if (entry.method == 0 && entry.compressedSize != entry.size)
        Damaged(packagePath, "the stored entry " + entry.name + " has two sizes");

    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    // Each piece is counted before it is handed on: bytes beyond the stated
    // size (a bomb, or a damaged directory) never reach `consume`.
    const auto hand = [&](std::string_view piece) {
        if (piece.size() > entry.size - size)
            throw FormatError(FormatErrorKind::Damaged, what + " is larger than its directory states; it is damaged");
        size += piece.size();
        crc = libdeflate_crc32(crc, piece.data(), piece.size());
        consume(piece);
    };
    std::optional<RawInflater> inflater;
    if (entry.method == 8)
        inflater.emplace();
    std::string inflated;
    for (std::uint64_t read = 0; read < entry.compressedSize;) {
        const std::uint64_t length = std::min<std::uint64_t>(kStreamChunk, entry.compressedSize - read);
        const std::string stored = ReadAt(fd, local.dataOffset + read, length, packagePath);
        read += length;
        if (!inflater) {
            hand(stored);
            continue;
        }
        // Until the input is taken and zlib holds no output back.
        std::string_view in = stored;
        for (;;) {
            inflated.clear();
            inflater->Inflate(in, inflated, kStreamChunk, what);
            hand(inflated);
            if (inflater->Ended() || (in.empty() && inflated.size() < kStreamChunk))
                break;
        }
        if (inflater->Ended())
            break;
    }
    if (inflater && !inflater->Ended())
        Damaged(packagePath, "the entry " + entry.name + " is cut short");
    if (size != entry.size || crc != entry.crc)
        Damaged(packagePath, "the entry " + entry.name + " fails its checksum");
}

std::string Deflate(std::string_view bytes)
{
    const Deflated deflated = DeflatedBytes(bytes);
    return std::string(deflated.View());
}

void WriteEditedPackage(int sourceFd, const ZipDirectory& directory, const PackageEdits& edits, PackageSink& target,
                        const std::string& packagePath)
{
    std::vector<ZipEntry> entries;
    std::map<std::string, std::shared_ptr<const std::string>> added = edits.replaced;
    std::vector<const std::string*> contents;
    std::vector<const ChecksumOfPrefix*> prefixes;
    std::vector<const EntryRewriterFactory*> rewrites;
    for (const ZipEntry& entry : directory.entries) {
        if (std::find(edits.removed.begin(), edits.removed.end(), entry.name) != edits.removed.end())
            continue;
        entries.push_back(entry);
        // The entry of that exact name; another name only in case when the
        // package holds no entry of the exact one.
        auto it = added.find(entry.name);
        if (it == added.end())
            it = std::find_if(added.begin(), added.end(), [&](const auto& edit) {
                return strcasecmp(edit.first.c_str(), entry.name.c_str()) == 0 &&
                       std::none_of(directory.entries.begin(), directory.entries.end(),
                                    [&](const ZipEntry& other) { return other.name == edit.first; });
            });
        const std::string* content = nullptr;
        const ChecksumOfPrefix* prefix = nullptr;
        if (it != added.end()) {
            content = it->second.get();
            if (const auto known = edits.replacedPrefixes.find(it->first); known != edits.replacedPrefixes.end())
                prefix = &known->second;
            added.erase(it);
        }
        contents.push_back(content);
        prefixes.push_back(prefix);
        const auto rewrite = edits.rewritten.find(entry.name);
        rewrites.push_back(content == nullptr && rewrite != edits.rewritten.end() ? &rewrite->second : nullptr);
    }
    if (entries.empty() && added.empty())
        throw FormatError(FormatErrorKind::Unsupported,
                          "The package " + packagePath + " would be left empty; it is not changed");

    // Each entry's stored bytes run from its header to the next header (or
    // the directory): whatever it holds, a data descriptor included, goes along.
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return entries[a].localHeaderOffset < entries[b].localHeaderOffset; });
    std::vector<std::uint64_t> allOffsets;
    for (const ZipEntry& entry : directory.entries)
        allOffsets.push_back(entry.localHeaderOffset);
    std::sort(allOffsets.begin(), allOffsets.end());
    if (std::adjacent_find(allOffsets.begin(), allOffsets.end()) != allOffsets.end())
        Damaged(packagePath, "two entries share their stored bytes");
    auto spanEnd = [&](std::uint64_t offset) {
        const auto next = std::upper_bound(allOffsets.begin(), allOffsets.end(), offset);
        return next == allOffsets.end() ? directory.directoryOffset : *next;
    };

    PackageWriter writer(target, sourceFd, packagePath);
    if (!allOffsets.empty() && allOffsets.front() > 0)
        writer.CopyRaw(0, allOffsets.front());
    for (size_t index : order) {
        ZipEntry& entry = entries[index];
        const std::uint64_t from = entry.localHeaderOffset;
        if (contents[index] != nullptr) {
            const LocalHeader local = ReadLocalHeader(sourceFd, entry, directory.fileSize, packagePath);
            // The replaced stream, where its first blocks may serve again.
            std::string stored;
            if (prefixes[index] != nullptr && prefixes[index]->length >= kSourceBlocksWorthIt && entry.method == 8
                && (entry.flags & kFlagEncrypted) == 0
                && entry.compressedSize <= directory.fileSize - local.dataOffset
                && entry.compressedSize <= contents[index]->size() / 2) {
                stored = ReadAt(sourceFd, local.dataOffset, entry.compressedSize, packagePath);
            }
            WriteNewEntry(writer, entry, local.extra, *contents[index], packagePath, prefixes[index],
                          stored.empty() ? std::nullopt : std::optional<std::string_view>(stored));
        } else if (rewrites[index] != nullptr) {
            const LocalHeader local = ReadLocalHeader(sourceFd, entry, directory.fileSize, packagePath);
            const std::unique_ptr<EntryRewriter> rewriter = (*rewrites[index])();
            WriteRewrittenEntry(writer, sourceFd, entry, local.extra, *rewriter, packagePath);
        } else {
            entry.localHeaderOffset = writer.Offset();
            writer.CopyRaw(from, spanEnd(from) - from);
        }
    }
    for (const auto& [name, bytes] : added) {
        const std::string& content = *bytes;
        ZipEntry entry;
        entry.name = name;
        entry.date = 0x21; // 1980-01-01
        entry.flags = std::any_of(name.begin(), name.end(), [](char c) { return c & 0x80; }) ? kFlagUtf8 : 0;
        WriteNewEntry(writer, entry, {}, content, packagePath);
        entries.push_back(std::move(entry));
    }

    const std::uint64_t directoryOffset = writer.Offset();
    for (const ZipEntry& entry : entries)
        WriteDirectoryEntry(writer.Buffer(), entry);
    const std::uint64_t directorySize = writer.Offset() - directoryOffset;
    const bool zip64 = directory.zip64 || entries.size() >= kMax16 || directoryOffset >= kMax32 ||
                       directorySize >= kMax32;
    std::string& out = writer.Buffer();
    if (zip64) {
        const std::uint64_t zip64End = writer.Offset();
        Put32(out, kZip64EndSignature);
        Put64(out, 44);
        Put16(out, 45);
        Put16(out, 45);
        Put32(out, 0);
        Put32(out, 0);
        Put64(out, entries.size());
        Put64(out, entries.size());
        Put64(out, directorySize);
        Put64(out, directoryOffset);
        Put32(out, kZip64LocatorSignature);
        Put32(out, 0);
        Put64(out, zip64End);
        Put32(out, 1);
    }
    Put32(out, kEndSignature);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, std::min<std::uint64_t>(entries.size(), kMax16));
    Put16(out, std::min<std::uint64_t>(entries.size(), kMax16));
    Put32(out, std::min<std::uint64_t>(directorySize, kMax32));
    Put32(out, std::min<std::uint64_t>(directoryOffset, kMax32));
    Put16(out, directory.comment.size());
    out += directory.comment;
    writer.Flush();
}

} // namespace quendrel::formats
