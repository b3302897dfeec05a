#include "app/serve/service/WorkbookFormat.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "formats/CompoundFile.h"

namespace quendrel::serve {

namespace {

constexpr std::string_view kZipSignature{"PK\x03\x04", 4};

} // namespace

std::string_view ContentTypeOf(WorkbookFormat format)
{
    switch (format) {
    case WorkbookFormat::Xlsx: return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    case WorkbookFormat::Xlsm: return "application/vnd.ms-excel.sheet.macroEnabled.12";
    case WorkbookFormat::Xlam: return "application/vnd.ms-excel.addin.macroEnabled.12";
    case WorkbookFormat::Xlsb: return "application/vnd.ms-excel.sheet.binary.macroEnabled.12";
    case WorkbookFormat::Xls: return "application/vnd.ms-excel";
    }
    return "application/octet-stream";
}

Signature CheckSignature(WorkbookFormat format, std::string_view firstBytes)
{
    const bool zip = firstBytes.starts_with(kZipSignature);
    const bool compound = formats::HasCompoundFileSignature(firstBytes);
    if (format == WorkbookFormat::Xls)
        // The engine also converts what Excel saved as .xls without a compound
        // file (a web page, older workbooks); a zip under that name is none.
        return zip || firstBytes.size() < 2 ? Signature::Foreign : Signature::Matches;
    if (zip)
        return Signature::Matches;
    return compound ? Signature::Encrypted : Signature::Foreign;
}

} // namespace quendrel::serve
