#include "cleaning/PruneCellStyles.h"

#include <memory>
#include <optional>
#include <vector>

#include "cleaning/CleaningReport.h"
#include "ui/Catalog.h"
#include "text/Utf.h"
#include "ui/ShowMessage.h"
#include "platform/scripting/FileSystemObject.h"
#include "text/TelexToUnicode.h"

namespace quendrel {

namespace {

constexpr std::string_view kBuiltinMarker = "builtinId";
constexpr size_t npos = std::string_view::npos;

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
           || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

// What may follow an element name in a tag.
bool EndsElementName(std::string_view text, size_t at)
{
    return at < text.size() && (IsXmlSpace(text[at]) || text[at] == '/' || text[at] == '>');
}

bool StartsWithAt(std::string_view text, size_t at, std::string_view marker)
{
    return text.size() - at >= marker.size() && text.compare(at, marker.size(), marker) == 0;
}

// Just past the '>' that closes the tag opening at `from`; a '>' inside a
// quoted attribute value does not close it. npos when the tag is not closed.
size_t TagEnd(std::string_view text, size_t from)
{
    const char* data = text.data();
    for (size_t i = from, size = text.size(); i < size; ++i) {
        const char c = data[i];
        if (c == '>')
            return i + 1;
        if (c == '"' || c == '\'') {
            i = text.find(c, i + 1);
            if (i == npos)
                return npos;
        }
    }
    return npos;
}

bool IsSelfClosing(std::string_view text, size_t tagEnd) { return text[tagEnd - 2] == '/'; }

struct ByteRange {
    size_t begin;
    size_t end;
};

// The first cellStyles list: its start tag, the value of its count attribute,
// and its namespace prefix ("x:" or empty).
struct StyleListStart {
    size_t begin;
    size_t contentBegin;
    std::string_view prefix;
    std::optional<ByteRange> countValue;
};

// The value of the attribute `wanted` among the start tag's attributes
// [from, to); quoted with either quote character.
std::optional<ByteRange> FindAttributeValue(std::string_view text, size_t from, size_t to, std::string_view wanted)
{
    size_t i = from;
    for (;;) {
        while (i < to && IsXmlSpace(text[i]))
            ++i;
        const size_t nameBegin = i;
        while (i < to && !IsXmlSpace(text[i]) && text[i] != '=' && text[i] != '/' && text[i] != '>')
            ++i;
        const std::string_view name = text.substr(nameBegin, i - nameBegin);
        while (i < to && IsXmlSpace(text[i]))
            ++i;
        if (name.empty() || i >= to || text[i] != '=')
            return std::nullopt;
        ++i;
        while (i < to && IsXmlSpace(text[i]))
            ++i;
        if (i >= to || (text[i] != '"' && text[i] != '\''))
            return std::nullopt;
        const size_t valueBegin = i + 1;
        const size_t valueEnd = text.find(text[i], valueBegin);
        if (valueEnd == npos || valueEnd >= to)
            return std::nullopt;
        if (name == wanted)
            return ByteRange{valueBegin, valueEnd};
        i = valueEnd + 1;
    }
}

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

// Whether `at` lies inside a comment, a CDATA section or a processing
// instruction, where markup is text: a list commented out is no list.
bool InsideUnparsedText(std::string_view text, size_t at)
{
    for (const auto& [open, close] : {std::pair<std::string_view, std::string_view>{"<!--", "-->"},
                                      {"<![CDATA[", "]]>"}, {"<?", "?>"}}) {
        const size_t opened = text.rfind(open, at);
        if (opened == npos)
            continue;
        const size_t closed = text.find(close, opened + open.size());
        if (closed == npos || closed + close.size() > at)
            return true;
    }
    return false;
}

// An attribute value as text: the five named entities and character
// references decoded, anything else left as written.
std::string DecodedValue(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        const size_t semicolon = value[i] == '&' ? value.find(';', i) : npos;
        if (semicolon == npos || semicolon - i > 10) {
            out += value[i];
            continue;
        }
        const std::string_view entity = value.substr(i + 1, semicolon - i - 1);
        static constexpr std::pair<std::string_view, char> kNamed[] = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        bool decoded = false;
        for (const auto& [name, c] : kNamed)
            if (entity == name) {
                out += c;
                decoded = true;
            }
        if (!decoded && entity.size() > 1 && entity[0] == '#') {
            const bool hex = entity[1] == 'x' || entity[1] == 'X';
            const std::string_view digits = entity.substr(hex ? 2 : 1);
            char32_t code = 0;
            bool ok = !digits.empty();
            for (const char d : digits) {
                const int v = d >= '0' && d <= '9' ? d - '0'
                              : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                              : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                            : -1;
                ok = ok && v >= 0 && code <= 0x10FFFF;
                code = code * (hex ? 16 : 10) + static_cast<char32_t>(v < 0 ? 0 : v);
            }
            if (ok) {
                AppendUtf8(out, code);
                decoded = true;
            }
        }
        if (!decoded) {
            out += value[i];
            continue;
        }
        i = semicolon;
    }
    return out;
}

// No list, an empty list written as one self-closing tag, or a start tag
// that is not closed: nothing.
std::optional<StyleListStart> FindStyleListStart(std::string_view text)
{
    constexpr std::string_view kListName = "cellStyles";
    for (size_t at = text.find(kListName); at != npos; at = text.find(kListName, at + 1)) {
        if (InsideUnparsedText(text, at))
            continue;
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
        if (afterName < text.size() && (IsXmlSpace(text[afterName]) || text[afterName] == '>'))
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
// anything else (kept as it is). An entry goes with the whitespace before it,
// so a list laid out on lines loses whole lines. Nothing when the list or one
// of its items is not closed.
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
        if (IsXmlSpace(c)) {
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
        } else if (StartsWithAt(text, i, "<!--")) {
            itemEnd = text.find("-->", i + 4);
            if (itemEnd != npos)
                itemEnd += 3;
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
                scan.removedNames.push_back(name ? DecodedValue(text.substr(name->begin, name->end - name->begin))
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

std::shared_ptr<const std::string> ReadStyleSheet(scripting::FileSystemObject& fileSystem,
                                                  const std::string& stylesPath)
{
    auto stream = fileSystem.OpenTextFile(stylesPath);
    const auto tooLarge = [&](std::uint64_t size) {
        return StyleSheetTooLargeError("The style sheet \"" + stylesPath + "\" holds " + std::to_string(size)
                                       + " bytes, more than the " + std::to_string(kMaxStyleSheetBytes >> 20)
                                       + " MiB that can be cleaned; it was left unchanged.");
    };
    if (std::uint64_t size = stream->SizeInBytes(); size > kMaxStyleSheetBytes)
        throw tooLarge(size);
    std::shared_ptr<const std::string> styleSheet = stream->ReadAllShared();
    stream->Close();
    if (styleSheet->size() > kMaxStyleSheetBytes)
        throw tooLarge(styleSheet->size());
    return styleSheet;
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

std::u16string RemovedStylesMessage(std::size_t removedCount) { return text::RemovedStyles(removedCount); }

bool PruneStyleFile(scripting::FileSystemObject& fileSystem, const std::string& stylesPath,
                    std::string_view fileName, const std::function<StyleFilePruning(std::string_view)>& prune,
                    const MessageSink& show)
{
    if (!fileSystem.FileExists(stylesPath))
        return false;
    if (fileSystem.GetFile(stylesPath).Name() != fileName)
        return false;
    const std::shared_ptr<const std::string> part = ReadStyleSheet(fileSystem, stylesPath);
    StyleFilePruning pruned = prune(*part);
    if (CleaningReport* report = CurrentReport()) {
        report->removedCount = pruned.removedCount;
        report->removedNames = pruned.removedNames;
        report->stylePartBytesBefore = part->size();
        report->stylePartBytesAfter = pruned.removedCount == 0 ? part->size() : pruned.bytes.size();
    }
    if (pruned.removedCount == 0)
        return false;
    auto stream = fileSystem.CreateTextFile(stylesPath, true);
    stream->WriteMoved(std::move(pruned.bytes));
    stream->Close();
    if (show)
        show(RemovedStylesMessage(pruned.removedCount));
    else
        ShowMessage(RemovedStylesMessage(pruned.removedCount));
    return true;
}

bool PruneCellStyles(scripting::FileSystemObject& fileSystem, const std::string& stylesPath,
                     const MessageSink& show)
{
    return PruneStyleFile(
        fileSystem, stylesPath, kStyleSheetFileName,
        [](std::string_view styleSheet) {
            CellStylePruning pruned = PruneCellStylesText(styleSheet);
            return StyleFilePruning{std::move(pruned.text), pruned.removedCount, std::move(pruned.removedNames)};
        },
        show);
}

bool PruneCellStyles(const std::string& stylesPath)
{
    auto fileSystem = ole::CreateObject<scripting::FileSystemObject>(scripting::kFileSystemObjectProgId);
    return PruneCellStyles(*fileSystem, stylesPath);
}

} // namespace quendrel
