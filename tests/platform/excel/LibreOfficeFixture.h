#pragma once

// Workbooks made by LibreOffice itself for the round-trip tests, and ways to
// look inside what it wrote. Shared by the spreadsheet-application tests and
// the cleaning run's tests.

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/excel/LibreOfficeEngine.h"

namespace quendrel::excel_test {

namespace fs = std::filesystem;

// A fresh folder for one test, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "quendrel-excel-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a scratch folder");
        path_ = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& Path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

    // The names in the folder, sorted.
    std::vector<std::string> Names() const;

private:
    fs::path path_;
};

inline void WriteBytes(const fs::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string ReadBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline std::vector<std::string> ScratchFolderNames(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::vector<std::string> ScratchFolder::Names() const { return ScratchFolderNames(path_); }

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
inline const char* kStyledSpreadsheetFods = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:styles>
  <style:style style:name="Default" style:family="table-cell"/>
  <style:style style:name="Budget" style:family="table-cell" style:parent-style-name="Default">
   <style:text-properties fo:font-weight="bold"/>
  </style:style>
  <style:style style:name="Warning Zone" style:family="table-cell" style:parent-style-name="Default">
   <style:table-cell-properties fo:background-color="#ffcc00"/>
  </style:style>
 </office:styles>
 <office:body>
  <office:spreadsheet>
   <table:table table:name="Sheet1">
    <table:table-row>
     <table:table-cell table:style-name="Budget" office:value-type="float" office:value="42"><text:p>42</text:p></table:table-cell>
     <table:table-cell table:style-name="Warning Zone" office:value-type="string"><text:p>hello</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:table-cell office:value-type="float" office:value="3.5"><text:p>3.5</text:p></table:table-cell>
    </table:table-row>
   </table:table>
  </office:spreadsheet>
 </office:body>
</office:document>
)";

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
    WriteBytes(fods, kStyledSpreadsheetFods);
    ConvertWithSoffice(fods, xls, kXlsKind);
    fs::remove(fods);
}

// One entry of a zip package, or nothing when it has none of that name.
inline std::optional<std::string> ZipEntry(const fs::path& package, const std::string& name)
{
    int error = 0;
    std::unique_ptr<zip_t, decltype(&zip_discard)> archive(zip_open(package.c_str(), ZIP_RDONLY, &error), &zip_discard);
    if (!archive)
        return std::nullopt;
    zip_stat_t stat;
    if (zip_stat(archive.get(), name.c_str(), 0, &stat) != 0)
        return std::nullopt;
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen(archive.get(), name.c_str(), 0), &zip_fclose);
    if (!file)
        return std::nullopt;
    std::string content(stat.size, '\0');
    if (zip_fread(file.get(), content.data(), stat.size) != static_cast<zip_int64_t>(stat.size))
        return std::nullopt;
    return content;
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
    ScratchFolder scratch;
    WorkbookView view;
    ConvertWithSoffice(workbook, scratch / "view.xlsx", kXlsxKind);
    view.cellStyles = CellStyleNames(ZipEntry(scratch / "view.xlsx", "xl/styles.xml").value_or(""));
    ConvertWithSoffice(workbook, scratch / "view.csv", kCsvKind);
    view.cells = ReadBytes(scratch / "view.csv");
    return view;
}

} // namespace quendrel::excel_test
