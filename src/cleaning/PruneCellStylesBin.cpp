#include "cleaning/PruneCellStylesBin.h"

#include <cstdint>
#include <vector>

#include "app/ShowMessage.h"
#include "cleaning/PruneCellStyles.h"
#include "platform/ole/AutomationObject.h"
#include "platform/scripting/FileSystemObject.h"

namespace quendrel {

namespace {

// Record types of the style list.
constexpr uint32_t kBeginStyles = 0x026B;
constexpr uint32_t kEndStyles = 0x026C;
constexpr uint32_t kStyle = 0x0030;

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

uint32_t ReadLittleEndian(std::string_view bytes, size_t offset, size_t width)
{
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    return value;
}

void WriteLittleEndian32(std::string& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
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

// Splits the whole part into records, checking only their framing; sizes are
// compared with what is left, never used to allocate.
std::vector<Record> SplitRecords(std::string_view part)
{
    std::vector<Record> records;
    size_t pos = 0;
    while (pos < part.size()) {
        Record record{};
        record.begin = pos;
        record.type = ReadSevenBitNumber(part, pos, kMaxTypeBytes, "type", record.begin);
        const uint32_t size = ReadSevenBitNumber(part, pos, kMaxSizeBytes, "size", record.begin);
        if (size > part.size() - pos)
            throw StylePartFormatError("the record" + At(record.begin) + " claims " + std::to_string(size)
                                       + " bytes, but only " + std::to_string(part.size() - pos) + " remain");
        record.bodyBegin = pos;
        record.end = pos + size;
        records.push_back(record);
        pos = record.end;
    }
    return records;
}

struct StyleList {
    size_t beginIndex; // the list's opening record
    size_t endIndex;   // its closing record
};

StyleList FindStyleList(const std::vector<Record>& records)
{
    size_t begin = 0;
    while (begin < records.size() && records[begin].type != kBeginStyles)
        ++begin;
    if (begin == records.size())
        throw StylePartFormatError("it holds no style list");
    if (records[begin].BodySize() < kStyleCountSize)
        throw StylePartFormatError("the style list's opening record" + At(records[begin].begin)
                                   + " is too short for its count");
    size_t end = begin + 1;
    while (end < records.size() && records[end].type != kEndStyles)
        ++end;
    if (end == records.size())
        throw StylePartFormatError("the style list opened" + At(records[begin].begin) + " is not closed");
    return {begin, end};
}

// Whether a style entry is built in; throws when its body cannot hold its name.
bool IsBuiltInStyle(std::string_view part, const Record& style)
{
    if (style.BodySize() < kStyleFixedSize)
        throw StylePartFormatError("the style entry" + At(style.begin) + " is too short");
    const uint64_t nameLength = ReadLittleEndian(part, style.bodyBegin + kStyleNameLengthOffset, 4);
    if (nameLength * 2 > style.BodySize() - kStyleFixedSize)
        throw StylePartFormatError("the style entry" + At(style.begin) + " is too short for its name of "
                                   + std::to_string(nameLength) + " characters");
    const auto flags = static_cast<uint16_t>(ReadLittleEndian(part, style.bodyBegin + kStyleFlagsOffset, 2));
    return (flags & kBuiltInFlag) != 0;
}

std::string_view Bytes(std::string_view part, size_t begin, size_t end)
{
    return part.substr(begin, end - begin);
}

// The whole file, refused unread when it is larger than a style sheet may be.
std::string ReadStylePart(scripting::FileSystemObject& fileSystem, const std::string& path)
{
    auto stream = fileSystem.OpenTextFile(path);
    const uint64_t size = stream->SizeInBytes();
    if (size > kMaxStyleSheetBytes)
        throw StyleSheetTooLargeError("The style part \"" + path + "\" is " + std::to_string(size)
                                      + " bytes, more than a style part may be; it is left unchanged");
    std::string bytes = stream->ReadAll();
    stream->Close();
    return bytes;
}

// The core's refusals, told with the file they concern.
BinaryStylePruning PruneNamingThePath(std::string_view part, const std::string& path)
{
    try {
        return PruneCellStylesBinBytes(part);
    } catch (const StylePartFormatError& error) {
        throw StylePartFormatError("The style part \"" + path + "\" cannot be cleaned: " + error.what()
                                   + "; it is left unchanged");
    } catch (const NoBuiltInStyleError& error) {
        throw NoBuiltInStyleError("The style part \"" + path + "\" is not cleaned: " + error.what());
    }
}

} // namespace

BinaryStylePruning PruneCellStylesBinBytes(std::string_view part)
{
    const std::vector<Record> records = SplitRecords(part);
    const StyleList list = FindStyleList(records);

    // Decide every entry before anything is built, so a bad entry late in the
    // list refuses the whole part.
    std::vector<bool> dropped(records.size(), false);
    size_t keptCount = 0;
    size_t removedCount = 0;
    for (size_t i = list.beginIndex + 1; i < list.endIndex; ++i) {
        if (records[i].type != kStyle)
            continue;
        if (IsBuiltInStyle(part, records[i])) {
            ++keptCount;
        } else {
            dropped[i] = true;
            ++removedCount;
        }
    }
    if (removedCount == 0)
        return {std::string(part), 0};
    if (keptCount == 0)
        throw NoBuiltInStyleError("the style list holds no built-in style, only " + std::to_string(removedCount)
                                  + " custom ones, so it is left as it is");

    const Record& opening = records[list.beginIndex];
    std::string out;
    out.reserve(part.size());
    out.append(Bytes(part, 0, opening.bodyBegin));
    WriteLittleEndian32(out, static_cast<uint32_t>(keptCount));
    out.append(Bytes(part, opening.bodyBegin + kStyleCountSize, opening.end));
    for (size_t i = list.beginIndex + 1; i < list.endIndex; ++i) {
        if (!dropped[i])
            out.append(Bytes(part, records[i].begin, records[i].end));
    }
    out.append(Bytes(part, records[list.endIndex].begin, part.size()));
    return {std::move(out), removedCount};
}

bool PruneCellStylesBin(const std::string& stylesPath)
{
    auto fileSystem = ole::CreateObject<scripting::FileSystemObject>(scripting::kFileSystemObjectProgId);
    if (!fileSystem->FileExists(stylesPath))
        return false;
    if (fileSystem->GetFile(stylesPath).Name() != kStylePartFileName)
        return false;

    const BinaryStylePruning pruning = PruneNamingThePath(ReadStylePart(*fileSystem, stylesPath), stylesPath);
    if (pruning.removedCount == 0)
        return false;

    auto stream = fileSystem->CreateTextFile(stylesPath, true);
    stream->Write(pruning.bytes);
    stream->Close();
    ShowMessage(RemovedStylesMessage(pruning.removedCount));
    return true;
}

} // namespace quendrel
