#pragma once

// Generated workbooks for --merge-formats: a style part of many cell formats,
// most of them copies or unused, and sheets whose cells, rows and columns
// name them.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cleaning/PackageFixture.h"

namespace quendrel::testing::merge {

using package::Entry;

// A style part of `formats` cell formats, most of them copies. Format 0 is
// plain; every fifth one (a "stray") has a font of its own and no cell uses
// it; each other format i is of kind (i - 1) % kinds: a font size and a fill,
// through one of three identical copies of its font and one of two of its
// fill, with its protection's defaults written out in every third. Kind 0 also
// has a number format of its own; another number format nobody names goes.
struct Formats {
    std::uint32_t formats;
    std::uint32_t kinds;

    [[nodiscard]] bool Stray(std::uint32_t i) const { return i != 0 && i % 5 == 0; }
    [[nodiscard]] std::uint32_t Kind(std::uint32_t i) const { return (i - 1) % kinds; }

    [[nodiscard]] std::string StyleSheet() const
    {
        std::string fonts = "<font><sz val=\"11\"/><name val=\"Liberation Mono\"/></font>";
        for (std::uint32_t k = 0; k < kinds; ++k)
            for (int copy = 0; copy < 3; ++copy)
                fonts += "<font><sz val=\"" + std::to_string(8 + k % 20) + "\"/><name val=\"Liberation Sans\"/>"
                         + (k >= 20 ? "<b/>" : "") + "</font>";
        fonts += "<font><i/><sz val=\"30\"/><name val=\"Liberation Serif\"/></font>"; // the strays'
        std::string fills = "<fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill>";
        for (int colour = 0; colour < 4; ++colour)
            for (int copy = 0; copy < 2; ++copy)
                fills += "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FF" + std::string(1, "13579"[colour])
                         + "0C0A0\"/></patternFill></fill>";
        std::string xfs = "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>";
        for (std::uint32_t i = 1; i < formats; ++i) {
            if (Stray(i)) {
                xfs += "<xf numFmtId=\"0\" fontId=\"" + std::to_string(1 + 3 * kinds)
                       + "\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>";
                continue;
            }
            const std::uint32_t k = Kind(i);
            xfs += "<xf numFmtId=\"" + std::string(k == 0 ? "164" : "0") + "\" fontId=\""
                   + std::to_string(1 + 3 * k + i % 3) + "\" fillId=\"" + std::to_string(2 + 2 * (k % 4) + i % 2)
                   + "\" borderId=\"0\" xfId=\"0\" applyFont=\"1\" applyFill=\"1\""
                   + (k == 0 ? " applyNumberFormat=\"1\"" : "")
                   + (i % 3 == 0 ? "><protection locked=\"1\" hidden=\"0\"/></xf>" : "/>");
        }
        return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
               "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
               "<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"0.000\"/>"
               "<numFmt numFmtId=\"165\" formatCode=\"0.0000\"/></numFmts>"
               "<fonts count=\"" + std::to_string(2 + 3 * kinds) + "\">" + fonts + "</fonts>"
               "<fills count=\"10\">" + fills + "</fills>"
               "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
               "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
               "<cellXfs count=\"" + std::to_string(formats) + "\">" + xfs + "</cellXfs>"
               "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
               "<dxfs count=\"0\"/></styleSheet>";
    }

    // Where each format goes: the first used one of each kind stays, in order.
    [[nodiscard]] std::vector<std::uint32_t> Merged() const
    {
        std::vector<std::uint32_t> position(formats, 0);
        std::map<std::uint32_t, std::uint32_t> firstOfKind;
        for (std::uint32_t i = 1; i < formats; ++i)
            if (!Stray(i))
                position[i] = firstOfKind.try_emplace(Kind(i), static_cast<std::uint32_t>(firstOfKind.size() + 1))
                                  .first->second;
        return position;
    }

    // Some used format, picked by `n`.
    [[nodiscard]] std::uint32_t Used(std::uint64_t n) const
    {
        auto i = static_cast<std::uint32_t>(1 + n * 7919 % (formats - 1));
        return Stray(i) ? i - 1 : i;
    }
};

// A sheet of `rows` rows of ten cells, its positions passed through `map`:
// every cell but each seventh names a format, each fiftieth row has one of
// its own, and two columns do.
inline std::string Sheet(const Formats& formats, std::uint32_t rows, const std::function<std::uint32_t(std::uint32_t)>& map)
{
    std::string sheet = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                        "<cols><col min=\"1\" max=\"2\" width=\"14\" style=\""
                        + std::to_string(map(formats.Used(1))) + "\" customWidth=\"1\"/></cols><sheetData>";
    std::uint64_t cell = 0;
    for (std::uint32_t row = 1; row <= rows; ++row) {
        const std::string r = std::to_string(row);
        sheet += row % 50 == 0 ? "<row r=\"" + r + "\" s=\"" + std::to_string(map(formats.Used(row))) + "\" customFormat=\"1\">"
                               : "<row r=\"" + r + "\">";
        for (char column = 'A'; column < 'K'; ++column, ++cell) {
            sheet += "<c r=\"" + std::string(1, column) + r + "\"";
            if (cell % 7 != 0)
                sheet += " s=\"" + std::to_string(map(formats.Used(cell))) + "\"";
            sheet += "><v>" + std::to_string(cell % 1000) + "</v></c>";
        }
        sheet += "</row>";
    }
    return sheet + "</sheetData></worksheet>";
}

inline const char* const kContentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
    "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/xl/workbook.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
    "<Override PartName=\"/xl/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
    "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
    "<Override PartName=\"/xl/worksheets/sheet2.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
    "<Override PartName=\"/docProps/app.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>";

// The workbook: its big sheet, and a second one that names only format 1,
// which stays where it is.
inline std::vector<Entry> Workbook(const Formats& formats, const std::string& bigSheet, const std::string& extraTypes = "")
{
    return {
        {"[Content_Types].xml", kContentTypes + extraTypes + "</Types>"},
        {"_rels/.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
         "Target=\"xl/workbook.xml\"/></Relationships>"},
        {"docProps/app.xml", "<Properties><Application>Generated</Application></Properties>", -1},
        {"xl/workbook.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook "
         "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
         "<sheet name=\"Big\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Small\" sheetId=\"2\" r:id=\"rId2\"/>"
         "</sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
         "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
         "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
         "worksheet\" Target=\"worksheets/sheet2.xml\"/>"
         "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
         "styles\" Target=\"styles.xml\"/></Relationships>"},
        {"xl/styles.xml", formats.StyleSheet()},
        {"xl/worksheets/sheet1.xml", bigSheet},
        {"xl/worksheets/sheet2.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<worksheet "
         "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row r=\"1\">"
         "<c r=\"A1\" s=\"1\"><v>1</v></c><c r=\"B1\"><v>2</v></c></row></sheetData></worksheet>"},
    };
}

} // namespace quendrel::testing::merge
