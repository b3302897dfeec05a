// quendrel-merge-workbook OUTPUT: writes the workbook of 64,000 cell formats
// (50 of them different) and a sheet of a million cells that name them all,
// deflated at level 6 as spreadsheet programs write it.
#include <exception>
#include <iostream>
#include <string>

#include "MergeWorkbook.h"
#include "support/ZipArchive.h"

namespace {

using namespace quendrel::bench::merge;

constexpr const char* kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\r\n"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
    R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
    R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"
    R"(</Types>)";

constexpr const char* kRelationships =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\r\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
    R"(</Relationships>)";

constexpr const char* kWorkbook =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\r\n"
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)";

constexpr const char* kWorkbookRelationships =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\r\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(</Relationships>)";

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: quendrel-merge-workbook OUTPUT\n";
        return 2;
    }
    try {
        std::string sheet;
        StreamSheet([&](std::string_view chunk) { sheet += chunk; });
        quendrel::testing::ZipArchive archive(argv[1], ZIP_CREATE | ZIP_TRUNCATE);
        archive.Put("[Content_Types].xml", kContentTypes, 6);
        archive.Put("_rels/.rels", kRelationships, 6);
        archive.Put("xl/workbook.xml", kWorkbook, 6);
        archive.Put("xl/_rels/workbook.xml.rels", kWorkbookRelationships, 6);
        archive.Put("xl/styles.xml", StyleSheet(), 6);
        archive.Put("xl/worksheets/sheet1.xml", sheet, 6);
        archive.Commit();
    } catch (const std::exception& error) {
        std::cerr << "quendrel-merge-workbook: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
