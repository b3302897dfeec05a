#pragma once

// Finding a part of an office package the way the package itself names it:
// `_rels/.rels` leads to the office document (xl/workbook.xml), that part's
// relationships to the part of a given type, and `[Content_Types].xml`
// names parts by content type. Zip entries are matched ignoring ASCII case,
// as part names are compared. The XML parts are read by a small tolerant
// scanner over the formats library's one XML tokenizer: prefixes, attribute
// order, either quote and any whitespace.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendrel::formats {

inline constexpr std::string_view kStylesRelationshipType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr std::string_view kStylesContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
inline constexpr std::string_view kBinaryStylesContentType = "application/vnd.ms-excel.styles";

// Relationships and content types are small; a larger one is refused.
inline constexpr std::uint64_t kMaxPackageIndexPartSize = std::uint64_t{16} << 20;

struct Relationship {
    std::string type;
    std::string target;
    bool external = false;
};

struct ContentTypeOverride {
    std::string partName;
    std::string contentType;
};

// The Relationship elements of a relationships part, in order; what cannot
// be read as one is skipped.
[[nodiscard]] std::vector<Relationship> ScanRelationships(std::string_view xml);

// The Override elements of a content types part, in order.
[[nodiscard]] std::vector<ContentTypeOverride> ScanContentTypeOverrides(std::string_view xml);

// The zip entry name (no leading "/", no "." or ".." segments) that
// `target` names from the part `sourcePart` ("" for the package itself):
// relative to the source's folder, or absolute from the package's top.
// Nothing for an empty target or one with a scheme ("http:").
[[nodiscard]] std::optional<std::string> ResolvePartName(std::string_view sourcePart, std::string_view target);

// "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels"; "" -> "_rels/.rels".
[[nodiscard]] std::string RelationshipsPartOf(std::string_view partName);

// The bytes of the stored entry `entryName`, or nothing when it cannot be
// used. May throw FormatError (a damaged or oversized entry).
using PartReader = std::function<std::optional<std::string>(const std::string& entryName)>;

// The stored name of the package's style part: the workbook's styles
// relationship first, else the content types' Override with `contentType`.
// Nothing when neither names an entry that is present.
[[nodiscard]] std::optional<std::string> FindStylePart(const std::vector<std::string>& entryNames, const PartReader& read,
                                         std::string_view contentType);

} // namespace quendrel::formats
