#include "formats/PruneCellStyles.h"

#include <optional>
#include <vector>

#include "formats/Xml.h"

namespace quendrel::formats {

namespace {

constexpr std::string_view kBuiltinMarker = "builtinId";
using ByteRange = xml::Range;
using xml::DecodeReferences;
using xml::FindAttributeValue;
using xml::FindOutsideUnparsed;
using xml::IsSpace;
using xml::npos;
using xml::StartsWithAt;
using xml::TagEnd;

bool IsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
           || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

// What may follow an element name in a tag.
bool EndsElementName(std::string_view text, size_t at) { return at < text.size() && xml::EndsElementName(text[at]); }

bool IsSelfClosing(std::string_view text, size_t tagEnd) { return text[tagEnd - 2] == '/'; }

// The first cellStyles list: its start tag, the value of its count attribute,
// and its namespace prefix ("x:" or empty).
struct StyleListStart {
    size_t begin;
    size_t contentBegin;
    std::string_view prefix;
    std::optional<ByteRange> countValue;
};

// The '<' and prefix of a start tag whose local name begins at `nameAt`.
std::optional<std::pair<size_t, std::string_view>> TagOpening(std::string_view text, size_t nameAt)
{
    if (nameAt == 0)
        return std::nullopt;
    if (text[nameAt - 1] == '<')
        return std::pair{nameAt - 1, std::string_view()};
    if (text[nameAt - 1] != ':')
        return std::nullopt;
    size_t lt = nameAt - 1;
    while (lt > 0 && IsNameChar(text[lt - 1]))
        --lt;
    if (lt == 0 || lt == nameAt - 1 || text[lt - 1] != '<')
        return std::nullopt;
    return std::pair{lt - 1, text.substr(lt, nameAt - lt)};
}

// No list, an empty list written as one self-closing tag, or a start tag
// that is not closed: nothing.
std::optional<StyleListStart> FindStyleListStart(std::string_view text)
{
    constexpr std::string_view kListName = "cellStyles";
    for (size_t at = FindOutsideUnparsed(text, kListName); at != npos; at = FindOutsideUnparsed(text, kListName, at + 1)) {
        auto opening = TagOpening(text, at);
        if (!opening || !EndsElementName(text, at + kListName.size()))
            continue;
        const size_t tagEnd = TagEnd(text, at);
        if (tagEnd == npos || IsSelfClosing(text, tagEnd))
            return std::nullopt;
        return StyleListStart{opening->first, tagEnd, opening->second,
                              FindAttributeValue(text, at + kListName.size(), tagEnd - 1, "count")};
    }
    return std::nullopt;
}

// The markers of one list, with its prefix.
struct ListMarkers {
    explicit ListMarkers(std::string_view prefix)
        : entryOpen(Joined("<", prefix, "cellStyle"))
        , entryClose(Joined("</", prefix, "cellStyle"))
        , listClose(Joined(entryClose, "", "s"))
    {
    }
    static std::string Joined(std::string_view a, std::string_view b, std::string_view c)
    {
        std::string joined;
        joined.reserve(a.size() + b.size() + c.size());
        joined.append(a).append(b).append(c);
        return joined;
    }
    std::string entryOpen;
    std::string entryClose;
    std::string listClose;
};

// Just past an entry starting at `at`: its "/>" or, for an entry with child
// elements, its end tag. npos when it is not closed.
size_t EntryEnd(std::string_view text, size_t at, const ListMarkers& markers)
{
    const size_t tagEnd = TagEnd(text, at);
    if (tagEnd == npos || IsSelfClosing(text, tagEnd))
        return tagEnd;
    for (size_t close = text.find(markers.entryClose, tagEnd); close != npos;
         close = text.find(markers.entryClose, close + 1)) {
        const size_t afterName = close + markers.entryClose.size();
        if (afterName < text.size() && (IsSpace(text[afterName]) || text[afterName] == '>'))
            return TagEnd(text, close);
    }
    return npos;
}

std::optional<ByteRange> NameAttribute(std::string_view text, size_t attributesBegin, size_t tagEnd)
{
    const size_t attributesEnd = IsSelfClosing(text, tagEnd) ? tagEnd - 2 : tagEnd - 1;
    return FindAttributeValue(text, attributesBegin, attributesEnd, "name");
}

// What one pass over the list found.
struct StyleListScan {
    size_t end = 0;              // just past "</cellStyles>"
    size_t keptCount = 0;        // entries that stay, before the region included
    size_t removedCount = 0;     // entries that go
    std::vector<ByteRange> dropped; // entries that go, each with the whitespace before it
    std::vector<std::string> removedNames;
};

void AddDropped(std::vector<ByteRange>& dropped, ByteRange range)
{
    if (!dropped.empty() && dropped.back().end == range.begin)
        dropped.back().end = range.end;
    else
        dropped.push_back(range);
}

// Walks the list's content item by item: whitespace, entries, comments,
// CDATA sections and processing instructions, anything else (kept as it
// is). An entry goes with the whitespace before it, so a list laid out on
// lines loses whole lines. Nothing when the list or one of its items is not
// closed.
std::optional<StyleListScan> ScanStyleList(std::string_view text, const StyleListStart& list)
{
    const ListMarkers markers(list.prefix);
    StyleListScan scan;
    bool inRegion = false;
    size_t previousItemEnd = list.contentBegin;
    size_t i = list.contentBegin;
    const size_t size = text.size();
    while (i < size) {
        const char c = text[i];
        if (IsSpace(c)) {
            ++i;
            continue;
        }
        size_t itemEnd;
        if (c != '<') {
            itemEnd = text.find('<', i);
        } else if (StartsWithAt(text, i, markers.listClose)
                   && EndsElementName(text, i + markers.listClose.size())) {
            scan.end = TagEnd(text, i);
            if (scan.end == npos)
                return std::nullopt;
            return scan;
        } else if (const xml::UnparsedSection* section = xml::UnparsedSectionAt(text, i)) {
            itemEnd = xml::UnparsedSectionEnd(text, i, *section);
        } else if (StartsWithAt(text, i, markers.entryOpen) && EndsElementName(text, i + markers.entryOpen.size())) {
            itemEnd = EntryEnd(text, i, markers);
            if (itemEnd == npos)
                return std::nullopt;
            // The region begins at the first entry with a name, wherever other
            // writers put that attribute.
            const std::optional<ByteRange> name = NameAttribute(text, i + markers.entryOpen.size(), TagEnd(text, i));
            inRegion = inRegion || name.has_value();
            const std::string_view entry = text.substr(i, itemEnd - i);
            if (!inRegion || entry.find(kBuiltinMarker) != npos) {
                ++scan.keptCount;
            } else {
                ++scan.removedCount;
                AddDropped(scan.dropped, {previousItemEnd, itemEnd});
                scan.removedNames.push_back(name ? DecodeReferences(text.substr(name->begin, name->end - name->begin))
                                                 : std::string());
            }
        } else {
            itemEnd = TagEnd(text, i);
        }
        if (itemEnd == npos)
            return std::nullopt;
        i = previousItemEnd = itemEnd;
    }
    return std::nullopt;
}

std::string Without(std::string_view text, ByteRange range)
{
    std::string out;
    out.reserve(text.size() - (range.end - range.begin));
    out.append(text.substr(0, range.begin));
    out.append(text.substr(range.end));
    return out;
}

// The text with the count value replaced and the dropped ranges left out;
// the count value lies before every dropped range.
std::string Rebuilt(std::string_view text, const std::optional<ByteRange>& countValue, const StyleListScan& scan)
{
    const std::string count = std::to_string(scan.keptCount);
    std::string out;
    out.reserve(text.size() + count.size());
    size_t copied = 0;
    if (countValue) {
        out.append(text.substr(0, countValue->begin));
        out.append(count);
        copied = countValue->end;
    }
    for (const ByteRange& range : scan.dropped) {
        out.append(text.substr(copied, range.begin - copied));
        copied = range.end;
    }
    out.append(text.substr(copied));
    return out;
}

} // namespace

CellStylePruning PruneCellStylesText(std::string_view styleSheet)
{
    const std::optional<StyleListStart> list = FindStyleListStart(styleSheet);
    if (!list)
        return {std::string(styleSheet), 0};
    const std::optional<StyleListScan> scan = ScanStyleList(styleSheet, *list);
    if (!scan || scan->removedCount == 0)
        return {std::string(styleSheet), 0};
    // The format allows no empty list.
    if (scan->keptCount == 0)
        return {Without(styleSheet, {list->begin, scan->end}), scan->removedCount, scan->removedNames};
    return {Rebuilt(styleSheet, list->countValue, *scan), scan->removedCount, scan->removedNames};
}

} // namespace quendrel::formats
