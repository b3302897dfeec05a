#pragma once

// A compound file (OLE2 structured storage, the container of .xls workbooks)
// read whole and checked, with one edit: a stream made shorter where it lies.
// Every byte the edit does not concern stays as it was, so a workbook's other
// streams and storages (macros, embedded objects, summary information) come
// back untouched.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/FormatError.h"

namespace quendrel::formats {

// The bytes are not a sound compound file; the message says what is wrong.
QUENDREL_FORMAT_ERROR(CompoundFileFormatError, Damaged);

// Streams shorter than this live in the mini stream, in 64-byte pieces.
inline constexpr std::uint64_t kMiniStreamCutoff = 4096;

// The eight bytes every compound file begins with.
inline constexpr std::string_view kCompoundFileSignature{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};

[[nodiscard]] bool HasCompoundFileSignature(std::string_view bytes);

enum class EntryType { Storage, Stream };

struct CompoundFileEntry {
    std::uint32_t id = 0;     // index in the directory
    std::uint32_t parent = 0; // id of the storage that holds it; 0 is the root
    EntryType type = EntryType::Stream;
    std::u16string name;
    std::uint64_t size = 0; // streams only
};

class CompoundFile {
public:
    // Reads and checks the whole structure: the header, the sector and mini
    // sector tables, the directory tree, and the sector chain of every stream
    // (none looping, cut short, or sharing a sector with another). A file that
    // ends inside its last sector is read when no table, directory entry or
    // stream byte lies past its end; it is kept as whole sectors, the missing
    // tail as zeros. Throws CompoundFileFormatError.
    explicit CompoundFile(std::string bytes);

    // Every storage and stream below the root.
    const std::vector<CompoundFileEntry>& Entries() const { return entries_; }

    // The entry named `name` directly inside the storage `parent`, names
    // compared without regard to ASCII case, as the format does.
    [[nodiscard]] std::optional<CompoundFileEntry> FindChild(std::u16string_view name, std::uint32_t parent = 0) const;

    [[nodiscard]] std::string ReadStream(const CompoundFileEntry& stream) const;

    // The whole file again, `stream` now holding `content`, which is no longer
    // than the stream is and stays on the same side of kMiniStreamCutoff
    // (std::invalid_argument otherwise). The stream keeps the start of its
    // chain; sectors it no longer needs are freed and cleared, and the unused
    // tail of its last sector is cleared too.
    [[nodiscard]] std::string WithStreamShortened(const CompoundFileEntry& stream, std::string_view content) const;

    // The whole file, in whole sectors.
    const std::string& Bytes() const { return bytes_; }

private:
    struct StreamPlace {
        bool inMiniStream = false;
        std::vector<std::uint32_t> chain; // sector or mini sector numbers
    };

    void ReadHeader();
    void ReadAllocationTable();
    void ReadDirectory();
    void ReadMiniStream();
    void WalkTree();
    void PlaceStreams();

    std::vector<std::uint32_t> FollowChain(const std::vector<std::uint32_t>& table, std::uint32_t start,
                                           std::uint64_t count, std::uint64_t neededLength,
                                           const std::string& what) const;
    void Claim(std::vector<std::uint8_t>& owned, std::uint32_t sector, const std::string& what) const;
    void CheckInsideFile(std::uint64_t offset, std::uint64_t length, const std::string& what) const;
    std::uint64_t SectorOffset(std::uint32_t sector) const;
    std::uint64_t MiniSectorOffset(std::uint32_t miniSector) const;
    std::uint64_t EntryOffset(std::uint32_t id) const;

    std::string bytes_;
    std::uint64_t fileSize_ = 0; // before the last sector was filled up
    std::uint32_t majorVersion_ = 0;
    std::uint32_t sectorSize_ = 0;
    std::uint64_t sectorCount_ = 0;
    std::vector<std::uint32_t> fatSectors_;
    std::vector<std::uint32_t> fat_;
    std::vector<std::uint32_t> directoryChain_;
    std::vector<std::uint32_t> miniFatChain_;
    std::vector<std::uint32_t> miniFat_;
    std::vector<std::uint32_t> miniStreamChain_;
    std::uint64_t miniSectorCount_ = 0;
    std::uint64_t entryCount_ = 0;
    std::vector<CompoundFileEntry> entries_;
    std::vector<StreamPlace> places_; // by position in entries_
    std::vector<std::uint8_t> ownedSectors_;
};

} // namespace quendrel::formats
