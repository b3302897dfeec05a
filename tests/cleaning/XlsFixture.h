#pragma once

// Builds a small, real Excel 97-2003 workbook (.xls) in the test itself: the
// BIFF8 records of its Workbook stream written by hand after the published
// format, with every stream position (sheet, string table, row blocks)
// computed as the stream is laid out, inside a compound file with macro and
// summary streams beside it.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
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

struct WorkbookLayout {
    std::vector<std::string> styleRecords;
    int extraRows = 0;       // rows of numbers after the three sample rows
    bool encrypted = false;  // a FILEPASS record after the BOF
    uint16_t version = 0x0600;
    std::size_t padTo = 0;   // zero bytes after the last EOF up to this size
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
    out += Xf(0, 0, 0xFFF5, 0, 0, 0x20C0);
    out += Xf(5, 164, 0xFFF5, thinLeft, solidFill, 0x0D | (64 << 7));
    out += Xf(1, 0, 0xFFF5, 0, 0, 0x20C0);
    out += Xf(0, 0, 0x0001, 0, 0, 0x20C0);
    out += Xf(5, 164, 0x0011, thinLeft, solidFill, 0x0D | (64 << 7), 0xFC);
    out += Xf(1, 165, 0x0021, 0, 0, 0x20C0, 0x04);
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

} // namespace quendrel::testing::xls
