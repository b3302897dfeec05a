#pragma once

// Workbooks made by LibreOffice itself, and what LibreOffice reads from a
// workbook: an independent writer and reader for the cleaning run's tests
// and benchmarks; the program itself never starts it. A test that uses them carries "LibreOffice" in
// its name, so that CTest runs it with the others one at a time.

#include <filesystem>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/FileBytes.h"
#include "support/ScratchFolder.h"
#include "support/Soffice.h"
#include "support/StyledSpreadsheet.h"
#include "support/ZipArchive.h"

namespace quendrel::excel_test {

namespace fs = std::filesystem;

// Whether a real soffice can be run (tests that need one skip otherwise).
inline bool HaveRealSoffice() { return testing::HaveSoffice(); }

// A file kind soffice writes: its extension and its filter.
struct TargetKind {
    std::string extension;
    std::string filter;
};

// Three cells and two custom cell styles, "Budget" and "Warning Zone".
inline const std::string kStyledSpreadsheetFods = testing::StyledSpreadsheetFods("Budget", "Warning Zone", R"(    <table:table-row>
     <table:table-cell table:style-name="Budget" office:value-type="float" office:value="42"><text:p>42</text:p></table:table-cell>
     <table:table-cell table:style-name="Warning Zone" office:value-type="string"><text:p>hello</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:table-cell office:value-type="float" office:value="3.5"><text:p>3.5</text:p></table:table-cell>
    </table:table-row>
)");

inline const char* kStyledSpreadsheetCsv = "42,hello\n3.5,\n";

// Converts with a real soffice (own profile) into `target`.
inline void ConvertWithSoffice(const fs::path& source, const fs::path& target, const TargetKind& kind)
{
    testing::ScratchFolder out;
    const testing::SofficeRun run = testing::ConvertWithSoffice({source}, kind.extension + ":" + kind.filter, out.Path());
    const fs::path written = out / (source.stem().string() + "." + kind.extension);
    if (run.status != 0 || !fs::exists(written))
        throw std::runtime_error("LibreOffice could not convert " + source.string() + ":\n" + run.output);
    fs::copy_file(written, target, fs::copy_options::overwrite_existing);
}

inline const TargetKind kXlsKind{"xls", "MS Excel 97"};
inline const TargetKind kXlsxKind{"xlsx", "Calc MS Excel 2007 XML"};
inline const TargetKind kCsvKind{"csv", "Text - txt - csv (StarCalc)"};

// Makes `xls` from the styled spreadsheet.
inline void MakeStyledXls(const fs::path& xls)
{
    const fs::path fods = xls.parent_path() / ".styled-source.fods";
    testing::WriteBytes(fods, kStyledSpreadsheetFods);
    ConvertWithSoffice(fods, xls, kXlsKind);
    fs::remove(fods);
}

// The names of the cell styles in a package's xl/styles.xml.
inline std::vector<std::string> CellStyleNames(const std::string& stylesXml)
{
    std::vector<std::string> names;
    static const std::regex kCellStyle("<cellStyle name=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(stylesXml.begin(), stylesXml.end(), kCellStyle); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1]);
    return names;
}

// What LibreOffice reads from a workbook: its cell styles (through an .xlsx
// copy) and its first sheet's cells as CSV.
struct WorkbookView {
    std::vector<std::string> cellStyles;
    std::string cells;
};

inline WorkbookView ViewWorkbook(const fs::path& workbook)
{
    testing::ScratchFolder scratch;
    WorkbookView view;
    ConvertWithSoffice(workbook, scratch / "view.xlsx", kXlsxKind);
    view.cellStyles = CellStyleNames(testing::FindZipEntry(scratch / "view.xlsx", "xl/styles.xml").value_or(""));
    ConvertWithSoffice(workbook, scratch / "view.csv", kCsvKind);
    view.cells = testing::ReadBytes(scratch / "view.csv");
    return view;
}

} // namespace quendrel::excel_test
