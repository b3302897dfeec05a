#include "formats/PruneStyleRecords.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <vector>

#include "formats/LittleEndian.h"
#include "formats/PruneCellStylesBin.h"
#include "formats/Utf.h"
#include "formats/XfRecords.h"

namespace quendrel::formats {

namespace {

// Record types.
constexpr std::uint16_t kBiff2Bof = 0x0009;
constexpr std::uint16_t kBiff3Bof = 0x0209;
constexpr std::uint16_t kBiff4Bof = 0x0409;
constexpr std::uint16_t kBof = 0x0809;
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kBiff2Index = 0x000B;
constexpr std::uint16_t kFilePass = 0x002F;
constexpr std::uint16_t kContinue = 0x003C;
constexpr std::uint16_t kBoundSheet = 0x0085;
constexpr std::uint16_t kExtSst = 0x00FF;
constexpr std::uint16_t kIndex = 0x020B;
constexpr std::uint16_t kStyle = 0x0293;
constexpr std::uint16_t kContinueFrt = 0x0812;
constexpr std::uint16_t kStyleExt = 0x0892;

constexpr std::uint16_t kBiff8Version = 0x0600;
constexpr std::uint16_t kBiff5Version = 0x0500;
constexpr std::uint16_t kGlobalsSubstream = 0x0005;
constexpr std::uint16_t kWorksheetSubstream = 0x0010;
constexpr std::uint16_t kBiff4WorkbookSubstream = 0x0100;
constexpr std::uint16_t kStyleBuiltInBit = 0x8000;
constexpr std::uint16_t kStyleFormatMask = 0x0FFF;
constexpr char kNormalBuiltInId = 0;
// STYLEEXT: a 12-byte future-record header, then its flags.
constexpr std::size_t kStyleExtFlagsAt = 12;
constexpr std::uint8_t kStyleExtBuiltInBit = 0x01;
// EXTSST: a 2-byte bucket size, then 8-byte entries led by a stream position.
constexpr std::size_t kExtSstEntriesAt = 2;
constexpr std::size_t kExtSstEntrySize = 8;
// INDEX: the position of DEFCOLWIDTH, then those of the row blocks, after
// three 4-byte fields in BIFF8 and after 4 + 2 + 2 bytes before it.
constexpr std::size_t kBiff8IndexPositionsAt = 12;
constexpr std::size_t kIndexPositionsAt = 8;

constexpr std::size_t kHeaderSize = 4;

// What the version decides about the records.
struct Layout {
    BiffVersion version;
    std::uint16_t bof;
    std::uint16_t index;
    std::size_t indexPositionsAt;
    bool hasStyles;     // BIFF3 and later
    bool hasExtensions; // STYLEEXT and EXTSST: BIFF8
    std::uint16_t xf;   // the XF record type, where hasStyles
};

Layout LayoutOf(BiffVersion version)
{
    const std::uint16_t xf = XfRecordType(version).value_or(0);
    switch (version) {
    case BiffVersion::Biff2:
        return {version, kBiff2Bof, kBiff2Index, kIndexPositionsAt, false, false, xf};
    case BiffVersion::Biff3:
        return {version, kBiff3Bof, kIndex, kIndexPositionsAt, true, false, xf};
    case BiffVersion::Biff4:
        return {version, kBiff4Bof, kIndex, kIndexPositionsAt, true, false, xf};
    case BiffVersion::Biff5:
        return {version, kBof, kIndex, kIndexPositionsAt, true, false, xf};
    case BiffVersion::Biff8:
        break;
    }
    return {BiffVersion::Biff8, kBof, kIndex, kBiff8IndexPositionsAt, true, true, xf};
}

struct Record {
    std::uint16_t type;
    std::size_t begin; // the header's first byte
    std::size_t body;  // the body's first byte
    std::size_t end;   // one past the body

    std::size_t BodySize() const { return end - body; }
};

void Write32(std::string& bytes, std::size_t at, std::uint32_t value) { WriteLittleEndian(bytes, at, value, 4); }

std::string At(std::size_t offset) { return " at byte " + std::to_string(offset); }

[[noreturn]] void Fail(const std::string& reason) { throw WorkbookStreamFormatError(reason); }

// The record at `pos`, its size checked against what is left.
Record ReadRecord(std::string_view stream, std::size_t pos)
{
    if (stream.size() - pos < kHeaderSize)
        Fail("the record" + At(pos) + " is cut off by the end of the stream");
    const std::size_t size = Read16(stream, pos + 2);
    if (size > stream.size() - pos - kHeaderSize)
        Fail("the record" + At(pos) + " claims " + std::to_string(size) + " bytes, but only "
             + std::to_string(stream.size() - pos - kHeaderSize) + " remain");
    return {static_cast<std::uint16_t>(Read16(stream, pos)), pos, pos + kHeaderSize, pos + kHeaderSize + size};
}

bool NextIs(std::string_view stream, std::size_t pos, std::uint16_t type)
{
    return pos < stream.size() && ReadRecord(stream, pos).type == type;
}

struct Removal {
    std::size_t begin;
    std::size_t end;
};

// What a walk over the whole stream found: the byte ranges that go, and the
// places of every field that holds a stream position.
struct StreamSurvey {
    std::vector<Removal> removals;
    std::vector<std::size_t> positionFields;
    std::vector<std::size_t> sheetPositions;
    std::vector<std::size_t> substreamStarts; // in stream order
    std::size_t keptCount = 0;
    BiffVersion version = BiffVersion::Biff8;
    std::vector<std::string> removedNames;
    std::vector<XfRecordSpan> xfRecords; // in stream order: the XF index is the position
    // The style XFs the kept and the removed STYLE records name (by 12-bit index).
    std::bitset<kStyleFormatMask + 1> namedByKept;
    std::bitset<kStyleFormatMask + 1> namedByRemoved;
    std::optional<std::size_t> normalFormat; // the style XF of the built-in style Normal
};

// A custom style's name, as far as its own record holds it: in BIFF8 a
// 16-bit count, a flags byte and 8- or 16-bit characters; before, an 8-bit
// count and 8-bit characters (taken as Windows-1252, the usual code page).
std::string CustomStyleName(std::string_view stream, const Record& style, BiffVersion version)
{
    const std::string_view body = stream.substr(style.body, style.BodySize());
    if (version == BiffVersion::Biff8) {
        if (body.size() < 5)
            return {};
        const std::size_t count = Read16(body, 2);
        const bool wide = (static_cast<unsigned char>(body[4]) & 0x01) != 0;
        const std::string_view chars = body.substr(5);
        if (!wide)
            return Utf8FromWindows1252(chars.substr(0, std::min(count, chars.size())));
        std::u16string name;
        for (std::size_t i = 0; i < count && 2 * i + 1 < chars.size(); ++i)
            name.push_back(static_cast<char16_t>(Read16(chars, 2 * i)));
        return Utf8FromUtf16(name);
    }
    if (body.size() < 3)
        return {};
    const std::size_t count = static_cast<unsigned char>(body[2]);
    return Utf8FromWindows1252(body.substr(3, std::min(count, body.size() - 3)));
}

// The first substream holds the named styles: the workbook globals from
// Excel 5.0 on, the one worksheet of an older file.
Layout CheckFirstBof(std::string_view stream, const Record& bof)
{
    const std::optional<BiffVersion> version = BiffVersionOf(stream);
    if (!version || bof.BodySize() < 4)
        Fail("it does not begin with the BOF record of a known Excel version");
    const Layout layout = LayoutOf(*version);
    const std::uint32_t substream = Read16(stream, bof.body + 2);
    if (layout.bof == kBof) {
        if (substream != kGlobalsSubstream)
            Fail("its first part is not the workbook's global part");
    } else if (substream == kBiff4WorkbookSubstream) {
        Fail("it is an Excel 4.0 workbook of several sheets, whose layout is not edited");
    } else if (substream != kWorksheetSubstream) {
        Fail("it is an " + std::string(BiffVersionName(*version)) + " chart or macro sheet, not a worksheet");
    }
    return layout;
}

// A STYLE record with its CONTINUE records and the STYLEEXT that belongs to it;
// answers where the group ends and records whether it goes.
std::size_t SurveyStyle(std::string_view stream, const Record& style, const Layout& layout, StreamSurvey& survey)
{
    if (style.BodySize() < 2)
        Fail("the style record" + At(style.begin) + " is too short");
    // Some writers give Normal as four zero bytes, without the built-in bit;
    // readers take it for Normal, and so it stays.
    const bool zeroNormal = stream.substr(style.body, style.BodySize()) == std::string_view("\0\0\0\0", 4);
    bool builtIn = zeroNormal || (Read16(stream, style.body) & kStyleBuiltInBit) != 0;
    std::size_t end = style.end;
    while (NextIs(stream, end, kContinue))
        end = ReadRecord(stream, end).end;
    if (layout.hasExtensions && NextIs(stream, end, kStyleExt)) {
        const Record extension = ReadRecord(stream, end);
        // Only a custom style's extension is read: it may mark the style built-in.
        if (!builtIn) {
            if (extension.BodySize() <= kStyleExtFlagsAt)
                Fail("the style extension" + At(extension.begin) + " is too short");
            builtIn = (static_cast<unsigned char>(stream[extension.body + kStyleExtFlagsAt]) & kStyleExtBuiltInBit) != 0;
        }
        end = extension.end;
        while (NextIs(stream, end, kContinueFrt))
            end = ReadRecord(stream, end).end;
    }
    const std::size_t xf = Read16(stream, style.body) & kStyleFormatMask;
    (builtIn ? survey.namedByKept : survey.namedByRemoved).set(xf);
    const bool normal = zeroNormal
                        || (style.BodySize() >= 3 && (Read16(stream, style.body) & kStyleBuiltInBit) != 0
                            && stream[style.body + 2] == kNormalBuiltInId);
    if (normal && !survey.normalFormat)
        survey.normalFormat = xf;
    if (builtIn) {
        ++survey.keptCount;
    } else {
        survey.removals.push_back({style.begin, end});
        survey.removedNames.push_back(CustomStyleName(stream, style, layout.version));
    }
    return end;
}

void NotePositions(StreamSurvey& survey, const Record& record, std::size_t firstAt, std::size_t step)
{
    for (std::size_t at = firstAt; at + 4 <= record.BodySize(); at += step)
        survey.positionFields.push_back(record.body + at);
}

// Walks every record of every substream; a fault anywhere refuses the stream.
// Zero bytes after the last substream are padding.
StreamSurvey SurveyStream(std::string_view stream)
{
    StreamSurvey survey;
    const Layout layout = CheckFirstBof(stream, ReadRecord(stream, 0));
    survey.version = layout.version;
    const std::size_t lastNonZero = stream.find_last_not_of('\0');
    int depth = 0;
    bool inGlobals = true;
    for (std::size_t pos = 0; pos < stream.size();) {
        if (depth == 0 && pos > lastNonZero)
            break;
        const Record record = ReadRecord(stream, pos);
        pos = record.end;
        if (depth == 0 && record.type != layout.bof)
            Fail("the record" + At(record.begin) + " lies outside every substream");
        if (record.type == layout.bof) {
            if (depth++ == 0)
                survey.substreamStarts.push_back(record.begin);
        } else if (record.type == kEof) {
            if (--depth == 0)
                inGlobals = false;
        } else if (record.type == layout.index) {
            NotePositions(survey, record, layout.indexPositionsAt, 4);
        } else if (inGlobals && depth == 1) {
            if (record.type == kFilePass)
                throw EncryptedWorkbookError("the workbook is encrypted with a password");
            if (record.type == kStyle && layout.hasStyles) {
                pos = SurveyStyle(stream, record, layout, survey);
            } else if (record.type == layout.xf && layout.hasStyles) {
                survey.xfRecords.push_back({record.body, record.BodySize()});
            } else if (record.type == kBoundSheet && layout.bof == kBof) {
                if (record.BodySize() < 4)
                    Fail("the sheet record" + At(record.begin) + " is too short");
                survey.positionFields.push_back(record.body);
                survey.sheetPositions.push_back(Read32(stream, record.body));
            } else if (record.type == kExtSst && layout.hasExtensions) {
                NotePositions(survey, record, kExtSstEntriesAt, kExtSstEntrySize);
            }
        }
    }
    if (depth != 0)
        Fail("the stream ends inside a substream");
    return survey;
}

// Maps a position in the old stream to the new one.
class PositionMap {
public:
    explicit PositionMap(const std::vector<Removal>& removals) : removals_(removals)
    {
        removedBefore_.reserve(removals.size() + 1);
        removedBefore_.push_back(0);
        for (const Removal& removal : removals)
            removedBefore_.push_back(removedBefore_.back() + (removal.end - removal.begin));
    }

    // A position inside a removed range moves to where the range was.
    std::size_t Map(std::size_t position) const
    {
        const auto after = std::lower_bound(removals_.begin(), removals_.end(), position,
                                            [](const Removal& removal, std::size_t p) { return removal.begin < p; });
        const auto count = static_cast<std::size_t>(after - removals_.begin());
        if (count == 0)
            return position;
        const Removal& last = removals_[count - 1];
        return position - (removedBefore_[count - 1] + (std::min(position, last.end) - last.begin));
    }

private:
    const std::vector<Removal>& removals_;
    std::vector<std::size_t> removedBefore_;
};

// Every sheet position must be where a substream begins; those never lie in
// the global part, so the removal cannot move one onto another record.
void CheckSheetPositions(const StreamSurvey& survey)
{
    for (std::size_t position : survey.sheetPositions)
        if (!std::binary_search(survey.substreamStarts.begin(), survey.substreamStarts.end(), position)
            || position == 0)
            Fail("the sheet list points to byte " + std::to_string(position) + ", where no sheet begins");
}

// The style XFs whose cell XFs are pinned: those of removed styles that no
// kept style names too, and with re-basing every one no kept style names.
// Empty when there are none, which spares the walk over the cell XFs.
std::vector<bool> OrphanedStyleFormats(const StreamSurvey& survey, const StyleRecordOptions& options)
{
    if (!options.rebaseOntoNormal && (survey.namedByRemoved & ~survey.namedByKept).none())
        return {};
    // A parent index has 12 bits, and 0xFFF names no parent: later XFs are none.
    const std::size_t count = std::min<std::size_t>(survey.xfRecords.size(), kStyleFormatMask);
    std::vector<bool> orphaned(count);
    bool any = false;
    for (std::size_t xf = 0; xf < count; ++xf) {
        orphaned[xf] = !survey.namedByKept[xf] && (options.rebaseOntoNormal || survey.namedByRemoved[xf]);
        any = any || orphaned[xf];
    }
    if (!any)
        return {};
    return orphaned;
}

// The stream without the removed records; every stream position moved with them.
std::string WithoutRemovals(std::string_view stream, const StreamSurvey& survey, const PositionMap& map)
{
    std::string out;
    out.reserve(stream.size());
    std::size_t copied = 0;
    for (const Removal& removal : survey.removals) {
        out.append(stream.substr(copied, removal.begin - copied));
        copied = removal.end;
    }
    out.append(stream.substr(copied));
    for (std::size_t field : survey.positionFields)
        Write32(out, map.Map(field), static_cast<std::uint32_t>(map.Map(Read32(stream, field))));
    return out;
}

} // namespace

const char* BiffVersionName(BiffVersion version)
{
    switch (version) {
    case BiffVersion::Biff2:
        return "Excel 2.1";
    case BiffVersion::Biff3:
        return "Excel 3.0";
    case BiffVersion::Biff4:
        return "Excel 4.0";
    case BiffVersion::Biff5:
        return "Excel 5.0/95";
    case BiffVersion::Biff8:
        break;
    }
    return "Excel 97-2003";
}

std::optional<BiffVersion> BiffVersionOf(std::string_view stream)
{
    if (stream.size() < kHeaderSize + 4)
        return std::nullopt;
    switch (Read16(stream, 0)) {
    case kBiff2Bof:
        return BiffVersion::Biff2;
    case kBiff3Bof:
        return BiffVersion::Biff3;
    case kBiff4Bof:
        return BiffVersion::Biff4;
    case kBof:
        if (Read16(stream, kHeaderSize) == kBiff8Version)
            return BiffVersion::Biff8;
        if (Read16(stream, kHeaderSize) == kBiff5Version)
            return BiffVersion::Biff5;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

StyleRecordPruning PruneStyleRecords(std::string_view workbookStream, const StyleRecordOptions& options)
{
    const StreamSurvey survey = SurveyStream(workbookStream);
    CheckSheetPositions(survey);
    if (!survey.removals.empty() && survey.keptCount == 0)
        throw NoBuiltInStyleError("it holds no built-in style, only " + std::to_string(survey.removals.size())
                                  + (survey.removals.size() == 1 ? " custom one" : " custom ones")
                                  + ", so it is left as it is");
    StyleRecordPruning pruned{{}, survey.removals.size(), survey.version, survey.removedNames, {}, 0};
    const std::vector<bool> orphaned = OrphanedStyleFormats(survey, options);
    if (survey.removals.empty() && orphaned.empty()) {
        pruned.bytes = std::string(workbookStream);
        return pruned;
    }
    const PositionMap map(survey.removals);
    pruned.bytes = WithoutRemovals(workbookStream, survey, map);
    if (!orphaned.empty()) {
        // The XF records lie between the removed ones, never inside; both
        // lists run in stream order, so one walk moves them all.
        std::vector<XfRecordSpan> xfs = survey.xfRecords;
        auto next = survey.removals.begin();
        std::size_t removedBefore = 0;
        for (XfRecordSpan& xf : xfs) {
            for (; next != survey.removals.end() && next->end <= xf.body; ++next)
                removedBefore += next->end - next->begin;
            xf.body -= removedBefore;
        }
        XfPinning pinned = PinCellFormats(pruned.bytes, survey.version, xfs, orphaned,
                                          options.rebaseOntoNormal ? survey.normalFormat : std::nullopt);
        pruned.pinning = std::move(pinned.pinning);
        pruned.reparentedCount = pinned.reparentedCount;
    }
    return pruned;
}

} // namespace quendrel::formats
