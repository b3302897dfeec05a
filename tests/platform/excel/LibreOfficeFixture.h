#pragma once

// Workbooks made by LibreOffice itself for the round-trip tests, and ways to
// look inside what it wrote. Shared by the spreadsheet-application tests and
// the cleaning run's tests. A test that uses them carries "LibreOffice" in
// its name, so that CTest runs it with the others one at a time.

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/excel/LibreOfficeEngine.h"
#include "support/FileBytes.h"
#include "support/ScratchFolder.h"
#include "support/StyledSpreadsheet.h"
#include "support/ZipArchive.h"

namespace quendrel::excel_test {

namespace fs = std::filesystem;

// Whether a real soffice can be run (tests that need one skip otherwise).
inline bool HaveRealSoffice()
{
    try {
        excel::FindSofficeProgram("soffice");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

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

// Converts with a real soffice through an engine of its own (own profile).
inline void ConvertWithSoffice(const fs::path& source, const fs::path& target, const excel::TargetKind& kind)
{
    excel::LibreOfficeEngine engine(excel::EngineSettings{"soffice", std::chrono::minutes(2)});
    engine.Convert(source, target, kind);
}

inline const excel::TargetKind kXlsKind{"xls", "MS Excel 97", excel::kCompoundFileSignature};
inline const excel::TargetKind kXlsxKind{"xlsx", "Calc MS Excel 2007 XML", excel::kZipSignature};
inline const excel::TargetKind kCsvKind{"csv", "Text - txt - csv (StarCalc)", ""};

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
