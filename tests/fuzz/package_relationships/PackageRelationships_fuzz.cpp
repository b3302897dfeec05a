// The relationships and content-types scanner on any bytes: the input's
// pieces (split at NUL) become a package's content types, its relationships
// and the workbook's. Nothing may crash, every resolved name is a clean
// entry name, and the style part found is one of the package's entries.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "formats/PackageRelationships.h"

namespace {

void CheckEntryName(const std::optional<std::string>& name)
{
    if (!name)
        return;
    if (name->empty() || name->front() == '/' || name->back() == '/')
        std::abort();
    for (std::size_t start = 0; start <= name->size();) {
        const std::size_t end = std::min(name->find('/', start), name->size());
        const std::string_view segment = std::string_view(*name).substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..")
            std::abort();
        start = end + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quendrel::formats;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    for (const Relationship& relationship : ScanRelationships(bytes)) {
        CheckEntryName(ResolvePartName("xl/workbook.xml", relationship.target));
        CheckEntryName(ResolvePartName("", relationship.target));
    }
    for (const ContentTypeOverride& entry : ScanContentTypeOverrides(bytes))
        CheckEntryName(ResolvePartName("", entry.partName));

    std::map<std::string, std::string> parts{{"xl/workbook.xml", ""}, {"xl/Styles.xml", ""}, {"xl/s/st.xml", ""}};
    const char* names[] = {"[Content_Types].xml", "_rels/.rels", "xl/_rels/workbook.xml.rels"};
    std::size_t start = 0;
    for (const char* name : names) {
        const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
        parts[name] = std::string(bytes.substr(start, end - start));
        start = std::min(end + 1, bytes.size());
    }
    std::vector<std::string> entryNames;
    for (const auto& [name, content] : parts)
        entryNames.push_back(name);
    const PartReader read = [&](const std::string& name) -> std::optional<std::string> {
        const auto part = parts.find(name);
        if (part == parts.end())
            std::abort();
        return part->second;
    };
    for (const std::string_view contentType : {kStylesContentType, kBinaryStylesContentType}) {
        const auto found = FindStylePart(entryNames, read, contentType);
        if (found && std::find(entryNames.begin(), entryNames.end(), *found) == entryNames.end())
            std::abort();
    }
    return 0;
}
