#include "formats/PruneCellStylesBin.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "formats/BinaryCellFormatPinning.h"
#include "formats/LittleEndian.h"
#include "formats/Utf.h"

namespace quendrel::formats {

namespace {

// Record types of the style list.
constexpr uint32_t kBeginStyles = 0x026B;
constexpr uint32_t kEndStyles = 0x026C;
constexpr uint32_t kStyle = 0x0030;
// Record types of the format lists.
constexpr uint32_t kXf = 0x002F;
constexpr uint32_t kBeginCellXfs = 0x0269;
constexpr uint32_t kEndCellXfs = 0x026A;
constexpr uint32_t kBeginCellStyleXfs = 0x0272;
constexpr uint32_t kEndCellStyleXfs = 0x0273;

constexpr size_t kStyleCountSize = 4;
// Cell-format index 4, flags 2, built-in id 1, outline level 1, name length 4.
constexpr size_t kStyleFixedSize = 12;
constexpr size_t kStyleFlagsOffset = 4;
constexpr size_t kStyleNameLengthOffset = 8;
constexpr uint16_t kBuiltInFlag = 0x0001;

constexpr int kMaxTypeBytes = 2;
constexpr int kMaxSizeBytes = 4;

struct Record {
    uint32_t type;
    size_t begin;     // first byte of the header
    size_t bodyBegin; // first byte after the header
    size_t end;       // one past the last byte of the body

    size_t BodySize() const { return end - bodyBegin; }
};

std::string At(size_t offset)
{
    return " at byte " + std::to_string(offset);
}


// A record's type (up to two bytes) and size (up to four) are written 7 bits
// to a byte, low bits first; the high bit says that another byte follows.
uint32_t ReadSevenBitNumber(std::string_view part, size_t& pos, int maxBytes, const char* what,
                            size_t recordBegin)
{
    uint32_t value = 0;
    for (int i = 0; i < maxBytes; ++i) {
        if (pos >= part.size())
            throw StylePartFormatError("the " + std::string(what) + " of the record" + At(recordBegin)
                                       + " is cut off by the end of the part");
        const auto byte = static_cast<unsigned char>(part[pos++]);
        value |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0)
            return value;
    }
    throw StylePartFormatError("the " + std::string(what) + " of the record" + At(recordBegin) + " is longer than "
                               + std::to_string(maxBytes) + " bytes");
}

// The record at `pos`, its framing checked; its size is compared with what
// is left, never used to allocate.
Record ReadRecord(std::string_view part, size_t pos)
{
    Record record{};
    record.begin = pos;
    record.type = ReadSevenBitNumber(part, pos, kMaxTypeBytes, "type", record.begin);
    const uint32_t size = ReadSevenBitNumber(part, pos, kMaxSizeBytes, "size", record.begin);
    if (size > part.size() - pos)
        throw StylePartFormatError("the record" + At(record.begin) + " claims " + std::to_string(size)
                                   + " bytes, but only " + std::to_string(part.size() - pos) + " remain");
    record.bodyBegin = pos;
    record.end = pos + size;
    return record;
}

// Whether a style entry is built in; throws when its body cannot hold its name.
bool IsBuiltInStyle(std::string_view part, const Record& style)
{
    if (style.BodySize() < kStyleFixedSize)
        throw StylePartFormatError("the style entry" + At(style.begin) + " is too short");
    const uint64_t nameLength = Read32(part, style.bodyBegin + kStyleNameLengthOffset);
    if (nameLength * 2 > style.BodySize() - kStyleFixedSize)
        throw StylePartFormatError("the style entry" + At(style.begin) + " is too short for its name of "
                                   + std::to_string(nameLength) + " characters");
    const uint16_t flags = Read16(part, style.bodyBegin + kStyleFlagsOffset);
    return (flags & kBuiltInFlag) != 0;
}

std::string_view Bytes(std::string_view part, size_t begin, size_t end)
{
    return part.substr(begin, end - begin);
}

// The records between a list's opening and closing record, for the first
// list of its kind that is closed.
struct ListSpan {
    size_t first = 0; // the first record after the opening
    size_t end = 0;   // the closing record
    uint32_t formatCount = 0;
    bool opened = false;
    bool closed = false;

    void Track(const Record& record, uint32_t openingType, uint32_t closingType)
    {
        if (!opened && record.type == openingType) {
            opened = true;
            first = record.end;
        } else if (opened && !closed && record.type == closingType) {
            closed = true;
            end = record.begin;
        } else if (opened && !closed && record.type == kXf) {
            ++formatCount;
        }
    }
};

struct StyleListSurvey {
    Record opening;
    Record closing;
    size_t keptCount = 0;
    size_t removedCount = 0;
    std::vector<std::string> removedNames;
    // The style formats the entries name, by whether the entry stays.
    std::vector<uint32_t> keptFormats;
    std::vector<uint32_t> removedFormats;
    ListSpan styleFormats;
    ListSpan cellFormats;
};

// A style entry's name (checked to fit by IsBuiltInStyle), UTF-16 to UTF-8.
std::string StyleName(std::string_view part, const Record& style)
{
    const size_t length = Read32(part, style.bodyBegin + kStyleNameLengthOffset);
    std::u16string name;
    for (size_t i = 0; i < length; ++i)
        name.push_back(static_cast<char16_t>(Read16(part, style.bodyBegin + kStyleFixedSize + 2 * i)));
    return Utf8FromUtf16(name);
}

// Checks the framing of every record of the part and every entry of its first
// style list, and counts the entries, before anything is built: a fault
// anywhere refuses the whole part. Nothing is held per record, so a part of
// many tiny records costs no more memory than a few large ones.
StyleListSurvey SurveyStyleList(std::string_view part)
{
    StyleListSurvey survey{};
    enum class Where { BeforeList, InList, AfterList } where = Where::BeforeList;
    for (size_t pos = 0; pos < part.size();) {
        const Record record = ReadRecord(part, pos);
        pos = record.end;
        survey.styleFormats.Track(record, kBeginCellStyleXfs, kEndCellStyleXfs);
        survey.cellFormats.Track(record, kBeginCellXfs, kEndCellXfs);
        if (where == Where::BeforeList && record.type == kBeginStyles) {
            if (record.BodySize() < kStyleCountSize)
                throw StylePartFormatError("the style list's opening record" + At(record.begin)
                                           + " is too short for its count");
            survey.opening = record;
            where = Where::InList;
        } else if (where == Where::InList && record.type == kEndStyles) {
            survey.closing = record;
            where = Where::AfterList;
        } else if (where == Where::InList && record.type == kStyle) {
            const bool builtIn = IsBuiltInStyle(part, record);
            const uint32_t format = Read32(part, record.bodyBegin);
            if (builtIn) {
                ++survey.keptCount;
                survey.keptFormats.push_back(format);
            } else {
                ++survey.removedCount;
                survey.removedNames.push_back(StyleName(part, record));
                survey.removedFormats.push_back(format);
            }
        }
    }
    if (where == Where::BeforeList)
        throw StylePartFormatError("it holds no style list");
    if (where == Where::InList)
        throw StylePartFormatError("the style list opened" + At(survey.opening.begin) + " is not closed");
    return survey;
}

// The part without the list's custom entries, its count set to those kept.
std::string WithoutCustomStyles(std::string_view part, const StyleListSurvey& survey)
{
    std::string out;
    out.reserve(part.size());
    out.append(Bytes(part, 0, survey.opening.bodyBegin));
    Append32(out, survey.keptCount);
    out.append(Bytes(part, survey.opening.bodyBegin + kStyleCountSize, survey.opening.end));
    for (size_t pos = survey.opening.end; pos < survey.closing.begin;) {
        const Record record = ReadRecord(part, pos);
        pos = record.end;
        if (record.type != kStyle || IsBuiltInStyle(part, record))
            out.append(Bytes(part, record.begin, record.end));
    }
    out.append(Bytes(part, survey.closing.begin, part.size()));
    return out;
}

struct CellFormatPatches {
    std::vector<std::pair<size_t, uint16_t>> usedAttributes; // where (the input's offset), the new word
    CellFormatPinning pinning;
};

constexpr uint16_t kNoParent = 0xFFFF;

// A cell format of a removed style, and its position in its list.
struct CellFormatOfRemovedStyle {
    Record record;
    uint32_t position;
    uint16_t parent;
};

// The cell formats whose parent removed entries name and no kept entry does.
// Costs a pass over the cell formats only; nothing when no entry goes.
std::vector<CellFormatOfRemovedStyle> CellFormatsOfRemovedStyles(std::string_view part, const StyleListSurvey& survey)
{
    std::vector<CellFormatOfRemovedStyle> found;
    const uint32_t formatCount = survey.styleFormats.formatCount;
    if (survey.removedFormats.empty() || !survey.styleFormats.closed || !survey.cellFormats.closed || formatCount == 0)
        return found;
    std::vector<bool> orphaned(formatCount, false);
    for (const uint32_t format : survey.removedFormats)
        if (format < formatCount)
            orphaned[format] = true;
    for (const uint32_t format : survey.keptFormats)
        if (format < formatCount)
            orphaned[format] = false;

    uint32_t position = 0;
    for (size_t pos = survey.cellFormats.first; pos < survey.cellFormats.end;) {
        const Record record = ReadRecord(part, pos);
        pos = record.end;
        if (record.type != kXf)
            continue;
        const uint32_t index = position++;
        if (record.BodySize() < 2)
            continue;
        const uint16_t parent = Read16(part, record.bodyBegin);
        if (parent != kNoParent && parent < formatCount && orphaned[parent])
            found.push_back({record, index, parent});
    }
    return found;
}

// The records of the style formats at `positions` (ascending, distinct), read
// up to the last one wanted.
std::vector<Record> StyleFormatRecords(std::string_view part, const ListSpan& styleFormats,
                                       const std::vector<uint16_t>& positions)
{
    std::vector<Record> records;
    records.reserve(positions.size());
    uint32_t position = 0;
    for (size_t pos = styleFormats.first; pos < styleFormats.end && records.size() < positions.size();) {
        const Record record = ReadRecord(part, pos);
        pos = record.end;
        if (record.type != kXf)
            continue;
        if (position++ == positions[records.size()])
            records.push_back(record);
    }
    return records;
}

// The cell formats whose parent only removed entries name state every group
// they took from it: the words to write.
CellFormatPatches PinCellFormatsOfRemovedStyles(std::string_view part, const StyleListSurvey& survey)
{
    CellFormatPatches patches;
    const std::vector<CellFormatOfRemovedStyle> cells = CellFormatsOfRemovedStyles(part, survey);
    if (cells.empty())
        return patches;
    std::vector<uint16_t> parents;
    parents.reserve(cells.size());
    for (const CellFormatOfRemovedStyle& cell : cells)
        parents.push_back(cell.parent);
    std::sort(parents.begin(), parents.end());
    parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
    // Every parent is below the list's count of formats, so each is found.
    const std::vector<Record> parentRecords = StyleFormatRecords(part, survey.styleFormats, parents);

    for (const CellFormatOfRemovedStyle& cell : cells) {
        const size_t at = static_cast<size_t>(std::lower_bound(parents.begin(), parents.end(), cell.parent) - parents.begin());
        const Record& style = parentRecords.at(at);
        const std::optional<CellFormatPin> pin =
            PinCellFormat(Bytes(part, cell.record.bodyBegin, cell.record.end), Bytes(part, style.bodyBegin, style.end));
        if (!pin)
            throw StylePartFormatError("the cell format" + At(cell.record.begin) + " or its style format"
                                       + At(style.begin) + " is too short for its properties");
        if (pin->pinned) {
            patches.usedAttributes.emplace_back(cell.record.bodyBegin + kXfUsedAttributesOffset, pin->usedAttributes);
            ++patches.pinning.pinnedFormats;
            patches.pinning.pinnedPositions.push_back(cell.position);
        }
        if (pin->differing)
            patches.pinning.differingFormats.push_back(cell.position);
    }
    return patches;
}

} // namespace

BinaryStylePruning PruneCellStylesBinBytes(std::string_view part)
{
    const StyleListSurvey survey = SurveyStyleList(part);
    if (survey.removedCount == 0)
        return {std::string(part), 0, {}, {}};
    if (survey.keptCount == 0)
        throw NoBuiltInStyleError("the style list holds no built-in style, only " + std::to_string(survey.removedCount)
                                  + (survey.removedCount == 1 ? " custom one" : " custom ones")
                                  + ", so it is left as it is");
    CellFormatPatches patches = PinCellFormatsOfRemovedStyles(part, survey);
    const bool allBeforeTheList =
        std::all_of(patches.usedAttributes.begin(), patches.usedAttributes.end(),
                    [&](const auto& patch) { return patch.first + 2 <= survey.opening.bodyBegin; });
    std::string pruned;
    if (allBeforeTheList) {
        // Where the cell formats come first, as Excel writes them, pruning leaves their offsets.
        pruned = WithoutCustomStyles(part, survey);
        for (const auto& [at, usedAttributes] : patches.usedAttributes)
            WriteLittleEndian(pruned, at, usedAttributes, 2);
    } else {
        std::string patched(part);
        for (const auto& [at, usedAttributes] : patches.usedAttributes)
            WriteLittleEndian(patched, at, usedAttributes, 2);
        pruned = WithoutCustomStyles(patched, survey);
    }
    return {std::move(pruned), survey.removedCount, survey.removedNames, std::move(patches.pinning)};
}

} // namespace quendrel::formats
