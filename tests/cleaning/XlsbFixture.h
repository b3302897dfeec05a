#pragma once

// Builds a small, real binary workbook (.xlsb) in the test itself: the record
// parts written by hand after the published binary workbook format, zipped
// with libzip. LibreOffice reads such a workbook but cannot write one.

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/ZipArchive.h"

namespace quendrel::testing::xlsb {

// Record types used by the fixture.
namespace record {
inline constexpr uint32_t kRowHeader = 0x0000;
inline constexpr uint32_t kCellRk = 0x0002;
inline constexpr uint32_t kCellReal = 0x0005;
inline constexpr uint32_t kCellString = 0x0006;
inline constexpr uint32_t kCellSharedString = 0x0007;
inline constexpr uint32_t kSharedStringItem = 0x0013;
inline constexpr uint32_t kFutureBegin = 0x0023;
inline constexpr uint32_t kFont = 0x002B;
inline constexpr uint32_t kFill = 0x002D;
inline constexpr uint32_t kBorder = 0x002E;
inline constexpr uint32_t kXf = 0x002F;
inline constexpr uint32_t kStyle = 0x0030;
inline constexpr uint32_t kBeginSheet = 0x0081;
inline constexpr uint32_t kEndSheet = 0x0082;
inline constexpr uint32_t kBeginBook = 0x0083;
inline constexpr uint32_t kEndBook = 0x0084;
inline constexpr uint32_t kBeginSheetList = 0x008F;
inline constexpr uint32_t kEndSheetList = 0x0090;
inline constexpr uint32_t kBeginSheetData = 0x0091;
inline constexpr uint32_t kEndSheetData = 0x0092;
inline constexpr uint32_t kSheetDimension = 0x0094;
inline constexpr uint32_t kSheetEntry = 0x009C;
inline constexpr uint32_t kBeginSharedStrings = 0x009F;
inline constexpr uint32_t kEndSharedStrings = 0x00A0;
inline constexpr uint32_t kBeginStyleSheet = 0x0116;
inline constexpr uint32_t kEndStyleSheet = 0x0117;
inline constexpr uint32_t kBeginFills = 0x025B;
inline constexpr uint32_t kEndFills = 0x025C;
inline constexpr uint32_t kBeginFonts = 0x0263;
inline constexpr uint32_t kEndFonts = 0x0264;
inline constexpr uint32_t kBeginBorders = 0x0265;
inline constexpr uint32_t kEndBorders = 0x0266;
inline constexpr uint32_t kBeginCellXfs = 0x0269;
inline constexpr uint32_t kEndCellXfs = 0x026A;
inline constexpr uint32_t kBeginStyles = 0x026B;
inline constexpr uint32_t kEndStyles = 0x026C;
inline constexpr uint32_t kBeginCellStyleXfs = 0x0272;
inline constexpr uint32_t kEndCellStyleXfs = 0x0273;
} // namespace record

// --- Little-endian pieces -------------------------------------------------

inline std::string U8(uint32_t value)
{
    return std::string(1, static_cast<char>(value & 0xFF));
}

inline std::string U16(uint32_t value)
{
    return U8(value) + U8(value >> 8);
}

inline std::string U32(uint32_t value)
{
    return U16(value) + U16(value >> 16);
}

inline std::string F64(double value)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return U32(static_cast<uint32_t>(bits)) + U32(static_cast<uint32_t>(bits >> 32));
}

// A character count of 4 bytes, then the characters in UTF-16LE.
inline std::string WideString(std::u16string_view text)
{
    std::string out = U32(static_cast<uint32_t>(text.size()));
    for (char16_t c : text)
        out += U16(c);
    return out;
}

// --- Records --------------------------------------------------------------

// 7 bits to a byte, low bits first, the high bit set on every byte but the
// last. `minBytes` pads with continuation bytes (a longer encoding that
// readers must accept).
inline std::string SevenBit(uint32_t value, int minBytes = 1)
{
    std::string out;
    int written = 0;
    do {
        auto byte = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
        ++written;
        if (value != 0 || written < minBytes)
            byte |= 0x80;
        out.push_back(static_cast<char>(byte));
    } while (value != 0 || written < minBytes);
    return out;
}

inline std::string Record(uint32_t type, std::string_view body = {}, int minSizeBytes = 1)
{
    return SevenBit(type) + SevenBit(static_cast<uint32_t>(body.size()), minSizeBytes) + std::string(body);
}

// A colour given by red, green and blue (type 2, valid), opaque.
inline std::string RgbColour(uint8_t red, uint8_t green, uint8_t blue)
{
    return U8(0x05) + U8(0) + U16(0) + U8(red) + U8(green) + U8(blue) + U8(0xFF);
}

// An indexed colour (type 1, valid): 64 is the system's foreground, 65 its background.
inline std::string IndexedColour(uint8_t index)
{
    return U8(0x03) + U8(index) + U16(0) + U32(0);
}

inline std::string AutomaticColour()
{
    return U8(0x01) + U8(0) + U16(0) + U32(0);
}

// --- The style part -------------------------------------------------------

struct StyleEntry {
    std::u16string name;
    uint32_t styleXf = 0;
    bool builtIn = false;
    uint8_t builtInId = 0;
    uint16_t moreFlags = 0; // 0x0002 hidden, 0x0004 a built-in style the user changed
};

inline std::string StyleRecord(const StyleEntry& entry, int minSizeBytes = 1)
{
    const uint16_t flags = static_cast<uint16_t>((entry.builtIn ? 0x0001 : 0) | entry.moreFlags);
    const uint8_t outlineLevel = 0xFF; // not a row or column outline style
    return Record(record::kStyle,
                  U32(entry.styleXf) + U16(flags) + U8(entry.builtIn ? entry.builtInId : 0) + U8(outlineLevel)
                      + WideString(entry.name),
                  minSizeBytes);
}

inline std::string StyleListBegin(uint32_t count)
{
    return Record(record::kBeginStyles, U32(count));
}

inline std::string StyleListEnd()
{
    return Record(record::kEndStyles);
}

inline std::string StyleList(const std::vector<StyleEntry>& entries)
{
    std::string out = StyleListBegin(static_cast<uint32_t>(entries.size()));
    for (const StyleEntry& entry : entries)
        out += StyleRecord(entry);
    return out + StyleListEnd();
}

inline std::string FontRecord(std::u16string_view name, uint16_t heightTwips)
{
    const uint16_t weightNormal = 400;
    const uint8_t familySwiss = 2;
    return Record(record::kFont, U16(heightTwips) + U16(0) + U16(weightNormal) + U16(0) /* no super/subscript */
                                     + U8(0) /* no underline */ + U8(familySwiss) + U8(0) /* charset */ + U8(0)
                                     + RgbColour(0, 0, 0) + U8(0) /* no font scheme */ + WideString(name));
}

inline std::string FillRecord(uint32_t pattern)
{
    std::string body = U32(pattern) + IndexedColour(64) + IndexedColour(65) + U32(0) /* not a gradient */;
    for (int i = 0; i < 5; ++i)
        body += F64(0.0); // gradient angle and extents, unused
    return Record(record::kFill, body + U32(0) /* no gradient stops */);
}

inline std::string BorderRecord()
{
    std::string body = U8(0); // no diagonals
    for (int side = 0; side < 5; ++side)
        body += U16(0) + AutomaticColour(); // top, bottom, left, right, diagonal: no line
    return Record(record::kBorder, body);
}

// The used-attribute bits of a cell format (set: it states the group) and of
// a style format (set: the style leaves the group out).
namespace used {
inline constexpr uint16_t kNumberFormat = 0x01;
inline constexpr uint16_t kFont = 0x02;
inline constexpr uint16_t kAlignment = 0x04;
inline constexpr uint16_t kBorder = 0x08;
inline constexpr uint16_t kFill = 0x10;
inline constexpr uint16_t kProtection = 0x20;
inline constexpr uint16_t kAll = 0x3F;
} // namespace used

// A cell format; `parent` 0xFFFF for the formats of the named styles.
inline std::string XfRecord(uint16_t parent, uint16_t font, uint16_t fill, uint16_t usedAttributes = 0)
{
    const uint16_t alignBottomLocked = 0x1010;
    return Record(record::kXf, U16(parent) + U16(0) /* General */ + U16(font) + U16(fill) + U16(0) /* border */
                                   + U8(0) /* rotation */ + U8(0) /* indent */ + U16(alignBottomLocked)
                                   + U16(usedAttributes));
}

// Every field of a format, for cases that vary one of them.
struct XfFields {
    uint16_t parent = 0xFFFF;
    uint16_t numberFormat = 0;
    uint16_t font = 0;
    uint16_t fill = 0;
    uint16_t border = 0;
    uint8_t rotation = 0;
    uint8_t indent = 0;
    uint16_t alignmentAndProtection = 0x1010; // bottom-aligned, locked
    uint16_t usedAttributes = 0;
};

inline std::string XfRecord(const XfFields& xf)
{
    return Record(record::kXf, U16(xf.parent) + U16(xf.numberFormat) + U16(xf.font) + U16(xf.fill) + U16(xf.border)
                                   + U8(xf.rotation) + U8(xf.indent) + U16(xf.alignmentAndProtection)
                                   + U16(xf.usedAttributes));
}

// Normal (built in), three custom styles and a changed built-in one, each with
// its own style format.
inline std::vector<StyleEntry> SampleStyles()
{
    return {
        {u"Normal", 0, true, 0},
        {u"Budget", 1, false},
        {u"Good", 2, true, 26, 0x0004},
        {u"Title 3", 3, false},
        {u"Ngân sách", 4, false},
    };
}

inline constexpr uint16_t kSampleStyleXfCount = 5;

// The used-attribute words of the three cell formats of StylesPart.
using CellXfAttributes = std::array<uint16_t, 3>;

// The whole styles.bin: fonts, fills, borders, style formats, cell formats,
// then the style list.
inline std::string StylesPart(const std::vector<StyleEntry>& styles, uint16_t styleXfCount = kSampleStyleXfCount,
                              CellXfAttributes cellXfAttributes = {})
{
    using namespace record;
    std::string out = Record(kBeginStyleSheet);
    out += Record(kBeginFonts, U32(2)) + FontRecord(u"Calibri", 220) + FontRecord(u"Cambria", 360) + Record(kEndFonts);
    out += Record(kBeginFills, U32(2)) + FillRecord(0) + FillRecord(17 /* gray 12.5% */) + Record(kEndFills);
    out += Record(kBeginBorders, U32(1)) + BorderRecord() + Record(kEndBorders);
    out += Record(kBeginCellStyleXfs, U32(styleXfCount));
    for (uint16_t i = 0; i < styleXfCount; ++i)
        out += XfRecord(0xFFFF, i == 3 ? 1 : 0, 0);
    out += Record(kEndCellStyleXfs);
    // Cell formats 0, 1 and 2 follow Normal, Budget and Good.
    out += Record(kBeginCellXfs, U32(3)) + XfRecord(0, 0, 0, cellXfAttributes[0])
           + XfRecord(1, 0, 0, cellXfAttributes[1]) + XfRecord(2, 0, 0, cellXfAttributes[2]) + Record(kEndCellXfs);
    out += StyleList(styles);
    return out + Record(kEndStyleSheet);
}

// A style part of the given style formats, cell formats and style list, with
// nothing else.
inline std::string StylesPartOf(const std::vector<XfFields>& styleFormats, const std::vector<XfFields>& cellFormats,
                                const std::vector<StyleEntry>& styles)
{
    using namespace record;
    std::string out = Record(kBeginStyleSheet) + Record(kBeginCellStyleXfs, U32(static_cast<uint32_t>(styleFormats.size())));
    for (const XfFields& xf : styleFormats)
        out += XfRecord(xf);
    out += Record(kEndCellStyleXfs) + Record(kBeginCellXfs, U32(static_cast<uint32_t>(cellFormats.size())));
    for (const XfFields& xf : cellFormats)
        out += XfRecord(xf);
    return out + Record(kEndCellXfs) + StyleList(styles) + Record(kEndStyleSheet);
}

// The sample as pruning leaves it: the built-in entries only, and the cell
// format that followed Budget stating the six groups it took from it.
inline std::string PrunedSampleStylesPart()
{
    std::vector<StyleEntry> builtIn;
    for (const StyleEntry& style : SampleStyles())
        if (style.builtIn)
            builtIn.push_back(style);
    return StylesPart(builtIn, kSampleStyleXfCount, {0, used::kAll, 0});
}

// --- The other parts ------------------------------------------------------

// Column, then the cell format in the low 24 bits.
inline std::string CellHeader(uint32_t column, uint32_t cellXf)
{
    return U32(column) + U32(cellXf & 0xFFFFFF);
}

inline std::string RowRecord(uint32_t row, uint32_t firstColumn, uint32_t lastColumn)
{
    const uint16_t defaultHeight = 300;
    return Record(record::kRowHeader, U32(row) + U32(0) + U16(defaultHeight) + U16(0) + U8(0) + U32(1)
                                          + U32(firstColumn) + U32(lastColumn));
}

// A1 42, B1 "Hello" (shared), A2 3.5 in the style Budget, B2 "inline text",
// A3 7 as an RK number.
inline std::string SheetPart()
{
    using namespace record;
    std::string out = Record(kBeginSheet);
    out += Record(kSheetDimension, U32(0) + U32(2) + U32(0) + U32(1));
    out += Record(kBeginSheetData);
    out += RowRecord(0, 0, 1);
    out += Record(kCellReal, CellHeader(0, 0) + F64(42.0));
    out += Record(kCellSharedString, CellHeader(1, 0) + U32(0));
    out += RowRecord(1, 0, 1);
    out += Record(kCellReal, CellHeader(0, 1) + F64(3.5));
    out += Record(kCellString, CellHeader(1, 2) + WideString(u"inline text"));
    out += RowRecord(2, 0, 0);
    const uint32_t rkSevenAsInteger = (7u << 2) | 0x2;
    out += Record(kCellRk, CellHeader(0, 0) + U32(rkSevenAsInteger));
    out += Record(kEndSheetData);
    return out + Record(kEndSheet);
}

inline std::string SharedStringsPart()
{
    using namespace record;
    return Record(kBeginSharedStrings, U32(1) + U32(1)) + Record(kSharedStringItem, U8(0) + WideString(u"Hello"))
           + Record(kEndSharedStrings);
}

inline std::string WorkbookPart()
{
    using namespace record;
    const uint32_t visible = 0;
    const uint32_t sheetId = 1;
    return Record(kBeginBook) + Record(kBeginSheetList)
           + Record(kSheetEntry, U32(visible) + U32(sheetId) + WideString(u"rId1") + WideString(u"Sheet1"))
           + Record(kEndSheetList) + Record(kEndBook);
}

inline constexpr const char* kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\r\n"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="bin" ContentType="application/vnd.ms-excel.sheet.binary.macroEnabled.main"/>)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/xl/workbook.bin" ContentType="application/vnd.ms-excel.sheet.binary.macroEnabled.main"/>)"
    R"(<Override PartName="/xl/worksheets/sheet1.bin" ContentType="application/vnd.ms-excel.worksheet"/>)"
    R"(<Override PartName="/xl/styles.bin" ContentType="application/vnd.ms-excel.styles"/>)"
    R"(<Override PartName="/xl/sharedStrings.bin" ContentType="application/vnd.ms-excel.sharedStrings"/>)"
    R"(</Types>)";

inline constexpr const char* kPackageRelationships =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\r\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.bin"/>)"
    R"(</Relationships>)";

inline constexpr const char* kWorkbookRelationships =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\r\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.bin"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.bin"/>)"
    R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.bin"/>)"
    R"(</Relationships>)";

inline constexpr const char* kStylesEntry = "xl/styles.bin";

// Entry name -> bytes, in the order they are zipped (testing::WriteZip).
using Parts = ZipEntries;

inline Parts WorkbookParts(std::string stylesPart = StylesPart(SampleStyles()))
{
    return {
        {"[Content_Types].xml", kContentTypes},
        {"_rels/.rels", kPackageRelationships},
        {"xl/workbook.bin", WorkbookPart()},
        {"xl/_rels/workbook.bin.rels", kWorkbookRelationships},
        {"xl/worksheets/sheet1.bin", SheetPart()},
        {kStylesEntry, std::move(stylesPart)},
        {"xl/sharedStrings.bin", SharedStringsPart()},
    };
}

} // namespace quendrel::testing::xlsb
