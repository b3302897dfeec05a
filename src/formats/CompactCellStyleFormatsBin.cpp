#include "formats/CompactCellStyleFormatsBin.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "formats/BinaryCellFormatPinning.h"
#include "formats/LittleEndian.h"

namespace quendrel::formats {

namespace {

// Record types of the three lists.
constexpr std::uint32_t kXf = 0x002F;
constexpr std::uint32_t kStyle = 0x0030;
constexpr std::uint32_t kBeginCellXfs = 0x0269;
constexpr std::uint32_t kEndCellXfs = 0x026A;
constexpr std::uint32_t kBeginStyles = 0x026B;
constexpr std::uint32_t kEndStyles = 0x026C;
constexpr std::uint32_t kBeginCellStyleXfs = 0x0272;
constexpr std::uint32_t kEndCellStyleXfs = 0x0273;

constexpr std::uint32_t kNoParent = 0xFFFF;
constexpr std::size_t kParentWidth = 2;   // a cell XF's parent index
constexpr std::size_t kStyleXfWidth = 4;  // a style record's XF index
constexpr std::size_t kCountWidth = 4;    // a list's opening record's count
// A style record: XF index 4, flags 2 (bit 0: built in), built-in index 1.
constexpr std::size_t kStyleFlagsOffset = 4;
constexpr std::size_t kStyleBuiltInIndexOffset = 6;
constexpr std::uint16_t kBuiltInFlag = 0x0001;
constexpr std::uint8_t kNormalBuiltInIndex = 0;

struct Refused {
    CompactionRefusal refusal;
    std::string reason;
};

[[noreturn]] void Malformed(const std::string& what, std::size_t at)
{
    throw Refused{CompactionRefusal::Malformed, what + " at byte " + std::to_string(at)};
}

struct Record {
    std::uint32_t type = 0;
    std::size_t begin = 0;     // first byte of the header
    std::size_t bodyBegin = 0; // first byte after the header
    std::size_t end = 0;       // one past the body
};

// Type (up to two bytes) and size (up to four), 7 bits to a byte, low first.
std::uint32_t ReadSevenBit(std::string_view part, std::size_t& pos, int maxBytes, std::size_t recordBegin)
{
    std::uint32_t value = 0;
    for (int i = 0; i < maxBytes; ++i) {
        if (pos >= part.size())
            Malformed("a record header cut off by the end of the part", recordBegin);
        const auto byte = static_cast<unsigned char>(part[pos++]);
        value |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0)
            return value;
    }
    Malformed("a record header longer than the format allows", recordBegin);
}

Record ReadRecord(std::string_view part, std::size_t pos)
{
    Record record;
    record.begin = pos;
    record.type = ReadSevenBit(part, pos, 2, record.begin);
    const std::uint32_t size = ReadSevenBit(part, pos, 4, record.begin);
    if (size > part.size() - pos)
        Malformed("a record longer than the rest of the part", record.begin);
    record.bodyBegin = pos;
    record.end = pos + size;
    return record;
}

// A reference field: where it is, how wide, and the position it names.
struct Reference {
    std::size_t at = 0;
    std::size_t width = 0;
    std::uint32_t position = 0;
};

// A cell format with a parent: its record and its position in its list.
struct CellFormat {
    Record record;
    std::uint32_t position = 0;
};

struct Lists {
    std::optional<Record> formatsOpening;
    std::vector<Record> formats;             // the style formats, in order
    std::vector<Reference> cellFormatParents; // without the formats of no parent
    std::vector<CellFormat> cellFormats;      // the same cell formats, side by side
    std::vector<Reference> styleFormats;
    std::optional<std::uint32_t> normalFormat; // the style format of the built-in style Normal
};

bool IsNormal(std::string_view part, const Record& style)
{
    if (style.end - style.bodyBegin <= kStyleBuiltInIndexOffset)
        return false;
    return (Read16(part, style.bodyBegin + kStyleFlagsOffset) & kBuiltInFlag) != 0
           && static_cast<std::uint8_t>(part[style.bodyBegin + kStyleBuiltInIndexOffset]) == kNormalBuiltInIndex;
}

Reference ReadReference(std::string_view part, const Record& record, std::size_t width, const char* what)
{
    if (record.end - record.bodyBegin < width)
        Malformed(std::string(what) + " too short for its format index", record.begin);
    return {record.bodyBegin, width, static_cast<std::uint32_t>(ReadLittleEndian(part, record.bodyBegin, width))};
}

Lists ReadLists(std::string_view part)
{
    Lists lists;
    enum class Where { Outside, Formats, CellFormats, Styles } where = Where::Outside;
    bool cellFormatsSeen = false;
    bool stylesSeen = false;
    std::size_t openedAt = 0;
    const auto open = [&](Where list, bool& seen, const Record& record, const char* name) {
        if (where != Where::Outside)
            Malformed(std::string("a ") + name + " list inside another list", record.begin);
        if (seen)
            Malformed(std::string("a second ") + name + " list", record.begin);
        seen = true;
        where = list;
        openedAt = record.begin;
    };
    bool formatsSeen = false;
    std::uint32_t cellFormatCount = 0;
    for (std::size_t pos = 0; pos < part.size();) {
        const Record record = ReadRecord(part, pos);
        pos = record.end;
        switch (record.type) {
        case kBeginCellStyleXfs:
            open(Where::Formats, formatsSeen, record, "cell-style format");
            if (record.end - record.bodyBegin < kCountWidth)
                Malformed("a cell-style format list's opening too short for its count", record.begin);
            lists.formatsOpening = record;
            continue;
        case kBeginCellXfs:
            open(Where::CellFormats, cellFormatsSeen, record, "cell format");
            continue;
        case kBeginStyles:
            open(Where::Styles, stylesSeen, record, "style");
            continue;
        case kEndCellStyleXfs:
        case kEndCellXfs:
        case kEndStyles:
            if ((record.type == kEndCellStyleXfs) != (where == Where::Formats)
                || (record.type == kEndCellXfs) != (where == Where::CellFormats)
                || (record.type == kEndStyles) != (where == Where::Styles))
                Malformed("a list's closing record without its opening", record.begin);
            where = Where::Outside;
            continue;
        default:
            break;
        }
        if (where == Where::Formats) {
            // Anything else here would leave the positions in doubt.
            if (record.type != kXf)
                Malformed("a record other than a format in the cell-style format list", record.begin);
            lists.formats.push_back(record);
        } else if (where == Where::CellFormats && record.type == kXf) {
            const Reference parent = ReadReference(part, record, kParentWidth, "a cell format");
            const std::uint32_t position = cellFormatCount++;
            if (parent.position != kNoParent) {
                lists.cellFormatParents.push_back(parent);
                lists.cellFormats.push_back({record, position});
            }
        } else if (where == Where::Styles && record.type == kStyle) {
            lists.styleFormats.push_back(ReadReference(part, record, kStyleXfWidth, "a style record"));
            if (!lists.normalFormat && IsNormal(part, record))
                lists.normalFormat = lists.styleFormats.back().position;
        }
    }
    if (where != Where::Outside)
        Malformed("a list that is not closed", openedAt);
    return lists;
}

void CheckReferences(const Lists& lists)
{
    const std::size_t formatCount = lists.formats.size();
    const auto check = [&](const std::vector<Reference>& references, const char* what) {
        for (const Reference& reference : references)
            if (reference.position >= formatCount)
                throw Refused{CompactionRefusal::DanglingReference,
                              std::string(what) + " at byte " + std::to_string(reference.at)
                                  + " refers to cell-style format " + std::to_string(reference.position)
                                  + ", but the list holds " + std::to_string(formatCount)};
    };
    check(lists.cellFormatParents, "the cell format");
    check(lists.styleFormats, "the style record");
}

CellStyleFormatCompaction Unchanged(std::string_view part, CellFormatPinning pinning = {})
{
    return {{}, part.size(), 0, CompactionRefusal::None, {}, 0, std::move(pinning)};
}

std::string_view Body(std::string_view part, const Record& record)
{
    return part.substr(record.bodyBegin, record.end - record.bodyBegin);
}

// A cell format's new parent, and the used-attribute words to write.
struct Rebasing {
    std::vector<Reference> cellFormatParents; // the positions after re-basing
    std::vector<std::pair<std::size_t, std::uint16_t>> usedAttributes; // where, the new word
    CellFormatPinning pinning;
    std::size_t reparentedCount = 0;
};

// Every cell format whose parent no style names states the groups it takes
// from that parent, then takes Normal's style format as its parent, so that
// every cell has a named parent and still looks as before.
Rebasing Rebased(std::string_view part, const Lists& lists)
{
    Rebasing rebasing;
    rebasing.cellFormatParents = lists.cellFormatParents;
    std::vector<bool> named(lists.formats.size(), false);
    for (const Reference& style : lists.styleFormats)
        named[style.position] = true;
    for (std::size_t i = 0; i < rebasing.cellFormatParents.size(); ++i) {
        Reference& parent = rebasing.cellFormatParents[i];
        if (named[parent.position])
            continue;
        const CellFormat& cell = lists.cellFormats[i];
        const Record& style = lists.formats[parent.position];
        const std::optional<CellFormatPin> pin = PinCellFormat(Body(part, cell.record), Body(part, style));
        if (!pin)
            Malformed("a cell format or its style format too short for its properties", cell.record.begin);
        if (pin->pinned) {
            rebasing.usedAttributes.emplace_back(cell.record.bodyBegin + kXfUsedAttributesOffset, pin->usedAttributes);
            ++rebasing.pinning.pinnedFormats;
            rebasing.pinning.pinnedPositions.push_back(cell.position);
        }
        if (pin->differing)
            rebasing.pinning.differingFormats.push_back(cell.position);
        if (lists.normalFormat) {
            parent.position = *lists.normalFormat;
            ++rebasing.reparentedCount;
        }
    }
    return rebasing;
}

CellStyleFormatCompaction Compacted(std::string_view part)
{
    const Lists lists = ReadLists(part);
    CheckReferences(lists);
    const std::size_t formatCount = lists.formats.size();
    if (formatCount == 0)
        return Unchanged(part);
    Rebasing rebasing = Rebased(part, lists);
    const std::vector<Reference>& cellFormatParents = rebasing.cellFormatParents;
    std::vector<bool> used(formatCount, false);
    used[0] = true; // readers fall back to the first
    for (const auto* references : {&cellFormatParents, &lists.styleFormats})
        for (const Reference& reference : *references)
            used[reference.position] = true;
    std::vector<std::uint32_t> newPosition(formatCount, 0);
    std::uint32_t keptCount = 0;
    for (std::size_t i = 0; i < formatCount; ++i)
        if (used[i])
            newPosition[i] = keptCount++;
    if (keptCount == formatCount && rebasing.reparentedCount == 0 && rebasing.usedAttributes.empty())
        return Unchanged(part, std::move(rebasing.pinning));

    // Patched in place first (the offsets are the input's), then the
    // unused formats left out.
    std::string patched(part);
    WriteLittleEndian(patched, lists.formatsOpening->bodyBegin, keptCount, kCountWidth);
    for (const auto* references : {&cellFormatParents, &lists.styleFormats})
        for (const Reference& reference : *references)
            WriteLittleEndian(patched, reference.at, newPosition[reference.position], reference.width);
    for (const auto& [at, usedAttributes] : rebasing.usedAttributes)
        WriteLittleEndian(patched, at, usedAttributes, 2);
    std::string out;
    out.reserve(part.size());
    std::size_t copied = 0;
    for (std::size_t i = 0; i < formatCount; ++i) {
        if (used[i])
            continue;
        out.append(patched, copied, lists.formats[i].begin - copied);
        copied = lists.formats[i].end;
    }
    out.append(patched, copied, std::string::npos);
    const std::size_t size = out.size();
    return {std::move(out), size, formatCount - keptCount, CompactionRefusal::None, {},
            rebasing.reparentedCount, std::move(rebasing.pinning)};
}

} // namespace

CellStyleFormatCompaction CompactCellStyleFormatsBinBytes(std::string_view part)
{
    try {
        return Compacted(part);
    } catch (const Refused& refused) {
        return {{}, part.size(), 0, refused.refusal, refused.reason, 0, {}};
    }
}

} // namespace quendrel::formats
