// Which parts of a package hold cell-format positions, by content type.
#include <algorithm>
#include <cctype>
#include <string>

#include "formats/MergeCellFormats.h"
#include "formats/Xml.h"

namespace quendrel::formats {

namespace {

using Holding = CellFormatHolding;

struct KnownPart {
    std::string_view contentType; // lower case
    Holding holding;
    bool namesNumberFormats;
    std::string_view why;
};

constexpr std::string_view kSheetsWhy = "cells, rows and columns name cell formats";
constexpr std::string_view kNoneWhy = "names no cell format";

constexpr KnownPart kKnownParts[] = {
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml", Holding::Yes, false, kSheetsWhy},
    {"application/vnd.ms-excel.macrosheet+xml", Holding::Yes, false, kSheetsWhy},
    {"application/vnd.ms-excel.intlmacrosheet+xml", Holding::Yes, false, kSheetsWhy},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.revisionlog+xml", Holding::Unknown, false,
     "a shared workbook's change log, whose old and new cells name cell formats that are not renumbered"},
    {"application/vnd.ms-excel.binindexws", Holding::Unknown, false,
     "an index of byte offsets into its sheet, which renumbering moves"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.pivottable+xml", Holding::No, true,
     "names differential formats, and number formats by id"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.pivotcachedefinition+xml", Holding::No, true,
     "names number formats by id"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml", Holding::No, false,
     "the style part itself, which the merge rewrites"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.ms-excel.sheet.macroenabled.main+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.ms-excel.template.macroenabled.main+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.ms-excel.addin.macroenabled.main+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.chartsheet+xml", Holding::No, false,
     "a chart sheet has no cells"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.dialogsheet+xml", Holding::No, false,
     "a dialog sheet has no cells"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml", Holding::No, false,
     "names differential formats, and styles by name"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.tablesinglecells+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.pivotcacherecords+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.querytable+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheetmetadata+xml", Holding::No, false,
     "its positions are cell and value metadata"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedstrings+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.calcchain+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.externallink+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.connections+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.volatiledependencies+xml", Holding::No, false,
     kNoneWhy},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.revisionheaders+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.usernames+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.printersettings", Holding::No, false, kNoneWhy},
    {"application/vnd.ms-excel.threadedcomments+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.ms-excel.person+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.ms-excel.slicer+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.ms-excel.slicercache+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.ms-excel.timeline+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.ms-excel.timelinecache+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.ms-excel.controlproperties+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.ms-excel.rdrichvalue+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.ms-excel.rdrichvaluestructure+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.ms-excel.rdrichvaluetypes+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.ms-excel.richvaluerel+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.ms-excel.rdarray+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.ms-excel.rdsupportingpropertybag+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.ms-excel.rdsupportingpropertybagstructure+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.ms-excel.richstyles+xml", Holding::No, false, "names differential formats"},
    {"application/vnd.openxmlformats-officedocument.drawing+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.openxmlformats-officedocument.vmldrawing", Holding::No, false, kNoneWhy},
    {"application/vnd.openxmlformats-officedocument.drawingml.chart+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.openxmlformats-officedocument.drawingml.chartshapes+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.ms-office.chartstyle+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.ms-office.chartcolorstyle+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.openxmlformats-officedocument.theme+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.openxmlformats-officedocument.themeoverride+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.openxmlformats-package.relationships+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.openxmlformats-package.core-properties+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.openxmlformats-officedocument.extended-properties+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.openxmlformats-officedocument.custom-properties+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.openxmlformats-officedocument.customxmlproperties+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.openxmlformats-package.digital-signature-origin", Holding::No, false, kNoneWhy},
    {"application/vnd.openxmlformats-package.digital-signature-xmlsignature+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.ms-office.vbaproject", Holding::No, false, kNoneWhy},
    {"application/vnd.ms-office.vbaprojectsignature", Holding::No, false, kNoneWhy},
    {"application/vnd.ms-office.vbaprojectsignatureagile", Holding::No, false, kNoneWhy},
    {"application/vnd.ms-office.vbaprojectsignaturev3", Holding::No, false, kNoneWhy},
    {"application/vnd.ms-office.activex+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.ms-office.activex", Holding::No, false, kNoneWhy},
    {"application/vnd.openxmlformats-officedocument.oleobject", Holding::No, false, kNoneWhy},
    {"application/vnd.ms-office.webextension+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.ms-office.webextensiontaskpanes+xml", Holding::No, false, kNoneWhy},
    {"application/vnd.ms-office.classificationlabels+xml", Holding::No, false, kNoneWhy},
    // Embedded workbooks and documents carry styles of their own.
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", Holding::No, false, kNoneWhy},
    {"application/vnd.ms-excel.sheet.macroenabled.12", Holding::No, false, kNoneWhy},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", Holding::No, false, kNoneWhy},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", Holding::No, false, kNoneWhy},
    {"application/vnd.ms-excel", Holding::No, false, kNoneWhy},
    {"application/vnd.ms-office.legacydiagramtext", Holding::No, false, kNoneWhy},
};

std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

} // namespace

PartCellFormatUse PartHoldsCellFormatIndices(std::string_view partName, std::string_view contentType)
{
    const std::string type = Lower(xml::Trimmed(contentType.substr(0, contentType.find(';'))));
    for (const KnownPart& part : kKnownParts)
        if (part.contentType == type)
            return {part.holding, part.namesNumberFormats, part.why};
    if (type.starts_with("image/") || type.starts_with("audio/") || type.starts_with("video/")
        || type.starts_with("font/") || type == "application/x-fontdata" || type == "application/vnd.ms-opentype"
        || type == "application/x-font-ttf" || type == "application/vnd.openxmlformats-officedocument.obfuscatedfont")
        return {Holding::No, false, "a picture, a sound or a font"};
    if (type == "application/xml" || type == "text/xml") {
        const std::string name = Lower(partName.starts_with('/') ? partName.substr(1) : partName);
        if (name.starts_with("customxml/"))
            return {Holding::No, false, "custom XML data, which Excel keeps and reads no format from"};
        if (name == "xl/xmlmaps.xml")
            return {Holding::No, false, "the XML maps name cells, not formats"};
    }
    return {Holding::Unknown, false, "a part of a kind the merge does not know"};
}

} // namespace quendrel::formats
