#include "cleaning/PruneStyleRecords.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "cleaning/PruneCellStylesBin.h"

namespace quendrel {

namespace {

// Record types.
constexpr std::uint16_t kBof = 0x0809;
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kFilePass = 0x002F;
constexpr std::uint16_t kContinue = 0x003C;
constexpr std::uint16_t kBoundSheet = 0x0085;
constexpr std::uint16_t kExtSst = 0x00FF;
constexpr std::uint16_t kIndex = 0x020B;
constexpr std::uint16_t kStyle = 0x0293;
constexpr std::uint16_t kContinueFrt = 0x0812;
constexpr std::uint16_t kStyleExt = 0x0892;

constexpr std::uint16_t kBiff8Version = 0x0600;
constexpr std::uint16_t kGlobalsSubstream = 0x0005;
constexpr std::uint16_t kStyleBuiltInBit = 0x8000;
// STYLEEXT: a 12-byte future-record header, then its flags.
constexpr std::size_t kStyleExtFlagsAt = 12;
constexpr std::uint8_t kStyleExtBuiltInBit = 0x01;
// EXTSST: a 2-byte bucket size, then 8-byte entries led by a stream position.
constexpr std::size_t kExtSstEntriesAt = 2;
constexpr std::size_t kExtSstEntrySize = 8;
// INDEX: three 4-byte fields, then the position of DEFCOLWIDTH and those of the DBCELL records.
constexpr std::size_t kIndexPositionsAt = 12;

constexpr std::size_t kHeaderSize = 4;

struct Record {
    std::uint16_t type;
    std::size_t begin; // the header's first byte
    std::size_t body;  // the body's first byte
    std::size_t end;   // one past the body

    std::size_t BodySize() const { return end - body; }
};

std::uint32_t Read16(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]))
           | static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}

std::uint32_t Read32(std::string_view bytes, std::size_t at) { return Read16(bytes, at) | Read16(bytes, at + 2) << 16; }

void Write32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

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
};

void CheckGlobalsBof(std::string_view stream, const Record& bof)
{
    if (bof.type != kBof || bof.BodySize() < 4)
        Fail("it does not begin with a BOF record");
    if (Read16(stream, bof.body) != kBiff8Version || Read16(stream, bof.body + 2) != kGlobalsSubstream)
        Fail("it is not an Excel 97-2003 (BIFF8) workbook");
}

// A STYLE record with its CONTINUE records and the STYLEEXT that belongs to it;
// answers where the group ends and records whether it goes.
std::size_t SurveyStyle(std::string_view stream, const Record& style, StreamSurvey& survey)
{
    if (style.BodySize() < 2)
        Fail("the style record" + At(style.begin) + " is too short");
    bool builtIn = (Read16(stream, style.body) & kStyleBuiltInBit) != 0;
    std::size_t end = style.end;
    while (NextIs(stream, end, kContinue))
        end = ReadRecord(stream, end).end;
    if (NextIs(stream, end, kStyleExt)) {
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
    if (builtIn)
        ++survey.keptCount;
    else
        survey.removals.push_back({style.begin, end});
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
    CheckGlobalsBof(stream, ReadRecord(stream, 0));
    const std::size_t lastNonZero = stream.find_last_not_of('\0');
    int depth = 0;
    bool inGlobals = true;
    for (std::size_t pos = 0; pos < stream.size();) {
        if (depth == 0 && pos > lastNonZero)
            break;
        const Record record = ReadRecord(stream, pos);
        pos = record.end;
        if (depth == 0 && record.type != kBof)
            Fail("the record" + At(record.begin) + " lies outside every substream");
        if (record.type == kBof) {
            if (depth++ == 0)
                survey.substreamStarts.push_back(record.begin);
        } else if (record.type == kEof) {
            if (--depth == 0)
                inGlobals = false;
        } else if (record.type == kIndex) {
            NotePositions(survey, record, kIndexPositionsAt, 4);
        } else if (inGlobals && depth == 1) {
            if (record.type == kFilePass)
                throw EncryptedWorkbookError("the workbook is encrypted with a password");
            if (record.type == kStyle) {
                pos = SurveyStyle(stream, record, survey);
            } else if (record.type == kBoundSheet) {
                if (record.BodySize() < 4)
                    Fail("the sheet record" + At(record.begin) + " is too short");
                survey.positionFields.push_back(record.body);
                survey.sheetPositions.push_back(Read32(stream, record.body));
            } else if (record.type == kExtSst) {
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

} // namespace

StyleRecordPruning PruneStyleRecords(std::string_view workbookStream)
{
    const StreamSurvey survey = SurveyStream(workbookStream);
    CheckSheetPositions(survey);
    const PositionMap map(survey.removals);
    if (survey.removals.empty())
        return {std::string(workbookStream), 0};
    if (survey.keptCount == 0)
        throw NoBuiltInStyleError("it holds no built-in style, only " + std::to_string(survey.removals.size())
                                  + (survey.removals.size() == 1 ? " custom one" : " custom ones")
                                  + ", so it is left as it is");

    std::string out;
    out.reserve(workbookStream.size());
    std::size_t copied = 0;
    for (const Removal& removal : survey.removals) {
        out.append(workbookStream.substr(copied, removal.begin - copied));
        copied = removal.end;
    }
    out.append(workbookStream.substr(copied));
    for (std::size_t field : survey.positionFields)
        Write32(out, map.Map(field), static_cast<std::uint32_t>(map.Map(Read32(workbookStream, field))));
    return {std::move(out), survey.removals.size()};
}

} // namespace quendrel
