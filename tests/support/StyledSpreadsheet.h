#pragma once

// A flat OpenDocument spreadsheet (.fods) with two custom cell styles, for
// tests that have LibreOffice turn it into a workbook.

#include <string>

namespace quendrel::testing {

// The default cell style plus `boldStyle` (bold text) and `shadedStyle` (an
// orange background); `rows` are the table:table-row elements of Sheet1.
inline std::string StyledSpreadsheetFods(const std::string& boldStyle, const std::string& shadedStyle,
                                         const std::string& rows)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:styles>
  <style:style style:name="Default" style:family="table-cell"/>
  <style:style style:name=")" + boldStyle + R"(" style:family="table-cell" style:parent-style-name="Default">
   <style:text-properties fo:font-weight="bold"/>
  </style:style>
  <style:style style:name=")" + shadedStyle + R"(" style:family="table-cell" style:parent-style-name="Default">
   <style:table-cell-properties fo:background-color="#ffcc00"/>
  </style:style>
 </office:styles>
 <office:body>
  <office:spreadsheet>
   <table:table table:name="Sheet1">
)" + rows + R"(   </table:table>
  </office:spreadsheet>
 </office:body>
</office:document>
)";
}

} // namespace quendrel::testing
