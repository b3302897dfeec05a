#include "formats/CompoundFile.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>

#include "formats/LittleEndian.h"

namespace quendrel::formats {

namespace {

constexpr std::uint64_t kHeaderSize = 512;
constexpr std::uint32_t kMiniSectorSize = 64;
constexpr std::uint32_t kEntrySize = 128;
constexpr std::uint32_t kHeaderFatEntries = 109;

constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;

// Directory entry fields.
constexpr std::size_t kNameLengthAt = 64;
constexpr std::size_t kTypeAt = 66;
constexpr std::size_t kLeftAt = 68;
constexpr std::size_t kRightAt = 72;
constexpr std::size_t kChildAt = 76;
constexpr std::size_t kStartAt = 116;
constexpr std::size_t kSizeAt = 120;

constexpr std::uint8_t kStorageType = 1;
constexpr std::uint8_t kStreamType = 2;
constexpr std::uint8_t kRootType = 5;

void Write32(std::string& bytes, std::uint64_t at, std::uint32_t value)
{
    WriteLittleEndian(bytes, at, value, 4);
}

std::uint64_t CeilDiv(std::uint64_t value, std::uint64_t divisor)
{
    return value / divisor + (value % divisor != 0 ? 1 : 0);
}

bool IsNoChain(std::uint32_t start) { return start == kEndOfChain || start == kFreeSector; }

char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool SameName(std::u16string_view a, std::u16string_view b)
{
    return a.size() == b.size()
           && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return UpperAscii(x) == UpperAscii(y); });
}

[[noreturn]] void Fail(const std::string& reason) { throw CompoundFileFormatError(reason); }

} // namespace

bool HasCompoundFileSignature(std::string_view bytes) { return bytes.substr(0, 8) == kCompoundFileSignature; }

CompoundFile::CompoundFile(std::string bytes) : bytes_(std::move(bytes))
{
    ReadHeader();
    ReadAllocationTable();
    ReadDirectory();
    ReadMiniStream();
    WalkTree();
    PlaceStreams();
}

void CompoundFile::ReadHeader()
{
    if (bytes_.size() < kHeaderSize)
        Fail("it is shorter than a compound file's header");
    if (!HasCompoundFileSignature(bytes_))
        Fail("it does not begin with the compound file signature");
    if (Read16(bytes_, 28) != 0xFFFE)
        Fail("its header has an unknown byte order mark");
    majorVersion_ = Read16(bytes_, 26);
    const std::uint32_t sectorShift = Read16(bytes_, 30);
    if (!(majorVersion_ == 3 && sectorShift == 9) && !(majorVersion_ == 4 && sectorShift == 12))
        Fail("its header gives version " + std::to_string(majorVersion_) + " with sectors of 2^"
             + std::to_string(sectorShift) + " bytes");
    if (Read16(bytes_, 32) != 6)
        Fail("its mini sectors are not 64 bytes");
    if (Read32(bytes_, 56) != kMiniStreamCutoff)
        Fail("its mini stream cutoff is not 4096 bytes");
    sectorSize_ = std::uint32_t{1} << sectorShift;
    if (bytes_.size() < sectorSize_)
        Fail("it is shorter than its header sector");
    // A file may end inside its last sector, as long as nothing it holds lies
    // past the end (checked as each part is read); it is read, and written
    // again, as whole sectors.
    fileSize_ = bytes_.size();
    if (const std::uint64_t partial = (bytes_.size() - sectorSize_) % sectorSize_; partial != 0)
        bytes_.resize(bytes_.size() + (sectorSize_ - partial), '\0');
    sectorCount_ = std::min<std::uint64_t>((bytes_.size() - sectorSize_) / sectorSize_, kMaxRegularSector);
}

void CompoundFile::ReadAllocationTable()
{
    ownedSectors_.assign(sectorCount_, 0);
    const std::uint64_t fatSectorCount = Read32(bytes_, 44);
    if (fatSectorCount > sectorCount_)
        Fail("its header claims " + std::to_string(fatSectorCount) + " sectors of allocation table, more than the file holds");

    auto addFatSector = [&](std::uint32_t sector) {
        if (sector >= sectorCount_)
            Fail("a sector of its allocation table lies outside the file");
        Claim(ownedSectors_, sector, "the allocation table");
        CheckInsideFile(SectorOffset(sector), sectorSize_, "the allocation table");
        fatSectors_.push_back(sector);
    };
    for (std::uint32_t i = 0; i < kHeaderFatEntries && fatSectors_.size() < fatSectorCount; ++i)
        addFatSector(Read32(bytes_, 76 + 4 * i));

    const std::uint32_t perDifatSector = sectorSize_ / 4 - 1;
    for (std::uint32_t difat = Read32(bytes_, 68); fatSectors_.size() < fatSectorCount;) {
        if (difat >= sectorCount_)
            Fail("its list of allocation table sectors is cut short");
        Claim(ownedSectors_, difat, "the list of allocation table sectors");
        const std::uint64_t at = SectorOffset(difat);
        CheckInsideFile(at, sectorSize_, "the list of allocation table sectors");
        for (std::uint32_t i = 0; i < perDifatSector && fatSectors_.size() < fatSectorCount; ++i)
            addFatSector(Read32(bytes_, at + 4 * i));
        difat = Read32(bytes_, at + 4 * perDifatSector);
    }

    fat_.reserve(fatSectors_.size() * (sectorSize_ / 4));
    for (std::uint32_t sector : fatSectors_)
        for (std::uint32_t i = 0; i < sectorSize_ / 4; ++i)
            fat_.push_back(Read32(bytes_, SectorOffset(sector) + 4 * i));
}

void CompoundFile::ReadDirectory()
{
    directoryChain_ = FollowChain(fat_, Read32(bytes_, 48), sectorCount_, 1, "the directory");
    for (std::uint32_t sector : directoryChain_)
        Claim(ownedSectors_, sector, "the directory");
    entryCount_ = directoryChain_.size() * (sectorSize_ / kEntrySize);
    CheckInsideFile(EntryOffset(0), kEntrySize, "the directory's root entry");
    if (static_cast<unsigned char>(bytes_[EntryOffset(0) + kTypeAt]) != kRootType)
        Fail("its directory does not begin with the root entry");
}

void CompoundFile::ReadMiniStream()
{
    const std::uint64_t root = EntryOffset(0);
    const std::uint64_t rootSize = Read32(bytes_, root + kSizeAt)
                                   | (majorVersion_ == 4 ? std::uint64_t{Read32(bytes_, root + kSizeAt + 4)} << 32 : 0);
    if (rootSize > 0) {
        miniStreamChain_ = FollowChain(fat_, Read32(bytes_, root + kStartAt), sectorCount_,
                                       CeilDiv(rootSize, sectorSize_), "the mini stream");
        for (std::uint32_t sector : miniStreamChain_)
            Claim(ownedSectors_, sector, "the mini stream");
        miniSectorCount_ = CeilDiv(rootSize, kMiniSectorSize);
    }
    const std::uint32_t miniFatStart = Read32(bytes_, 60);
    if (!IsNoChain(miniFatStart)) {
        miniFatChain_ = FollowChain(fat_, miniFatStart, sectorCount_, 0, "the mini sector table");
        for (std::uint32_t sector : miniFatChain_) {
            Claim(ownedSectors_, sector, "the mini sector table");
            CheckInsideFile(SectorOffset(sector), sectorSize_, "the mini sector table");
        }
    }
    miniFat_.reserve(miniFatChain_.size() * (sectorSize_ / 4));
    for (std::uint32_t sector : miniFatChain_)
        for (std::uint32_t i = 0; i < sectorSize_ / 4; ++i)
            miniFat_.push_back(Read32(bytes_, SectorOffset(sector) + 4 * i));
}

void CompoundFile::WalkTree()
{
    std::vector<bool> seen(entryCount_, false);
    seen[0] = true;
    struct Pending {
        std::uint32_t id;
        std::uint32_t parent;
    };
    std::vector<Pending> pending{{Read32(bytes_, EntryOffset(0) + kChildAt), 0}};
    // Names are unique within a storage, as the format requires; a stream is found by its name.
    std::set<std::pair<std::uint32_t, std::u16string>> names;
    while (!pending.empty()) {
        const Pending next = pending.back();
        pending.pop_back();
        if (next.id == kNoEntry)
            continue;
        if (next.id >= entryCount_)
            Fail("its directory tree points to entry " + std::to_string(next.id) + ", past the directory's end");
        if (seen[next.id])
            Fail("its directory tree reaches entry " + std::to_string(next.id) + " twice");
        seen[next.id] = true;

        const std::uint64_t at = EntryOffset(next.id);
        CheckInsideFile(at, kEntrySize, "directory entry " + std::to_string(next.id));
        const auto type = static_cast<unsigned char>(bytes_[at + kTypeAt]);
        if (type != kStorageType && type != kStreamType)
            Fail("its directory tree reaches entry " + std::to_string(next.id) + ", which is neither storage nor stream");
        const std::uint32_t nameLength = Read16(bytes_, at + kNameLengthAt);
        if (nameLength > 64 || nameLength % 2 != 0)
            Fail("the name of directory entry " + std::to_string(next.id) + " has an impossible length");

        CompoundFileEntry entry;
        entry.id = next.id;
        entry.parent = next.parent;
        entry.type = type == kStorageType ? EntryType::Storage : EntryType::Stream;
        for (std::uint32_t i = 0; i + 2 < nameLength; i += 2) // the length counts a closing null
            entry.name.push_back(static_cast<char16_t>(Read16(bytes_, at + i)));
        if (entry.type == EntryType::Stream)
            entry.size = Read32(bytes_, at + kSizeAt)
                         | (majorVersion_ == 4 ? std::uint64_t{Read32(bytes_, at + kSizeAt + 4)} << 32 : 0);
        std::u16string upper;
        for (char16_t c : entry.name)
            upper.push_back(UpperAscii(c));
        if (!names.emplace(next.parent, std::move(upper)).second)
            Fail("two entries of one storage have the same name (entry " + std::to_string(next.id) + ")");
        entries_.push_back(std::move(entry));

        pending.push_back({Read32(bytes_, at + kLeftAt), next.parent});
        pending.push_back({Read32(bytes_, at + kRightAt), next.parent});
        if (type == kStorageType)
            pending.push_back({Read32(bytes_, at + kChildAt), next.id});
    }
}

void CompoundFile::PlaceStreams()
{
    std::vector<std::uint8_t> ownedMiniSectors(miniSectorCount_, 0);
    const std::uint64_t miniTableReach = std::min<std::uint64_t>(miniSectorCount_, miniFat_.size());
    places_.resize(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const CompoundFileEntry& entry = entries_[i];
        if (entry.type != EntryType::Stream || entry.size == 0)
            continue;
        const std::uint32_t start = Read32(bytes_, EntryOffset(entry.id) + kStartAt);
        const std::string what = "the stream of directory entry " + std::to_string(entry.id);
        StreamPlace& place = places_[i];
        place.inMiniStream = entry.size < kMiniStreamCutoff;
        if (place.inMiniStream) {
            place.chain = FollowChain(miniFat_, start, miniTableReach, CeilDiv(entry.size, kMiniSectorSize), what);
            for (std::uint32_t miniSector : place.chain)
                Claim(ownedMiniSectors, miniSector, what);
        } else {
            place.chain = FollowChain(fat_, start, sectorCount_, CeilDiv(entry.size, sectorSize_), what);
            for (std::uint32_t sector : place.chain)
                Claim(ownedSectors_, sector, what);
        }
        const std::uint64_t piece = place.inMiniStream ? kMiniSectorSize : sectorSize_;
        for (std::uint64_t i = 0; i * piece < entry.size; ++i) {
            const std::uint32_t sector = place.chain[i];
            CheckInsideFile(place.inMiniStream ? MiniSectorOffset(sector) : SectorOffset(sector),
                            std::min<std::uint64_t>(piece, entry.size - i * piece), what);
        }
    }
}

std::vector<std::uint32_t> CompoundFile::FollowChain(const std::vector<std::uint32_t>& table, std::uint32_t start,
                                                     std::uint64_t count, std::uint64_t neededLength,
                                                     const std::string& what) const
{
    std::vector<std::uint32_t> chain;
    for (std::uint32_t sector = start; sector != kEndOfChain; sector = table[sector]) {
        if (sector >= count || sector >= table.size())
            Fail("the sector chain of " + what + " leaves the file");
        if (chain.size() >= count)
            Fail("the sector chain of " + what + " runs in a loop");
        chain.push_back(sector);
    }
    if (chain.size() < neededLength)
        Fail("the sector chain of " + what + " is shorter than its size");
    return chain;
}

void CompoundFile::Claim(std::vector<std::uint8_t>& owned, std::uint32_t sector, const std::string& what) const
{
    if (owned[sector] != 0)
        Fail("sector " + std::to_string(sector) + " of " + what + " is also used by another part of the file");
    owned[sector] = 1;
}

void CompoundFile::CheckInsideFile(std::uint64_t offset, std::uint64_t length, const std::string& what) const
{
    if (offset + length > fileSize_)
        Fail(what + " reaches past the end of the file");
}

std::uint64_t CompoundFile::SectorOffset(std::uint32_t sector) const
{
    return (std::uint64_t{sector} + 1) * sectorSize_;
}

std::uint64_t CompoundFile::MiniSectorOffset(std::uint32_t miniSector) const
{
    const std::uint64_t inMiniStream = std::uint64_t{miniSector} * kMiniSectorSize;
    return SectorOffset(miniStreamChain_[inMiniStream / sectorSize_]) + inMiniStream % sectorSize_;
}

std::uint64_t CompoundFile::EntryOffset(std::uint32_t id) const
{
    const std::uint32_t perSector = sectorSize_ / kEntrySize;
    return SectorOffset(directoryChain_[id / perSector]) + std::uint64_t{id % perSector} * kEntrySize;
}

std::optional<CompoundFileEntry> CompoundFile::FindChild(std::u16string_view name, std::uint32_t parent) const
{
    for (const CompoundFileEntry& entry : entries_)
        if (entry.parent == parent && SameName(entry.name, name))
            return entry;
    return std::nullopt;
}

std::string CompoundFile::ReadStream(const CompoundFileEntry& stream) const
{
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const CompoundFileEntry& entry) { return entry.id == stream.id; });
    if (found == entries_.end() || found->type != EntryType::Stream)
        throw std::invalid_argument("not a stream of this compound file");
    const StreamPlace& place = places_[static_cast<std::size_t>(found - entries_.begin())];
    std::string content;
    content.reserve(found->size);
    for (std::uint32_t sector : place.chain) {
        if (content.size() >= found->size)
            break;
        const std::uint64_t piece = place.inMiniStream ? kMiniSectorSize : sectorSize_;
        const std::uint64_t at = place.inMiniStream ? MiniSectorOffset(sector) : SectorOffset(sector);
        content.append(bytes_, at, std::min<std::uint64_t>(piece, found->size - content.size()));
    }
    return content;
}

std::string CompoundFile::WithStreamShortened(const CompoundFileEntry& stream, std::string_view content) const
{
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const CompoundFileEntry& entry) { return entry.id == stream.id; });
    if (found == entries_.end() || found->type != EntryType::Stream)
        throw std::invalid_argument("not a stream of this compound file");
    if (content.size() > found->size)
        throw std::invalid_argument("a stream can only be made shorter");
    const StreamPlace& place = places_[static_cast<std::size_t>(found - entries_.begin())];
    if (!content.empty() && (content.size() < kMiniStreamCutoff) != place.inMiniStream)
        throw std::invalid_argument("the shortened stream would have to move across the mini stream cutoff");

    std::string out = bytes_;
    const std::uint64_t piece = place.inMiniStream ? kMiniSectorSize : sectorSize_;
    const std::vector<std::uint32_t>& table = place.inMiniStream ? miniFat_ : fat_;
    const std::vector<std::uint32_t>& tableSectors = place.inMiniStream ? miniFatChain_ : fatSectors_;
    auto pieceOffset = [&](std::uint32_t sector) {
        return place.inMiniStream ? MiniSectorOffset(sector) : SectorOffset(sector);
    };
    auto setTableEntry = [&](std::uint32_t sector, std::uint32_t value) {
        if (table[sector] == value)
            return;
        const std::uint32_t perSector = sectorSize_ / 4;
        Write32(out, SectorOffset(tableSectors[sector / perSector]) + 4 * std::uint64_t{sector % perSector}, value);
    };

    const std::uint64_t kept = CeilDiv(content.size(), piece);
    for (std::uint64_t i = 0; i < place.chain.size(); ++i) {
        const std::uint64_t at = pieceOffset(place.chain[i]);
        const std::uint64_t from = i * piece;
        const std::uint64_t length = from < content.size() ? std::min<std::uint64_t>(piece, content.size() - from) : 0;
        if (length > 0)
            out.replace(at, length, content.substr(from, length));
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(at + length),
                  out.begin() + static_cast<std::ptrdiff_t>(at + piece), '\0');
        if (i + 1 == kept)
            setTableEntry(place.chain[i], kEndOfChain);
        else if (i >= kept)
            setTableEntry(place.chain[i], kFreeSector);
    }

    const std::uint64_t entry = EntryOffset(found->id);
    if (kept == 0)
        Write32(out, entry + kStartAt, kEndOfChain);
    Write32(out, entry + kSizeAt, static_cast<std::uint32_t>(content.size()));
    if (majorVersion_ == 4)
        Write32(out, entry + kSizeAt + 4, static_cast<std::uint32_t>(std::uint64_t{content.size()} >> 32));
    return out;
}

} // namespace quendrel::formats
