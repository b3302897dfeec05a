#include "app/serve/service/WorkbookFormat.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "formats/CompoundFile.h"

namespace quendrel::serve {

namespace {

constexpr std::string_view kZipSignature{"PK\x03\x04", 4};

constexpr std::array<std::pair<std::string_view, WorkbookFormat>, 5> kFormats{{
    {"xlsx", WorkbookFormat::Xlsx},
    {"xlsm", WorkbookFormat::Xlsm},
    {"xlam", WorkbookFormat::Xlam},
    {"xlsb", WorkbookFormat::Xlsb},
    {"xls", WorkbookFormat::Xls},
}};

} // namespace

std::optional<WorkbookFormat> FormatOfName(std::string_view clientName)
{
    const std::size_t dot = clientName.rfind('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    std::string extension(clientName.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [name, format] : kFormats)
        if (extension == name)
            return format;
    return std::nullopt;
}

std::string_view FormatName(WorkbookFormat format)
{
    for (const auto& [name, known] : kFormats)
        if (known == format)
            return name;
    return "";
}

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
