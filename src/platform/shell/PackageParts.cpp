#include "platform/shell/PackageParts.h"

#include <fcntl.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fs/UniqueFd.h"
#include "platform/kernel/Errors.h"
#include "platform/shell/ZipPackage.h"

namespace quendrel::shell {

namespace {

constexpr std::string_view kOfficeDocumentTypes[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument",
};
constexpr std::string_view kStylesTypes[] = {
    kStylesRelationshipType,
    "http://purl.oclc.org/ooxml/officeDocument/relationships/styles",
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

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

std::string_view LocalName(std::string_view name)
{
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

void AppendUtf8(std::string& out, unsigned long code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// An attribute value with its character and entity references replaced;
// one that cannot be read is kept as written.
std::string DecodedValue(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const auto semicolon = raw[i] == '&' ? raw.find(';', i) : std::string_view::npos;
        if (semicolon == std::string_view::npos || semicolon - i > 10) {
            out += raw[i];
            continue;
        }
        const std::string_view name = raw.substr(i + 1, semicolon - i - 1);
        static constexpr std::pair<std::string_view, char> kNamed[] = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        const auto named = std::find_if(std::begin(kNamed), std::end(kNamed),
                                        [&](const auto& entity) { return entity.first == name; });
        if (named != std::end(kNamed)) {
            out += named->second;
            i = semicolon;
            continue;
        }
        if (name.size() >= 2 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            unsigned long code = 0;
            bool valid = !digits.empty();
            for (char c : digits) {
                const int digit = c >= '0' && c <= '9'               ? c - '0'
                                  : hex && c >= 'a' && c <= 'f'      ? c - 'a' + 10
                                  : hex && c >= 'A' && c <= 'F'      ? c - 'A' + 10
                                                                     : -1;
                if (digit < 0 || code > 0x10FFFF) {
                    valid = false;
                    break;
                }
                code = code * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
            }
            if (valid && code > 0 && code <= 0x10FFFF) {
                AppendUtf8(out, code);
                i = semicolon;
                continue;
            }
        }
        out += raw[i];
    }
    return out;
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
        const std::string_view rest = xml.substr(at);
        if (rest.starts_with("<!--")) {
            skipPast("-->");
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            skipPast("]]>");
            continue;
        }
        if (rest.starts_with("<?")) {
            skipPast("?>");
            continue;
        }
        if (rest.starts_with("<!") || rest.starts_with("</")) {
            skipPast(">");
            continue;
        }
        ++at;
        const std::size_t nameStart = at;
        while (at < xml.size() && !IsSpace(xml[at]) && xml[at] != '/' && xml[at] != '>' && xml[at] != '<')
            ++at;
        const std::string_view name = xml.substr(nameStart, at - nameStart);
        attributes.clear();
        bool readable = !name.empty();
        while (readable) {
            while (at < xml.size() && IsSpace(xml[at]))
                ++at;
            if (at >= xml.size() || xml[at] == '>' || xml[at] == '/')
                break;
            const std::size_t attributeStart = at;
            while (at < xml.size() && !IsSpace(xml[at]) && xml[at] != '=' && xml[at] != '>' && xml[at] != '/' &&
                   xml[at] != '<')
                ++at;
            const std::string_view attributeName = xml.substr(attributeStart, at - attributeStart);
            while (at < xml.size() && IsSpace(xml[at]))
                ++at;
            if (attributeName.empty() || at >= xml.size() || xml[at] != '=') {
                readable = false;
                break;
            }
            ++at;
            while (at < xml.size() && IsSpace(xml[at]))
                ++at;
            if (at >= xml.size() || (xml[at] != '"' && xml[at] != '\'')) {
                readable = false;
                break;
            }
            const char quote = xml[at++];
            const auto close = xml.find(quote, at);
            if (close == std::string_view::npos)
                return;
            attributes.push_back({LocalName(attributeName), DecodedValue(xml.substr(at, close - at))});
            at = close + 1;
        }
        if (readable && at < xml.size() && xml[at] == '/')
            ++at;
        if (readable && at < xml.size() && xml[at] == '>')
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

std::string FindStylePartInPackage(const std::string& diskPath, const std::string& shownPath,
                                   std::string_view contentType, const std::string& fallbackName)
{
    const fs::UniqueFd fd(::open(diskPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        throw PlatformError("Cannot open the package " + shownPath + ": " + std::strerror(errno));
    const ZipDirectory directory = ReadZipDirectory(fd.Get(), shownPath);
    const PartReader read = [&](const std::string& name) -> std::optional<std::string> {
        const auto entry = std::find_if(directory.entries.begin(), directory.entries.end(),
                                        [&](const ZipEntry& e) { return e.name == name; });
        if (entry == directory.entries.end())
            return std::nullopt;
        if (entry->size > kMaxPackageIndexPartSize)
            throw PlatformError("The part " + name + " of the package " + shownPath + " is larger than " +
                                std::to_string(kMaxPackageIndexPartSize >> 20) +
                                " MiB, far beyond any real one; the package is not read further");
        return ReadEntry(fd.Get(), *entry, shownPath, kMaxPackageIndexPartSize);
    };
    const std::vector<std::string> names = EntryNames(directory);
    if (auto found = FindStylePart(names, read, contentType))
        return *found;
    return FindEntryName(names, fallbackName).value_or(fallbackName);
}

} // namespace quendrel::shell
