#include "formats/PackageRelationships.h"

#include <strings.h>

#include <algorithm>

#include "formats/Xml.h"
#include "formats/ZipPackage.h"

namespace quendrel::formats {

namespace {

constexpr std::string_view kOfficeDocumentTypes[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument",
};
constexpr std::string_view kStylesTypes[] = {
    kStylesRelationshipType,
    "http://purl.oclc.org/ooxml/officeDocument/relationships/styles",
};

using xml::LocalName;
using xml::Trimmed;

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

template <std::size_t N>
bool IsOneOf(std::string_view value, const std::string_view (&choices)[N])
{
    value = Trimmed(value);
    return std::any_of(std::begin(choices), std::end(choices),
                       [&](std::string_view choice) { return EqualsNoCase(value, choice); });
}

struct Attribute {
    std::string_view localName;
    std::string value;
};

// Calls `visit(localName, attributes)` for every start or empty-element
// tag of `xml`. Comments, processing instructions, declarations and end
// tags are passed over; a tag that cannot be read is dropped, and an
// unclosed quote ends the scan.
template <class Visit>
void ForEachStartTag(std::string_view xml, Visit visit)
{
    std::size_t at = 0;
    auto skipPast = [&](std::string_view end) {
        const auto found = xml.find(end, at);
        at = found == std::string_view::npos ? xml.size() : found + end.size();
    };
    std::vector<Attribute> attributes;
    while ((at = xml.find('<', at)) != std::string_view::npos) {
        if (const xml::UnparsedSection* section = xml::UnparsedSectionAt(xml, at)) {
            at = std::min(xml::UnparsedSectionEnd(xml, at, *section), xml.size());
            continue;
        }
        const std::string_view rest = xml.substr(at);
        if (rest.starts_with("<!") || rest.starts_with("</")) {
            skipPast(">");
            continue;
        }
        const std::size_t nameStart = at + 1;
        at = xml::ReadElementName(xml, nameStart).end;
        const std::string_view name = xml.substr(nameStart, at - nameStart);
        if (name.empty())
            continue;
        attributes.clear();
        const auto text = [&](xml::Range range) { return xml.substr(range.begin, range.end - range.begin); };
        const xml::AttributeRead last = xml::ReadAttributes(xml, at, xml.size(), [&](const xml::AttributeRead& read) {
            attributes.push_back({LocalName(text(read.name)), xml::DecodeReferences(text(read.value))});
        });
        at = last.next;
        if (last.outcome == xml::AttributeRead::NotClosed)
            return;
        if (last.outcome != xml::AttributeRead::NoAttribute)
            continue;
        if (at < xml.size() && xml[at] == '/')
            ++at;
        if (at < xml.size() && xml[at] == '>')
            visit(LocalName(name), attributes);
        // A tag cut short resumes at its next '<' (or ends at the input's end).
    }
}

const std::string* Find(const std::vector<Attribute>& attributes, std::string_view localName)
{
    for (const Attribute& attribute : attributes)
        if (attribute.localName == localName)
            return &attribute.value;
    return nullptr;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int HexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

std::string PercentDecoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2])) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool HasScheme(std::string_view target)
{
    const auto colon = target.find(':');
    if (colon == std::string_view::npos || colon == 0 || target.substr(0, colon).find('/') != std::string_view::npos)
        return false;
    auto isSchemeChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
               c == '.';
    };
    return std::all_of(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(colon), isSchemeChar);
}

// The entry name with its dot segments removed, or nothing for none left.
std::optional<std::string> NormalizedPath(std::string_view path)
{
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, slash - start);
        if (segment == "..") {
            if (!segments.empty())
                segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = slash + 1;
    }
    if (segments.empty())
        return std::nullopt;
    std::string joined;
    for (const std::string_view segment : segments) {
        if (!joined.empty())
            joined += '/';
        joined += segment;
    }
    return joined;
}

// The names a target may be stored under: percent-decoded, then as written.
std::vector<std::string> CandidateNames(std::string_view sourcePart, std::string_view target)
{
    std::vector<std::string> names;
    if (auto decoded = ResolvePartName(sourcePart, target))
        names.push_back(std::move(*decoded));
    std::string written(Trimmed(target));
    std::replace(written.begin(), written.end(), '\\', '/');
    if (!written.empty() && !HasScheme(written) && written.find('%') != std::string::npos) {
        const auto slash = sourcePart.find_last_of('/');
        const std::string folder(slash == std::string_view::npos ? "" : sourcePart.substr(0, slash + 1));
        if (auto asWritten = NormalizedPath(written.front() == '/' ? written : folder + written))
            if (names.empty() || *asWritten != names.front())
                names.push_back(std::move(*asWritten));
    }
    return names;
}

} // namespace

std::vector<Relationship> ScanRelationships(std::string_view xml)
{
    std::vector<Relationship> relationships;
    ForEachStartTag(xml, [&](std::string_view name, const std::vector<Attribute>& attributes) {
        if (name != "Relationship")
            return;
        const std::string* type = Find(attributes, "Type");
        const std::string* target = Find(attributes, "Target");
        if (!type || !target)
            return;
        const std::string* mode = Find(attributes, "TargetMode");
        relationships.push_back({*type, *target, mode && EqualsNoCase(Trimmed(*mode), "External")});
    });
    return relationships;
}

std::vector<ContentTypeOverride> ScanContentTypeOverrides(std::string_view xml)
{
    std::vector<ContentTypeOverride> overrides;
    ForEachStartTag(xml, [&](std::string_view name, const std::vector<Attribute>& attributes) {
        if (name != "Override")
            return;
        const std::string* partName = Find(attributes, "PartName");
        const std::string* contentType = Find(attributes, "ContentType");
        if (partName && contentType)
            overrides.push_back({*partName, *contentType});
    });
    return overrides;
}

std::optional<std::string> ResolvePartName(std::string_view sourcePart, std::string_view target)
{
    std::string path(Trimmed(target));
    // Some writers separate folders the Windows way.
    std::replace(path.begin(), path.end(), '\\', '/');
    if (const auto fragment = path.find('#'); fragment != std::string::npos)
        path.erase(fragment);
    if (path.empty() || HasScheme(path))
        return std::nullopt;
    if (path.front() != '/') {
        const auto slash = sourcePart.find_last_of('/');
        if (slash != std::string_view::npos)
            path.insert(0, sourcePart.substr(0, slash + 1));
    }
    return NormalizedPath(PercentDecoded(path));
}

std::string RelationshipsPartOf(std::string_view partName)
{
    const auto slash = partName.find_last_of('/');
    const std::string_view folder = slash == std::string_view::npos ? "" : partName.substr(0, slash + 1);
    const std::string_view file = slash == std::string_view::npos ? partName : partName.substr(slash + 1);
    return std::string(folder) + "_rels/" + std::string(file) + ".rels";
}

std::optional<std::string> FindStylePart(const std::vector<std::string>& entryNames, const PartReader& read,
                                         std::string_view contentType)
{
    auto readPart = [&](const std::string& name) -> std::optional<std::string> {
        const auto stored = FindEntryName(entryNames, name);
        return stored ? read(*stored) : std::nullopt;
    };
    auto firstPresent = [&](std::string_view source, std::string_view target) -> std::optional<std::string> {
        for (const std::string& name : CandidateNames(source, target))
            if (auto stored = FindEntryName(entryNames, name))
                return stored;
        return std::nullopt;
    };

    if (const auto packageRelationships = readPart("_rels/.rels"))
        for (const Relationship& document : ScanRelationships(*packageRelationships)) {
            if (document.external || !IsOneOf(document.type, kOfficeDocumentTypes))
                continue;
            const auto workbook = firstPresent("", document.target);
            if (!workbook)
                continue;
            const auto workbookRelationships = readPart(RelationshipsPartOf(*workbook));
            if (!workbookRelationships)
                continue;
            for (const Relationship& styles : ScanRelationships(*workbookRelationships))
                if (!styles.external && IsOneOf(styles.type, kStylesTypes))
                    if (auto found = firstPresent(*workbook, styles.target))
                        return found;
        }

    if (const auto contentTypes = readPart("[Content_Types].xml"))
        for (const ContentTypeOverride& entry : ScanContentTypeOverrides(*contentTypes))
            if (EqualsNoCase(Trimmed(entry.contentType), contentType))
                if (auto found = firstPresent("", entry.partName))
                    return found;
    return std::nullopt;
}

} // namespace quendrel::formats
