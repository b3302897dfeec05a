#pragma once

// Builds a small, real Excel 97-2003 workbook (.xls) in the test itself: the
// BIFF8 records of its Workbook stream written by hand after the published
// format, with every stream position (sheet, string table, row blocks)
// computed as the stream is laid out, inside a compound file with macro and
// summary streams beside it. Older versions likewise: an Excel 5.0/95 Book
// stream (BIFF5), and the plain record files of Excel 2, 3 and 4.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "support/CompoundFileBuilder.h"

namespace quendrel::testing::xls {

namespace record {
inline constexpr uint16_t kEof = 0x000A;
inline constexpr uint16_t kExternSheet = 0x0017;
inline constexpr uint16_t kName = 0x0018;
inline constexpr uint16_t kDateMode = 0x0022;
inline constexpr uint16_t kFilePass = 0x002F;
inline constexpr uint16_t kFont = 0x0031;
inline constexpr uint16_t kContinue = 0x003C;
inline constexpr uint16_t kWindow1 = 0x003D;
inline constexpr uint16_t kCodePage = 0x0042;
inline constexpr uint16_t kDefColWidth = 0x0055;
inline constexpr uint16_t kColInfo = 0x007D;
inline constexpr uint16_t kBoundSheet = 0x0085;
inline constexpr uint16_t kDbCell = 0x00D7;
inline constexpr uint16_t kXf = 0x00E0;
inline constexpr uint16_t kMergedCells = 0x00E5;
inline constexpr uint16_t kSst = 0x00FC;
inline constexpr uint16_t kLabelSst = 0x00FD;
inline constexpr uint16_t kExtSst = 0x00FF;
inline constexpr uint16_t kSupBook = 0x01AE;
inline constexpr uint16_t kDimensions = 0x0200;
inline constexpr uint16_t kNumber = 0x0203;
inline constexpr uint16_t kFormula = 0x0006;
inline constexpr uint16_t kRow = 0x0208;
inline constexpr uint16_t kIndex = 0x020B;
inline constexpr uint16_t kWindow2 = 0x023E;
inline constexpr uint16_t kStyle = 0x0293;
inline constexpr uint16_t kFormat = 0x041E;
inline constexpr uint16_t kBof = 0x0809;
inline constexpr uint16_t kContinueFrt = 0x0812;
inline constexpr uint16_t kStyleExt = 0x0892;
} // namespace record

inline std::string U8(uint32_t value) { return std::string(1, static_cast<char>(value & 0xFF)); }
inline std::string U16(uint32_t value) { return U8(value) + U8(value >> 8); }
inline std::string U32(uint32_t value) { return U16(value) + U16(value >> 16); }
inline std::string F64(double value)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return U32(static_cast<uint32_t>(bits)) + U32(static_cast<uint32_t>(bits >> 32));
}

inline std::string Record(uint16_t type, const std::string& body) { return U16(type) + U16(static_cast<uint32_t>(body.size())) + body; }

// Text as the format's strings hold it, one byte a character.
inline std::string ShortString(const std::string& text) { return U8(static_cast<uint32_t>(text.size())) + U8(0) + text; }
inline std::string LongString(const std::string& text) { return U16(static_cast<uint32_t>(text.size())) + U8(0) + text; }
inline std::string WideString(const std::string& text)
{
    std::string out = U16(static_cast<uint32_t>(text.size()));
    for (char c : text)
        out += U16(static_cast<unsigned char>(c));
    return out;
}

// --- Named cell styles ----------------------------------------------------

inline std::string BuiltInStyle(uint16_t xf, uint8_t builtInId, uint8_t level = 0xFF)
{
    return Record(record::kStyle, U16(0x8000u | xf) + U8(builtInId) + U8(level));
}

inline std::string CustomStyle(uint16_t xf, const std::string& name)
{
    return Record(record::kStyle, U16(xf) + LongString(name));
}

// The extension Excel 2007 and later write after a STYLE record.
inline std::string StyleExtension(bool builtIn, const std::string& name, uint8_t builtInId = 0)
{
    const std::string frtHeader = U16(record::kStyleExt) + U16(0) + std::string(8, '\0');
    const uint8_t flags = builtIn ? 0x01 : 0x04; // fBuiltIn, or fCustom
    return Record(record::kStyleExt, frtHeader + U8(flags) + U8(builtIn ? 1 : 0) + U8(builtIn ? builtInId : 0)
                                         + U8(0xFF) + WideString(name) + U16(0) + U16(0));
}

inline std::string Continue(const std::string& body) { return Record(record::kContinue, body); }
inline std::string ContinueFrt(const std::string& body)
{
    return Record(record::kContinueFrt, U16(record::kContinueFrt) + U16(0) + std::string(8, '\0') + body);
}

// One XF record's fields in terms every version (3, 4, 5 for Excel 5.0/95,
// 8 for Excel 97-2003) can hold, for tables that run over all of them.
struct XfFields {
    uint16_t font = 0;
    uint16_t format = 0;
    bool style = false;
    uint16_t parent = 0xFFF; // a cell format's style format; 0xFFF for a style format
    uint8_t used = 0;        // the used-attribute bits, number format 0x04 to protection 0x80
    uint8_t alignment = 0;   // the horizontal alignment, 0 to 7
    uint8_t leftLine = 0;    // the left border's line style, 0 to 7
    uint8_t pattern = 0;     // the fill pattern, 0 to 18
    uint8_t protection = 1;  // locked 0x01, formula hidden 0x02
};

inline XfFields StyleXf(uint16_t font, uint16_t format, uint8_t used = 0)
{
    XfFields xf;
    xf.font = font;
    xf.format = format;
    xf.style = true;
    xf.used = used;
    return xf;
}

inline XfFields CellXf(uint16_t parent, uint16_t font, uint16_t format, uint8_t used = 0)
{
    XfFields xf;
    xf.font = font;
    xf.format = format;
    xf.parent = parent;
    xf.used = used;
    return xf;
}

// The XF record of `biff` (3, 4, 5 or 8) with those fields; every other bit
// as Excel writes it (bottom vertical alignment, automatic colours).
inline std::string XfRecord(int biff, const XfFields& xf)
{
    const uint32_t typeAndProtection = xf.protection | (xf.style ? 0x04u : 0u);
    const uint32_t typeAndParent = typeAndProtection | (static_cast<uint32_t>(xf.parent) << 4);
    switch (biff) {
    case 3:
        return Record(0x0243, U8(xf.font) + U8(xf.format) + U8(typeAndProtection) + U8(xf.used)
                                  + U16(xf.alignment | (static_cast<uint32_t>(xf.parent) << 4)) + U16(0xCE00u | xf.pattern)
                                  + U32(static_cast<uint32_t>(xf.leftLine) << 8));
    case 4:
        return Record(0x0443, U8(xf.font) + U8(xf.format) + U16(typeAndParent) + U8(0x20u | xf.alignment) + U8(xf.used)
                                  + U16(0xCE00u | xf.pattern) + U32(static_cast<uint32_t>(xf.leftLine) << 8));
    case 5:
        return Record(0x00E0, U16(xf.font) + U16(xf.format) + U16(typeAndParent) + U8(0x20u | xf.alignment) + U8(xf.used)
                                  + U32(0x000020C0u | (static_cast<uint32_t>(xf.pattern) << 16))
                                  + U32(static_cast<uint32_t>(xf.leftLine) << 3));
    default:
        return Record(0x00E0, U16(xf.font) + U16(xf.format) + U16(typeAndParent) + U8(0x20u | xf.alignment) + U8(0)
                                  + U8(0) + U8(xf.used) + U32(xf.leftLine) + U32(static_cast<uint32_t>(xf.pattern) << 26)
                                  + U16(0x20C0));
    }
}

inline std::string XfRecords(int biff, const std::vector<XfFields>& xfs)
{
    std::string out;
    for (const XfFields& xf : xfs)
        out += XfRecord(biff, xf);
    return out;
}

struct WorkbookLayout {
    std::vector<std::string> styleRecords;
    int extraRows = 0;       // rows of numbers after the three sample rows
    bool encrypted = false;  // a FILEPASS record after the BOF
    uint16_t version = 0x0600;
    std::size_t padTo = 0;   // zero bytes after the last EOF up to this size
    std::string xfRecords;   // in place of the six sample cell and style formats
};

// The usual mix: Normal and Comma built in, two custom styles (one with an
// extension), and Accent1, which Excel writes as a custom STYLE marked
// built-in by its extension.
inline std::vector<std::string> SampleStyles()
{
    return {BuiltInStyle(0, 0),
            CustomStyle(1, "Budget"),
            CustomStyle(2, "Accent1") + StyleExtension(true, "Accent1", 29),
            CustomStyle(1, "Warning Zone") + StyleExtension(false, "Warning Zone"),
            BuiltInStyle(2, 3) + StyleExtension(true, "Comma", 3)};
}

// SampleStyles without the two custom ones.
inline std::vector<std::string> SampleBuiltInStyles()
{
    const auto all = SampleStyles();
    return {all[0], all[2], all[4]};
}

inline std::string Xf(uint16_t font, uint16_t format, uint16_t typeAndParent, uint32_t borders, uint32_t bordersAndFill,
                      uint16_t fillColours, uint8_t used = 0)
{
    return Record(record::kXf, U16(font) + U16(format) + U16(typeAndParent) + U8(0x20) + U8(0) + U8(0) + U8(used)
                                   + U32(borders) + U32(bordersAndFill) + U16(fillColours));
}

inline std::string Font(uint16_t height, uint16_t weight, bool italic, const std::string& name)
{
    return Record(record::kFont, U16(height) + U16(italic ? 0x0002 : 0) + U16(0x7FFF) + U16(weight) + U16(0) + U8(0)
                                     + U8(0) + U8(0) + U8(0) + ShortString(name));
}

inline std::string Globals(const WorkbookLayout& layout, uint32_t sheetPosition)
{
    std::string out = Record(record::kBof, U16(layout.version) + U16(0x0005) + U16(0x0DBB) + U16(0x07CC) + U32(0x000100C1)
                                               + U32(0x00000406));
    if (layout.encrypted)
        out += Record(record::kFilePass, U16(1) + U16(1) + U16(1) + std::string(48, '\x5A'));
    out += Record(record::kCodePage, U16(1200));
    out += Record(record::kWindow1, U16(0) + U16(0) + U16(0x4000) + U16(0x2000) + U16(0x38) + U16(0) + U16(0) + U16(1)
                                        + U16(600));
    out += Record(record::kDateMode, U16(0));
    out += Font(200, 400, false, "Arial") + Font(200, 400, true, "Arial") + Font(240, 700, false, "Arial")
           + Font(200, 400, false, "Arial") + Font(220, 700, false, "Times New Roman");
    out += Record(record::kFormat, U16(164) + LongString(";;;")) + Record(record::kFormat, U16(165) + LongString("0.000%"));
    // Style formats: Normal, a bold bordered yellow one, an italic one; then cell formats.
    const uint32_t thinLeft = 0x1 | (8u << 16);
    const uint32_t solidFill = 1u << 26;
    if (!layout.xfRecords.empty()) {
        out += layout.xfRecords;
    } else {
        out += Xf(0, 0, 0xFFF5, 0, 0, 0x20C0);
        out += Xf(5, 164, 0xFFF5, thinLeft, solidFill, 0x0D | (64 << 7));
        out += Xf(1, 0, 0xFFF5, 0, 0, 0x20C0);
        out += Xf(0, 0, 0x0001, 0, 0, 0x20C0);
        out += Xf(5, 164, 0x0011, thinLeft, solidFill, 0x0D | (64 << 7), 0xFC);
        out += Xf(1, 165, 0x0021, 0, 0, 0x20C0, 0x04);
    }
    for (const std::string& style : layout.styleRecords)
        out += style;
    out += Record(record::kBoundSheet, U32(sheetPosition) + U8(0) + U8(0) + ShortString("Budget 2024"));
    out += Record(record::kSupBook, U16(1) + U16(0x0401));
    out += Record(record::kExternSheet, U16(1) + U16(0) + U16(0) + U16(0));
    const std::string area = U8(0x3B) + U16(0) + U16(0) + U16(2) + U16(1) + U16(1);
    out += Record(record::kName, U16(0) + U8(0) + U8(5) + U16(static_cast<uint32_t>(area.size())) + U16(0) + U16(0)
                                     + U8(0) + U8(0) + U8(0) + U8(0) + U8(0) + "Total" + area);
    const std::size_t sstAt = out.size();
    out += Record(record::kSst, U32(2) + U32(2) + LongString("Item") + LongString("Amount"));
    out += Record(record::kExtSst, U16(8) + U32(static_cast<uint32_t>(sstAt + 12)) + U16(12) + U16(0));
    out += Record(record::kEof, "");
    return out;
}

inline std::string Cell(uint16_t type, uint16_t row, uint16_t column, uint16_t xf, const std::string& value)
{
    return Record(type, U16(row) + U16(column) + U16(xf) + value);
}

inline std::string Sheet(const WorkbookLayout& layout, std::size_t sheetPosition)
{
    const int rows = 3 + layout.extraRows;
    const int blocks = (rows + 31) / 32;
    const std::size_t indexSize = 4 + 16 + 4 * static_cast<std::size_t>(blocks);
    const std::string bof = Record(record::kBof, U16(0x0600) + U16(0x0010) + U16(0x0DBB) + U16(0x07CC) + U32(0x000100C1)
                                                     + U32(0x00000406));
    std::string body;
    const std::size_t bodyAt = sheetPosition + bof.size() + indexSize;
    const std::size_t defColWidthAt = bodyAt;
    body += Record(record::kDefColWidth, U16(8));
    body += Record(record::kColInfo, U16(1) + U16(1) + U16(4000) + U16(3) + U16(0) + U16(0));
    body += Record(record::kDimensions, U32(0) + U32(static_cast<uint32_t>(rows)) + U16(0) + U16(3) + U16(0));
    std::vector<std::size_t> dbCells;
    for (int block = 0; block < blocks; ++block) {
        const std::size_t firstRowAt = bodyAt + body.size();
        const int first = block * 32;
        const int last = std::min(rows, first + 32);
        for (int r = first; r < last; ++r)
            body += Record(record::kRow, U16(r) + U16(0) + U16(3) + U16(0x00FF) + U16(0) + U16(0) + U32(0x00000100));
        std::string cells;
        for (int r = first; r < last; ++r) {
            if (r == 0)
                cells += Cell(record::kLabelSst, 0, 0, 3, U32(0)) + Cell(record::kLabelSst, 0, 1, 4, U32(1));
            else if (r == 1)
                cells += Cell(record::kNumber, 1, 0, 3, F64(1.5)) + Cell(record::kNumber, 1, 1, 4, F64(42.25));
            else if (r == 2)
                cells += Cell(record::kFormula, 2, 1, 5, F64(7.0) + U16(0) + U32(0) + U16(3) + U8(0x1E) + U16(7));
            else
                cells += Cell(record::kNumber, static_cast<uint16_t>(r), 0, 3, F64(r * 1.25));
        }
        body += cells;
        const std::size_t dbCellAt = bodyAt + body.size();
        std::string offsets;
        for (int r = first; r < last; ++r)
            offsets += U16(0);
        body += Record(record::kDbCell, U32(static_cast<uint32_t>(dbCellAt - firstRowAt)) + offsets);
        dbCells.push_back(dbCellAt);
    }
    body += Record(record::kMergedCells, U16(1) + U16(0) + U16(0) + U16(2) + U16(3));
    body += Record(record::kWindow2, U16(0x06B6) + U16(0) + U16(0) + U16(64) + U16(0) + U16(0) + U16(0) + U32(0));
    body += Record(record::kEof, "");

    std::string index = U32(0) + U32(0) + U32(static_cast<uint32_t>(rows)) + U32(static_cast<uint32_t>(defColWidthAt));
    for (std::size_t at : dbCells)
        index += U32(static_cast<uint32_t>(at));
    return bof + Record(record::kIndex, index) + body;
}

inline std::string WorkbookStream(const WorkbookLayout& layout)
{
    const std::size_t globalsSize = Globals(layout, 0).size();
    std::string stream = Globals(layout, static_cast<uint32_t>(globalsSize)) + Sheet(layout, globalsSize);
    if (stream.size() < layout.padTo)
        stream.resize(layout.padTo, '\0');
    return stream;
}

// The other streams of a workbook with macros: kept byte for byte.
inline std::vector<CompoundStream> MacroStreams()
{
    std::string module(6000, '\0');
    for (std::size_t i = 0; i < module.size(); ++i)
        module[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return {{"\x05SummaryInformation", std::string(180, '\x11')},
            {"\x05" "DocumentSummaryInformation", std::string(250, '\x22')},
            {"_VBA_PROJECT_CUR/PROJECT", "ID=\"{00000000-0000-0000-0000-000000000000}\"\r\nDocument=ThisWorkbook/&H00000000\r\n"},
            {"_VBA_PROJECT_CUR/VBA/dir", std::string(400, '\x33')},
            {"_VBA_PROJECT_CUR/VBA/Module1", module}};
}

// An .xls file: the Workbook stream (under `streamName`) and the macro streams.
inline std::string XlsFile(const std::string& workbookStream, CompoundFileLayout layout = {},
                           const std::string& streamName = "Workbook")
{
    std::vector<CompoundStream> streams{{streamName, workbookStream}};
    for (const CompoundStream& other : MacroStreams())
        streams.push_back(other);
    return BuildCompoundFile(streams, layout);
}

// --- Older versions ---------------------------------------------------------

namespace legacy {

// Byte strings of BIFF2-BIFF7: an 8-bit length, then the characters.
inline std::string ByteString(const std::string& text) { return U8(static_cast<uint32_t>(text.size())) + text; }

inline std::string CustomStyle(uint16_t xf, const std::string& name)
{
    return Record(record::kStyle, U16(xf) + ByteString(name));
}

inline std::vector<std::string> SampleStyles()
{
    return {BuiltInStyle(0, 0), CustomStyle(1, "Budget"), BuiltInStyle(2, 3), CustomStyle(1, "Warning Zone")};
}

inline std::vector<std::string> SampleBuiltInStyles() { return {BuiltInStyle(0, 0), BuiltInStyle(2, 3)}; }

struct Layout {
    int biff = 5; // 2, 3, 4 or 5 (Excel 5.0/95)
    std::vector<std::string> styleRecords;
    int extraRows = 0;
    std::string xfRecords = {}; // in place of the five sample cell and style formats
};

inline uint16_t BofType(int biff) { return biff == 5 ? 0x0809 : biff == 4 ? 0x0409 : biff == 3 ? 0x0209 : 0x0009; }

inline std::string Bof(int biff, uint16_t substream)
{
    if (biff == 5)
        return Record(0x0809, U16(0x0500) + U16(substream) + U16(0x0DBB) + U16(0x07CC));
    return Record(BofType(biff), U16(0) + U16(substream) + (biff == 2 ? "" : U16(0)));
}

// The formatting records: code page, fonts, number formats, XF records (three
// style formats, two cell formats), the styles.
inline std::string Formatting(const Layout& layout)
{
    const int biff = layout.biff;
    std::string out = Record(0x0042, U16(1252));
    for (const auto& [height, bold, name] : {std::tuple{200, false, "Arial"}, {240, true, "Times New Roman"}}) {
        if (biff == 5)
            out += Record(0x0031, U16(height) + U16(0) + U16(0x7FFF) + U16(bold ? 700 : 400) + U16(0) + U8(0) + U8(0)
                                      + U8(0) + U8(0) + ByteString(name));
        else if (biff == 2)
            out += Record(0x0031, U16(height) + U16(bold ? 1 : 0) + ByteString(name));
        else
            out += Record(0x0231, U16(height) + U16(bold ? 1 : 0) + U16(0x7FFF) + ByteString(name));
    }
    if (biff == 2)
        return out;
    out += biff == 3 ? Record(0x001E, ByteString("General")) + Record(0x001E, ByteString("0.000%"))
                     : Record(0x041E, U16(0) + ByteString("General")) + Record(0x041E, U16(164) + ByteString("0.000%"));
    const uint16_t formatOfCells = biff == 5 ? 164 : 1;
    // Style formats, then cell formats whose parent is the first and the second
    // style format; the second states its number format, which differs from
    // its style's, itself, as Excel does.
    if (!layout.xfRecords.empty())
        out += layout.xfRecords;
    for (const auto& [font, format, style, parent, used] :
         {std::tuple{0, 0, true, 0xFFF, 0}, {1, 0, true, 0xFFF, 0}, {0, 0, true, 0xFFF, 0}, {0, 0, false, 0, 0xF8},
          {1, formatOfCells, false, 1, 0xFC}}) {
        if (!layout.xfRecords.empty())
            break;
        const uint16_t typeAndParent = static_cast<uint16_t>((parent << 4) | (style ? 0x0005 : 0x0001));
        if (biff == 5)
            out += Record(0x00E0, U16(font) + U16(format) + U16(typeAndParent) + U8(0x20) + U8(used)
                                      + U32(0x000020C0) + U32(0));
        else if (biff == 4)
            out += Record(0x0443, U8(font) + U8(format) + U16(typeAndParent) + U8(0) + U8(used)
                                      + U16(0xCE00) + U32(0));
        else
            out += Record(0x0243, U8(font) + U8(format) + U8(style ? 0x05 : 0x01) + U8(used)
                                      + U16(static_cast<uint32_t>(parent << 4)) + U16(0xCE00) + U32(0));
    }
    for (const std::string& style : layout.styleRecords)
        out += style;
    return out;
}

inline std::string Number(int biff, uint16_t row, uint16_t column, uint16_t xf, double value)
{
    if (biff == 2)
        return Record(0x0003, U16(row) + U16(column) + U8(0) + U8(0) + U8(0) + F64(value));
    return Record(record::kNumber, U16(row) + U16(column) + U16(xf) + F64(value));
}

inline std::string Label(int biff, uint16_t row, uint16_t column, uint16_t xf, const std::string& text)
{
    if (biff == 2)
        return Record(0x0004, U16(row) + U16(column) + U8(0) + U8(0) + U8(0) + ByteString(text));
    return Record(0x0204, U16(row) + U16(column) + U16(xf) + U16(static_cast<uint32_t>(text.size())) + text);
}

// A worksheet laid out from `at` in the stream: BOF, INDEX (the positions of
// DEFCOLWIDTH and of every row block), `leading` records (the formatting of an
// Excel 2, 3 or 4 file), the rows, EOF.
inline std::string Worksheet(const Layout& layout, const std::string& leading, std::size_t at)
{
    const int biff = layout.biff;
    const int rows = 2 + layout.extraRows;
    const int blocks = (rows + 31) / 32;
    const std::string bof = Bof(biff, 0x0010);
    const std::size_t indexSize = 4 + 12 + 4 * static_cast<std::size_t>(blocks);
    const std::size_t bodyAt = at + bof.size() + indexSize;
    std::string body = leading;
    const std::size_t defColWidthAt = bodyAt + body.size();
    body += Record(0x0055, U16(10));
    body += biff == 2 ? Record(0x0000, U16(0) + U16(static_cast<uint32_t>(rows)) + U16(0) + U16(2))
                      : Record(0x0200, U16(0) + U16(static_cast<uint32_t>(rows)) + U16(0) + U16(2) + U16(0));
    std::vector<std::size_t> blockPositions;
    for (int block = 0; block < blocks; ++block) {
        const std::size_t firstRowAt = bodyAt + body.size();
        const int first = block * 32;
        const int last = std::min(rows, first + 32);
        std::string cells;
        for (int r = first; r < last; ++r) {
            const auto row = static_cast<uint16_t>(r);
            if (r == 0)
                cells += Label(biff, 0, 0, 3, "Item") + Label(biff, 0, 1, 4, "Amount");
            else if (r == 1)
                cells += Number(biff, 1, 0, 3, 1.5) + Number(biff, 1, 1, 4, 42.25);
            else
                cells += Number(biff, row, 0, 3, r * 1.25);
        }
        body += cells;
        if (biff == 5) {
            const std::size_t dbCellAt = bodyAt + body.size();
            std::string offsets;
            for (int r = first; r < last; ++r)
                offsets += U16(0);
            body += Record(record::kDbCell, U32(static_cast<uint32_t>(dbCellAt - firstRowAt)) + offsets);
            blockPositions.push_back(dbCellAt);
        } else {
            blockPositions.push_back(firstRowAt);
        }
    }
    body += Record(record::kEof, "");
    std::string index = U32(0) + U16(0) + U16(static_cast<uint32_t>(rows)) + U32(static_cast<uint32_t>(defColWidthAt));
    for (std::size_t position : blockPositions)
        index += U32(static_cast<uint32_t>(position));
    return bof + Record(biff == 2 ? 0x000B : record::kIndex, index) + body;
}

// The whole record stream: an Excel 5.0/95 Book stream (globals, one sheet),
// or the one worksheet of an Excel 2, 3 or 4 file.
inline std::string Stream(const Layout& layout)
{
    if (layout.biff != 5)
        return Worksheet(layout, Formatting(layout), 0);
    auto globals = [&](uint32_t sheetAt) {
        return Bof(5, 0x0005) + Formatting(layout) + Record(record::kBoundSheet, U32(sheetAt) + U8(0) + U8(0)
                                                                                   + ByteString("Budget 2024"))
               + Record(record::kEof, "");
    };
    const std::size_t sheetAt = globals(0).size();
    return globals(static_cast<uint32_t>(sheetAt)) + Worksheet(layout, "", sheetAt);
}

// An Excel 5.0/95 file: the Book stream, with or without macros and embedded
// objects beside it (kept byte for byte).
inline std::string Biff5File(const std::string& book, bool withMacrosAndObjects)
{
    std::vector<CompoundStream> streams{{"Book", book}, {"\x05SummaryInformation", std::string(180, '\x11')}};
    if (withMacrosAndObjects) {
        for (const CompoundStream& other : MacroStreams())
            streams.push_back(other);
        streams.push_back({"\x01Ole", std::string(20, '\x01')});
        streams.push_back({"\x03ObjInfo", std::string(6, '\x03')});
        streams.push_back({"_1234567890/\x03PIC", std::string(5000, '\x7E')});
    }
    return BuildCompoundFile(streams);
}

} // namespace legacy

} // namespace quendrel::testing::xls
