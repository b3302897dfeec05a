// What other programs show of a cleaned workbook: LibreOffice's printed pages
// (rendered to PDF, rasterised), openpyxl's formatting of every cell and its
// named style, and Gnumeric's style regions, each read from the original and
// from the cleaned workbook, plain and with --compact. The workbooks are
// small, and each cell of them takes its look from a custom style the way
// one writer or another records it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/clean/GeneratedFormats.h"
#include "cleaning/PackageFixture.h"
#include "support/DebianPython.h"
#include "support/FileBytes.h"
#include "support/ScratchFolder.h"
#include "support/Soffice.h"

namespace quendrel {
namespace {

namespace fs = std::filesystem;
using testing::ConvertWithSoffice;
using testing::FindOnPath;
using testing::ReadBytes;
using testing::RunPython;
using testing::ScratchFolder;
using testing::WriteBytes;
using namespace testing::package;

// A custom style "Highlight" as Excel writes it: the style format holds the
// look (a bold 14 pt blue font, a yellow fill, a thick blue border, 0.000%,
// centred), and so do the cell formats of its cells, with no apply flags.
// "Good" is a built-in style beside it.
std::string ExcelStyleSheet()
{
    // The XML declaration sits right after the opening delimiter because XML allows nothing before
    // it. References go by position: a cell format's xfId picks an entry of cellStyleXfs, and a
    // cellStyle names one by its xfId rather than by its own place, so "Good", listed first, names
    // entry 2. "Highlight" has no builtinId, which marks it as the custom style. Cell format 1
    // repeats the ids of style format 1, so its cells keep their look once that style is gone.
    return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
<numFmts count="1"><numFmt numFmtId="164" formatCode="0.000%"/></numFmts>
<fonts count="3"><font><sz val="11"/><name val="Liberation Sans"/><family val="2"/></font><font><b/><sz val="14"/><color rgb="FF0000FF"/><name val="Liberation Sans"/><family val="2"/></font><font><sz val="11"/><color rgb="FF006100"/><name val="Liberation Sans"/><family val="2"/></font></fonts>
<fills count="4"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill><fill><patternFill patternType="solid"><fgColor rgb="FFFFFF00"/><bgColor indexed="64"/></patternFill></fill><fill><patternFill patternType="solid"><fgColor rgb="FFC6EFCE"/></patternFill></fill></fills>
<borders count="2"><border><left/><right/><top/><bottom/><diagonal/></border><border><left style="thick"><color rgb="FF0000FF"/></left><right style="thick"><color rgb="FF0000FF"/></right><top style="thick"><color rgb="FF0000FF"/></top><bottom style="thick"><color rgb="FF0000FF"/></bottom><diagonal/></border></borders>
<cellStyleXfs count="3"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/><xf numFmtId="164" fontId="1" fillId="2" borderId="1" applyAlignment="1" applyProtection="0"><alignment horizontal="center"/></xf><xf numFmtId="0" fontId="2" fillId="3" borderId="0" applyNumberFormat="0" applyBorder="0" applyAlignment="0" applyProtection="0"/></cellStyleXfs>
<cellXfs count="3"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/><xf numFmtId="164" fontId="1" fillId="2" borderId="1" xfId="1"><alignment horizontal="center"/></xf><xf numFmtId="0" fontId="2" fillId="3" borderId="0" xfId="2"/></cellXfs>
<cellStyles count="3"><cellStyle name="Good" xfId="2" builtinId="26"/><cellStyle name="Highlight" xfId="1"/><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>
<dxfs count="0"/><tableStyles count="0" defaultTableStyle="TableStyleMedium2" defaultPivotStyle="PivotStyleLight16"/>
</styleSheet>)";
}

// Six cells, to be paired with a style part of at least three cell formats: B1, A2 and B2 use
// format 1 ("Highlight"), C1 uses format 2 ("Good"), and A1 and C2 name none and so take format 0.
std::string ExcelSheet()
{
    // Text is stored as inline strings, so the package needs no shared string part.
    return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>
<row r="1"><c r="A1" t="inlineStr"><is><t>Plain</t></is></c><c r="B1" s="1"><v>0.25</v></c><c r="C1" s="2" t="inlineStr"><is><t>Good</t></is></c></row>
<row r="2"><c r="A2" s="1" t="inlineStr"><is><t>Styled</t></is></c><c r="B2" s="1"><v>0.5</v></c><c r="C2"><v>7</v></c></row>
</sheetData></worksheet>)";
}

// The two parts belong together: each s, style or row format number in `sheet` is a position in
// the cellXfs of `styleSheet`, so a caller that replaces one normally has to replace the other.
// The defaults are the "Highlight" and "Good" pair.
void WriteExcelWorkbook(const fs::path& path, const std::string& styleSheet = ExcelStyleSheet(),
                        const std::string& sheet = ExcelSheet())
{
    // The entry names, the Override part names and the relationship targets have to agree, since a
    // reader finds the sheet by going from _rels/.rels to the workbook and then through rId1.
    // Tests also look up xl/styles.xml and xl/worksheets/sheet1.xml by these names.
    WritePackage(path.string(), {{"[Content_Types].xml",
                         R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>)"},
                        {"_rels/.rels",
                         R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
                        {"xl/workbook.xml",
                         R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
                        {"xl/_rels/workbook.xml.rels",
                         R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)"},
                        {"xl/worksheets/sheet1.xml", sheet},
                        {"xl/styles.xml", styleSheet}});
}

// A workbook whose cell formats repeat: 1 and 2 are the same bold font
// (written once with its flag, once without defaults spelt out), 4 is used
// by nothing, and a row and a column carry formats of their own.
std::string RepeatedFormatsStyleSheet()
{
    // Formats 1 and 2 differ only in fontId, and fonts 1 and 2 have the same content, so the pair
    // is found equal only by comparing the fonts themselves. Format 3 is the yellow fill alone,
    // and format 4 joins font and fill. All five have xfId 0, so no cell format depends on the
    // style "Custom" and dropping it changes no cell.
    return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
<fonts count="3"><font><sz val="11"/><name val="Liberation Sans"/></font><font><b/><sz val="14"/><name val="Liberation Sans"/></font><font><b/><sz val="14"/><name val="Liberation Sans"/></font></fonts>
<fills count="3"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill><fill><patternFill patternType="solid"><fgColor rgb="FFFFFF00"/></patternFill></fill></fills>
<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>
<cellStyleXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/><xf numFmtId="0" fontId="0" fillId="2" borderId="0"/></cellStyleXfs>
<cellXfs count="5"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/><xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/><xf numFmtId="0" fontId="2" fillId="0" borderId="0" xfId="0" applyFont="1"/><xf numFmtId="0" fontId="0" fillId="2" borderId="0" xfId="0" applyFill="1"/><xf numFmtId="0" fontId="1" fillId="2" borderId="0" xfId="0" applyFont="1" applyFill="1"/></cellXfs>
<cellStyles count="2"><cellStyle name="Normal" xfId="0" builtinId="0"/><cellStyle name="Custom" xfId="1"/></cellStyles>
</styleSheet>)";
}

// Names formats 1, 2 and 3 from cells, 2 from a row and 3 from a column, so a merge has to
// renumber in all three places. Format 4 appears nowhere.
std::string RepeatedFormatsSheet()
{
    // B2 names no format and therefore has format 0, although its row carries format 2: a row's
    // format does not pass to a cell that is written out. Column D holds no cell, only its own
    // format.
    return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><cols><col min="4" max="4" width="12" style="3" customWidth="1"/></cols><sheetData>
<row r="1"><c r="A1" s="1" t="inlineStr"><is><t>Bold</t></is></c><c r="B1" s="2" t="inlineStr"><is><t>Bold too</t></is></c><c r="C1" s="3"><v>3</v></c></row>
<row r="2" s="2" customFormat="1"><c r="A2" s="2"><v>4</v></c><c r="B2"><v>5</v></c></row>
</sheetData></worksheet>)";
}

// The same look made by openpyxl, as a NamedStyle, beside its built-in "Good".
constexpr const char* kOpenpyxlWriter = R"(
import sys
from openpyxl import Workbook
from openpyxl.styles import NamedStyle, Font, PatternFill, Border, Side, Alignment
wb = Workbook()
ws = wb.active
highlight = NamedStyle(name="Highlight")
highlight.font = Font(name="Liberation Sans", bold=True, size=14, color="FF0000FF")
highlight.fill = PatternFill("solid", fgColor="FFFFFF00")
side = Side(style="thick", color="FF0000FF")
highlight.border = Border(left=side, right=side, top=side, bottom=side)
highlight.number_format = "0.000%"
highlight.alignment = Alignment(horizontal="center")
wb.add_named_style(highlight)
ws["A1"] = "Plain"
for ref, value in (("B1", 0.25), ("A2", "Styled"), ("B2", 0.5)):
    ws[ref] = value
    ws[ref].style = "Highlight"
ws["C1"] = "Good"
ws["C1"].style = "Good"
ws["C2"] = 7
wb.save(sys.argv[1])
)";

// The same look as a LibreOffice cell style, for soffice to save as .xlsx and .xls.
std::string LibreOfficeSpreadsheet()
{
    // This is a flat OpenDocument file, a single XML document instead of a zip package.
    // "Highlight" is declared under office:styles, which makes it a named style and not the
    // automatic formatting of single cells, so the export has a cell style to write. There is no
    // "Good" cell here, so the named style check expects Normal for every cell of the exported
    // .xlsx.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:styles>
  <number:percentage-style style:name="Percent3"><number:number number:decimal-places="3" number:min-decimal-places="3" number:min-integer-digits="1"/><number:text>%</number:text></number:percentage-style>
  <style:style style:name="Default" style:family="table-cell"/>
  <style:style style:name="Highlight" style:family="table-cell" style:parent-style-name="Default" style:data-style-name="Percent3">
   <style:table-cell-properties fo:background-color="#ffff00" fo:border="2.5pt solid #0000ff" style:text-align-source="fix"/>
   <style:paragraph-properties fo:text-align="center"/>
   <style:text-properties fo:font-size="14pt" fo:font-weight="bold" fo:color="#0000ff"/>
  </style:style>
 </office:styles>
 <office:body>
  <office:spreadsheet>
   <table:table table:name="Sheet1">
    <table:table-row><table:table-cell office:value-type="string"><text:p>Plain</text:p></table:table-cell><table:table-cell table:style-name="Highlight" office:value-type="percentage" office:value="0.25"/></table:table-row>
    <table:table-row><table:table-cell table:style-name="Highlight" office:value-type="string"><text:p>Styled</text:p></table:table-cell><table:table-cell table:style-name="Highlight" office:value-type="percentage" office:value="0.5"/></table:table-row>
   </table:table>
  </office:spreadsheet>
 </office:body>
</office:document>
)";
}

// Every cell's formatting as openpyxl reads it, and its named style apart
// (openpyxl finds that by position, so it may raise on a nameless parent).
constexpr const char* kOpenpyxlReader = R"(
import sys, json
import openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
looks, styles = {}, {}
for ws in wb.worksheets:
    for row in ws.iter_rows():
        for c in row:
            key = ws.title + "!" + c.coordinate
            looks[key] = [repr(c.value), c.number_format, repr(c.font), repr(c.fill), repr(c.border),
                          repr(c.alignment), repr(c.protection)]
            try:
                styles[key] = c.style
            except Exception as e:
                styles[key] = "raises " + type(e).__name__
print(json.dumps({"looks": looks, "styles": styles}, sort_keys=True))
)";

// The style regions of every sheet, as Gnumeric saves them.
constexpr const char* kGnumericRegions = R"(
import sys, gzip, xml.etree.ElementTree as ET
ns = "{http://www.gnumeric.org/v10.dtd}"
root = ET.fromstring(gzip.open(sys.argv[1]).read())
for sheet in root.iter(ns + "Sheet"):
    for region in sheet.iter(ns + "StyleRegion"):
        print(ET.tostring(region, encoding="unicode").strip())
)";

// One way of producing a workbook to clean. The table in EveryReaderShowsTheCleanedCellsAsBefore
// holds one per program and format, and CleanedCopies runs it.
struct Writer {
    // The stem has to be unique within a test too, because PDFs, page images and Gnumeric files
    // are named after it in shared folders. That is why the two LibreOffice files are
    // libreoffice-xlsx and libreoffice-xls and do not differ by extension alone.
    std::string name; // the file's name, its extension the format
    // Must leave the finished workbook at `path`; `folder` is there for intermediate files, and
    // writers that need none ignore it.
    std::function<void(const fs::path& folder, const fs::path& path)> make;
    // False for .xls, the binary format, which openpyxl does not open; such a workbook is compared
    // by its pages and, where ssconvert is found, by its style regions.
    bool openpyxlReads; // a package openpyxl opens
};

// Writes the OpenDocument source, has soffice convert it and moves the result to `path`. It
// returns void because ASSERT_EQ leaves the function with a bare return.
void MakeWithLibreOffice(const fs::path& folder, const fs::path& path)
{
    // soffice names its output after the input, so the source borrows the target's stem: for
    // original-libreoffice-xls.xls it is made/original-libreoffice-xls.fods, which becomes
    // made/original-libreoffice-xls.xls.
    const fs::path source = folder / "made" / (path.stem().string() + ".fods");
    fs::create_directories(source.parent_path());
    WriteBytes(source, LibreOfficeSpreadsheet());
    // The part before the colon is the extension of the output, on which the rename below relies;
    // the part after it is the export filter. Any extension other than .xls gets the .xlsx filter.
    const std::string format = path.extension() == ".xls" ? "xls:MS Excel 97" : "xlsx:Calc MS Excel 2007 XML";
    const testing::SofficeRun run = ConvertWithSoffice({source}, format, source.parent_path());
    ASSERT_EQ(run.status, 0) << run.output;
    fs::rename(source.parent_path() / path.filename(), path);
}

// A workbook file to be rendered or read, with the name under which its result is looked up.
struct Copy {
    // Pages uses this as its map key, so labels within one call must differ, or the pages of two
    // files would be joined under one key. The merge tests use "merged" as well.
    std::string label; // "original", "plain", "compact"
    fs::path path;
};

// googletest builds a new fixture object for each test, so each starts with its own folder. The
// helpers return values and therefore report with EXPECT, since ASSERT works only in functions
// returning void; a caller has to look at what it gets back before going on.
class ReadersWithLibreOffice : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running. Pages dereferences the result of
        // FindOnPath("pdftoppm") unchecked and depends on this test. ssconvert is not required
        // here, since only one comparison uses it and checks for it there.
        if (!testing::HaveSoffice() || !FindOnPath("pdftoppm"))
            GTEST_SKIP() << "LibreOffice and pdftoppm (poppler-utils) render the pages compared here";
        if (!testing::HavePythonModules({"openpyxl"}))
            GTEST_SKIP() << "Debian's python3-openpyxl reads the cells compared here";
    }

    // The original and its two cleanings, side by side in `folder`; none when
    // one could not be made.
    std::vector<Copy> CleanedCopies(const Writer& workbook)
    {
        // A passed expectation adds no part result, so a higher count at the end means that
        // something failed in this call. Asking whether the test has failed at all would also drop
        // this workbook for a failure in an earlier one.
        const int failuresBefore = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        const fs::path original = folder_ / ("original-" + workbook.name);
        workbook.make(folder_.Path(), original);
        std::vector<Copy> copies{{"original", original}};
        // The order fixes the positions callers use: copies[0] is the original, copies[1] the
        // plain clean and copies[2] the compacted one.
        for (const std::string mode : {"plain", "compact"}) {
            const fs::path copy = folder_ / (mode + "-" + workbook.name);
            // The program rewrites the file it is given, so each mode gets a fresh copy and the
            // original stays as the reference.
            fs::copy_file(original, copy);
            std::vector<std::string> command{QUENDREL_CLEAN_PROGRAM, "-q"};
            if (mode == "compact")
                command.push_back("--compact");
            command.push_back(copy.string());
            EXPECT_EQ(testing::RunProgram(command, folder_ / "clean.log", std::chrono::seconds(120)), 0)
                << ReadBytes(folder_ / "clean.log");
            copies.push_back({mode, copy});
        }
        // If the clean had changed nothing, every later comparison with the original would pass
        // without testing anything.
        EXPECT_NE(ReadBytes(copies[1].path), ReadBytes(original)) << workbook.name << ": the plain clean removed nothing";
        // An empty result tells the caller to leave out this workbook; the failure itself is
        // already recorded.
        if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() != failuresBefore)
            return {};
        return copies;
    }

    // Each copy's pages, rasterised.
    std::map<std::string, std::string> Pages(const std::vector<Copy>& copies)
    {
        // All copies go through soffice in one run, and each PDF is then rasterised by itself. The
        // result maps a copy's label to the bytes of its page images, joined in page order.
        std::vector<fs::path> inputs;
        for (const Copy& copy : copies)
            inputs.push_back(copy.path);
        const fs::path out = folder_ / "pdf";
        // The folder is shared by all calls within a test; create_directories accepts one that
        // already exists, as it does from the second workbook on.
        fs::create_directories(out);
        const testing::SofficeRun run = ConvertWithSoffice(inputs, "pdf", out);
        EXPECT_EQ(run.status, 0) << run.output;
        std::map<std::string, std::string> pages;
        for (const Copy& copy : copies) {
            const fs::path pdf = out / (copy.path.stem().string() + ".pdf");
            // This is a prefix, not a file: pdftoppm adds a dash, the page number and an
            // extension, so original-excel gives names such as original-excel-1.ppm.
            const fs::path raster = out / copy.path.stem();
            // 60 dots per inch keeps the images small: an A4 page, 8.27 inches wide, comes to
            // about 496 pixels across.
            EXPECT_EQ(testing::RunProgram({*FindOnPath("pdftoppm"), "-r", "60", pdf.string(), raster.string()},
                                          folder_ / "pdftoppm.log", std::chrono::seconds(60)),
                      0)
                << ReadBytes(folder_ / "pdftoppm.log");
            // Page by page in order: a folder lists its files in no order.
            std::vector<fs::path> pageFiles;
            // The dash in the prefix matters, since the folder also holds pages of other copies:
            // original-libreoffice-xls- does not match original-libreoffice-xlsx-1.ppm, while the
            // bare stem would. It also leaves out the PDF, whose stem is followed by a dot.
            for (const auto& entry : fs::directory_iterator(out))
                if (entry.path().filename().string().starts_with(copy.path.stem().string() + "-"))
                    pageFiles.push_back(entry.path());
            // Sorting by name gives page order because pdftoppm pads page numbers to equal width
            // within a document, so page 02 comes before page 10.
            std::sort(pageFiles.begin(), pageFiles.end());
            // A label gets its entry with its first page. A copy that yields no page has no key at
            // all, and at() on it throws.
            for (const fs::path& page : pageFiles)
                pages[copy.label] += ReadBytes(page);
        }
        return pages;
    }

    // Converts the workbook to Gnumeric's own gzipped XML and returns its StyleRegion elements as
    // text, so two workbooks can be compared as strings. Call it only when ssconvert is on the
    // path, because the lookup is dereferenced unchecked.
    std::string GnumericRegions(const fs::path& path)
    {
        // ssconvert chooses the output format from the extension. The mode at the front of the
        // stem keeps the three copies' files apart.
        const fs::path saved = folder_ / (path.stem().string() + ".gnumeric");
        EXPECT_EQ(testing::RunProgram({*FindOnPath("ssconvert"), path.string(), saved.string()},
                                      folder_ / "ssconvert.log", std::chrono::seconds(120)),
                  0)
            << ReadBytes(folder_ / "ssconvert.log");
        return RunPython(kGnumericRegions, {saved.string()});
    }

    // Holds the originals, copies, logs and rendered pages of one test, all workbooks of a loop
    // together, so file names in it must not collide.
    ScratchFolder folder_;
};

// Runs four workbooks through the same comparisons, always cleaned against original and never
// against a fixed expected rendering, so the result does not hang on the fonts or program versions
// installed.
TEST_F(ReadersWithLibreOffice, EveryReaderShowsTheCleanedCellsAsBefore)
{
    const Writer workbooks[] = {
        {"excel.xlsx", [](const fs::path&, const fs::path& path) { WriteExcelWorkbook(path); }, true},
        {"openpyxl.xlsx", [](const fs::path&, const fs::path& path) { RunPython(kOpenpyxlWriter, {path.string()}); },
         true},
        {"libreoffice-xlsx.xlsx", MakeWithLibreOffice, true},
        {"libreoffice-xls.xls", MakeWithLibreOffice, false},
    };
    for (const Writer& workbook : workbooks) {
        SCOPED_TRACE(workbook.name);
        const std::vector<Copy> copies = CleanedCopies(workbook);
        // The loop goes on, so one workbook that could not be made or cleaned does not hide the
        // results of the others.
        if (copies.empty())
            continue;

        const std::map<std::string, std::string> pages = Pages(copies);
        // Two empty renderings would compare equal. Unlike the `continue` above, this assertion
        // ends the whole test.
        ASSERT_FALSE(pages.at("original").empty());
        // Comparing inside EXPECT_TRUE keeps a failure from printing the raw image bytes, which
        // EXPECT_EQ would do.
        EXPECT_TRUE(pages.at("plain") == pages.at("original")) << "LibreOffice prints the plain clean differently";
        EXPECT_TRUE(pages.at("compact") == pages.at("original")) << "LibreOffice prints the compacted one differently";

        if (workbook.openpyxlReads) {
            const auto read = [&](const Copy& copy) {
                return nlohmann::json::parse(RunPython(kOpenpyxlReader, {copy.path.string()}));
            };
            const nlohmann::json original = read(copies[0]);
            const nlohmann::json plain = read(copies[1]);
            const nlohmann::json compact = read(copies[2]);
            // Only the looks have to survive a plain clean; named styles are checked for the
            // compacted copy alone.
            EXPECT_EQ(plain["looks"], original["looks"]);
            EXPECT_EQ(compact["looks"], original["looks"]);
            // After --compact every cell has a named parent, as openpyxl finds
            // it by position: Normal for the cells of the removed style, "Good"
            // for the one cell of that built-in style. (In the original, a
            // LibreOffice-made package already misleads it.)
            for (const auto& [cell, look] : original["looks"].items()) {
                // look[0] is Python's repr of the cell value, so the text Good arrives with its
                // quotes as 'Good'. Every other value, such as 'Styled' or 0.25, expects Normal.
                const std::string expected = look[0] == "'Good'" ? "Good" : "Normal";
                // When openpyxl cannot resolve a style, the reader records "raises" and the
                // exception's name, which equals neither expected name and so fails here.
                EXPECT_EQ(compact["styles"][cell], expected) << cell;
            }
        }

        // Gnumeric is optional: without ssconvert the page and openpyxl comparisons still count.
        if (FindOnPath("ssconvert")) {
            const std::string regions = GnumericRegions(copies[0].path);
            EXPECT_EQ(GnumericRegions(copies[1].path), regions) << "Gnumeric reads the plain clean differently";
            EXPECT_EQ(GnumericRegions(copies[2].path), regions) << "Gnumeric reads the compacted one differently";
        }
    }
}

// --merge-formats: the repeated formats become one and the unused one goes,
// and LibreOffice and openpyxl read every cell as before; every other entry
// of the package stays byte for byte.
TEST_F(ReadersWithLibreOffice, MergedFormatsReadAsBefore)
{
    const fs::path original = folder_ / "repeated.xlsx";
    WriteExcelWorkbook(original, RepeatedFormatsStyleSheet(), RepeatedFormatsSheet());
    const fs::path merged = folder_ / "merged.xlsx";
    fs::copy_file(original, merged);
    // The file that captures the program's output serves both as the failure message and as the
    // JSON to parse.
    const std::string json = [&] {
        const fs::path out = folder_ / "merge.json";
        EXPECT_EQ(testing::RunProgram({QUENDREL_CLEAN_PROGRAM, "--merge-formats", "--json", merged.string()}, out,
                                      std::chrono::seconds(120)),
                  0)
            << ReadBytes(out);
        return ReadBytes(out);
    }();
    // Only the first line is parsed, so later output does not matter. With no newline, find
    // returns npos and substr takes the whole text.
    const nlohmann::json result = nlohmann::json::parse(json.substr(0, json.find('\n')));
    // Of the five formats, 0 stays, 2 folds into 1, 3 stays and the unused 4 goes, which leaves
    // three.
    EXPECT_EQ(result["cellFormatsBefore"], 5);
    EXPECT_EQ(result["cellFormatsAfter"], 3);
    // The generated workbooks, whose only style is Normal, report "compacted" for the same option;
    // here "Custom" is removed as well.
    EXPECT_EQ(result["outcome"], "cleaned") << "the custom style went too";

    const Contents before = ReadPackage(original.string());
    const Contents after = ReadPackage(merged.string());
    // The style part and the sheet are the two entries a merge has to rewrite: one loses formats,
    // the other is renumbered. An entry lost from the merged package makes at() throw.
    for (const auto& [name, bytes] : before)
        if (name != "xl/styles.xml" && name != "xl/worksheets/sheet1.xml") {
            EXPECT_EQ(after.at(name), bytes) << name;
        }
    // B1 named format 2 before; naming 1 now shows that it was moved to the copy that stayed.
    EXPECT_THAT(after.at("xl/worksheets/sheet1.xml"), ::testing::HasSubstr(R"(<c r="B1" s="1")"));

    const std::map<std::string, std::string> pages = Pages({{"original", original}, {"merged", merged}});
    EXPECT_TRUE(pages.at("merged") == pages.at("original")) << "LibreOffice prints the merged one differently";
    // Takes the looks alone. They cover cells only, so the formats held by row 2 and column D
    // themselves are not part of this comparison.
    const auto read = [&](const fs::path& path) {
        return nlohmann::json::parse(RunPython(kOpenpyxlReader, {path.string()}))["looks"];
    };
    EXPECT_EQ(read(merged), read(original));
}

// A generated workbook of copied and unused cell formats, its rows and
// columns formatted too, prints as before once merged; the large ones are
// left to openpyxl (MergeFormats).
TEST_F(ReadersWithLibreOffice, GeneratedCopiesPrintAsBeforeOnceMerged)
{
    // With 9 kinds, formats 1, 10 and 19 would all be of kind 0, but 10 is a multiple of 5 and
    // therefore a stray that no cell uses. Of the formats 1 to 399, 79 are strays.
    const testing::merge::Formats formats{400, 9};
    const fs::path original = folder_ / "copies.xlsx";
    // The identity function leaves the sheet naming the unmerged formats. Sixty rows make 600
    // cells and include row 50, the one row with a format of its own.
    WritePackage(original.string(),
                 testing::merge::Workbook(formats, testing::merge::Sheet(formats, 60, [](std::uint32_t i) { return i; })));
    const fs::path merged = folder_ / "merged-copies.xlsx";
    fs::copy_file(original, merged);
    ASSERT_EQ(testing::RunProgram({QUENDREL_CLEAN_PROGRAM, "-q", "--merge-formats", merged.string()},
                                  folder_ / "merge.log", std::chrono::seconds(120)),
              0)
        << ReadBytes(folder_ / "merge.log");
    // A merge that is declined also exits with 0 and leaves the file as it was, so the status does
    // not prove that anything was merged. Without this check the page comparison could pass on two
    // identical files.
    ASSERT_NE(ReadPackage(merged.string()).at("xl/styles.xml"), ReadPackage(original.string()).at("xl/styles.xml"));

    const std::map<std::string, std::string> pages = Pages({{"original", original}, {"merged", merged}});
    // Makes sure there is something to compare, since two empty renderings would count as equal.
    ASSERT_FALSE(pages.at("original").empty());
    EXPECT_TRUE(pages.at("merged") == pages.at("original")) << "LibreOffice prints the merged one differently";
}

} // namespace
} // namespace quendrel
