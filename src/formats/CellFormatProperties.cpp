#include "formats/CellFormatProperties.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace quendrel::formats::xf {

namespace {

using xml::IsSpace;
using xml::npos;
using xml::Range;
using xml::Trimmed;

// Larger positions than any style sheet within the size limit can hold.
constexpr std::uint64_t kMaxReference = 0xFFFFFFFFu;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void Malformed(const std::string& what, size_t at)
{
    throw Refused{CompactionRefusal::Malformed, what + " at byte " + std::to_string(at)};
}

// An attribute as written: its qualified name and its value between the quotes.
struct Attribute {
    Range name;
    Range value;
};

// One markup item of the document.
struct Tag {
    enum Kind { Start, End, Empty, Other } kind = Other;
    size_t begin = 0;         // its '<'
    size_t end = 0;           // just past its '>'
    Range name;               // qualified name as written (start, end and empty tags)
    size_t localName = 0;     // where the name's part after any prefix begins
    size_t attributesEnd = 0; // just past the last attribute, or the name when there is none
    // The values of the two unprefixed attributes the lists are read by.
    std::optional<Range> xfId;
    std::optional<Range> count;
};

void Remember(std::optional<Range>& slot, Range value, const char* name, size_t at)
{
    if (slot)
        Malformed(std::string("a repeated ") + name + " attribute", at);
    slot = value;
}

// Why an attribute could not be read, as the refusal says it.
[[noreturn]] void Unread(const xml::AttributeRead& read)
{
    switch (read.outcome) {
    case xml::AttributeRead::NoQuotes:
        Malformed("an attribute value without quotes", read.name.begin);
    case xml::AttributeRead::NotClosed:
        Malformed("an attribute value that is not closed", read.name.begin);
    default:
        Malformed("an attribute without a value", read.name.begin);
    }
}

// The attributes of a start, end or empty tag from `i` (just past its name)
// up to its '>', in one pass: the tag's end and the values it keeps are set,
// and every attribute is appended to `all` when it is given.
void ReadTagAttributes(std::string_view text, size_t i, Tag& tag, std::vector<Attribute>* all)
{
    const char* data = text.data();
    const size_t size = text.size();
    tag.attributesEnd = i;
    const xml::AttributeRead last = xml::ReadAttributes(text, i, size, [&](const xml::AttributeRead& read) {
        if (tag.kind == Tag::End)
            Malformed("an end tag with attributes", tag.begin);
        if (read.lessThanInValue) // XML has no '<' in a value: its closing quote is taken as missing
            Malformed("an attribute value that is not closed", read.name.begin);
        if (all != nullptr)
            all->push_back({read.name, read.value});
        tag.attributesEnd = read.next;
        const size_t nameBegin = read.name.begin;
        const size_t nameSize = read.name.end - nameBegin;
        if (nameSize == 4 && std::memcmp(data + nameBegin, "xfId", 4) == 0)
            Remember(tag.xfId, read.value, "xfId", nameBegin);
        else if (nameSize == 5 && std::memcmp(data + nameBegin, "count", 5) == 0)
            Remember(tag.count, read.value, "count", nameBegin);
    });
    i = last.next;
    const bool atTagEnd = last.outcome == xml::AttributeRead::NoAttribute;
    if (atTagEnd && i >= size)
        Malformed("a tag that is not closed", tag.begin);
    if (atTagEnd && data[i] == '>') {
        tag.end = i + 1;
        return;
    }
    if (atTagEnd && tag.kind != Tag::End && i + 1 < size && data[i + 1] == '>') {
        tag.kind = Tag::Empty;
        tag.end = i + 2;
        return;
    }
    if (tag.kind == Tag::End)
        Malformed("an end tag with attributes", tag.begin);
    if (atTagEnd)
        Malformed("an attribute without a value", i); // a '/' that does not end the tag
    Unread(last);
}

// The markup item at `at` (a '<').
Tag ReadTag(std::string_view text, size_t at, std::vector<Attribute>* attributes = nullptr)
{
    Tag tag;
    tag.begin = at;
    if (const xml::UnparsedSection* section = xml::UnparsedSectionAt(text, at)) {
        tag.end = xml::UnparsedSectionEnd(text, at, *section);
        if (tag.end == npos)
            Malformed(std::string(section->what) + " that is not closed", at + section->open.size());
        return tag;
    }
    const char second = at + 1 < text.size() ? text[at + 1] : '\0';
    if (second == '!') {
        // A document type could define entities that expand into entries.
        Malformed("a document type declaration", at);
    }
    tag.kind = second == '/' ? Tag::End : Tag::Start;
    const size_t nameBegin = at + (tag.kind == Tag::End ? 2 : 1);
    const xml::ElementNameRead name = xml::ReadElementName(text, nameBegin);
    if (name.end == nameBegin)
        Malformed("a tag without a name", at);
    tag.name = {nameBegin, name.end};
    tag.localName = name.localBegin;
    ReadTagAttributes(text, name.end, tag, attributes);
    return tag;
}

std::string_view Text(std::string_view text, Range range) { return text.substr(range.begin, range.end - range.begin); }

// Names are short: a loop beats a library call here.
bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

std::string_view LocalName(std::string_view text, const Tag& tag)
{
    return text.substr(tag.localName, tag.name.end - tag.localName);
}

Reference ReadReference(std::string_view text, Range value)
{
    size_t begin = value.begin;
    size_t end = value.end;
    while (begin < end && IsSpace(text[begin]))
        ++begin;
    while (end > begin && IsSpace(text[end - 1]))
        --end;
    if (begin == end)
        Malformed("an empty xfId", value.begin);
    Reference reference{{begin, end}, 0};
    for (size_t i = begin; i < end; ++i) {
        if (!IsDigit(text[i]))
            Malformed("an xfId that is not a number", value.begin);
        reference.position = reference.position * 10 + static_cast<unsigned>(text[i] - '0');
        if (reference.position > kMaxReference)
            Malformed("an xfId beyond any list", value.begin);
    }
    return reference;
}

struct ListKind {
    std::string_view listName;
    std::string_view entryName;
    List StyleLists::*list;
};

constexpr ListKind kListKinds[] = {
    {"cellStyleXfs", "xf", &StyleLists::formats},
    {"cellXfs", "xf", &StyleLists::cellFormats},
    {"cellStyles", "cellStyle", &StyleLists::styles},
};

// The list's own count, as far as the text could hold that many entries:
// saves regrowing the entries of a large list.
size_t EntryCountHint(std::string_view text, const Tag& listTag)
{
    constexpr size_t kSmallestEntry = 5; // "<xf/>"
    size_t count = 0;
    if (listTag.count)
        for (size_t i = listTag.count->begin; i < listTag.count->end && IsDigit(text[i]); ++i)
            count = std::min(count * 10 + static_cast<size_t>(text[i] - '0'), text.size() / kSmallestEntry);
    return count;
}

// --- What a format says about its groups -------------------------------------

constexpr std::string_view kGroupIds[] = {"numFmtId", "fontId", "fillId", "borderId"};
constexpr std::string_view kGroupFlags[] = {"applyNumberFormat", "applyFont",      "applyFill",
                                            "applyBorder",       "applyAlignment", "applyProtection"};
constexpr std::string_view kGroupChildren[] = {"alignment", "protection"};

// The values an alignment or protection attribute has when it is left out
// (the schema's defaults, which Excel and LibreOffice both assume), and
// whether it is a boolean, written 1/true or 0/false.
struct AttributeDefault {
    std::string_view name;
    std::string_view value;
    bool boolean;
};

constexpr AttributeDefault kAlignmentDefaults[] = {
    {"horizontal", "general", false}, {"vertical", "bottom", false},   {"textRotation", "0", false},
    {"wrapText", "0", true},          {"indent", "0", false},          {"relativeIndent", "0", false},
    {"justifyLastLine", "0", true},   {"shrinkToFit", "0", true},      {"readingOrder", "0", false},
};
constexpr AttributeDefault kProtectionDefaults[] = {{"locked", "1", true}, {"hidden", "0", true}};

// The attributes of an alignment or protection child as sorted "name=value"
// lines, booleans in one spelling, defaults left out: an absent child, an
// empty one and one that spells out the defaults compare equal. False when
// a value holds a reference whose meaning is not expanded here.
template <size_t N>
bool CanonicalAttributes(std::string_view text, const std::vector<Attribute>& attributes,
                         const AttributeDefault (&defaults)[N], std::string& out)
{
    std::vector<std::string> lines;
    for (const Attribute& attribute : attributes) {
        const std::string_view name = Text(text, attribute.name);
        std::string_view value = Trimmed(Text(text, attribute.value));
        if (xml::HoldsReference(value))
            return false;
        const auto known = std::find_if(std::begin(defaults), std::end(defaults),
                                        [&](const AttributeDefault& d) { return d.name == name; });
        if (known != std::end(defaults) && known->boolean) {
            if (value == "true")
                value = "1";
            else if (value == "false")
                value = "0";
        }
        if (known != std::end(defaults) && value == known->value)
            continue;
        lines.push_back(std::string(name) + "=" + std::string(value));
    }
    std::sort(lines.begin(), lines.end());
    for (const std::string& line : lines)
        out += line + "\n";
    return true;
}

// What the reading of one format has seen so far.
struct FormatReading {
    FormatProperties properties;
    std::array<bool, kGroupCount> idSeen{};
    std::array<bool, 2> childSeen{};
};

void ReadFormatAttribute(std::string_view text, const Attribute& attribute, FormatReading& reading)
{
    FormatProperties& properties = reading.properties;
    const std::string_view name = Text(text, attribute.name);
    const std::string_view value = Trimmed(Text(text, attribute.value));
    if (xml::HoldsReference(value)) {
        properties.understood = false;
        return;
    }
    if (name == "xfId")
        return;
    for (int group = 0; group < kGroupCount; ++group) {
        if (group < 4 && name == kGroupIds[group]) {
            if (reading.idSeen[group])
                properties.understood = false;
            reading.idSeen[group] = true;
            properties.value[group] = "=" + std::string(value);
            return;
        }
        if (name == kGroupFlags[group]) {
            if (properties.flagValue[group])
                properties.understood = false;
            properties.flagValue[group] = attribute.value;
            if (value == "1" || value == "true")
                properties.apply[group] = Apply::Yes;
            else if (value == "0" || value == "false")
                properties.apply[group] = Apply::No;
            else
                properties.understood = false;
            return;
        }
    }
    properties.rest.push_back(std::string(name) + "=" + std::string(value));
}

// One direct child of a format: alignment and protection by their
// attributes (and content, should they have any), anything else whole.
void ReadFormatChild(std::string_view text, const Tag& start, size_t end, std::vector<Attribute>& attributes,
                     FormatReading& reading)
{
    FormatProperties& properties = reading.properties;
    const std::string_view name = LocalName(text, start);
    for (int child = 0; child < 2; ++child) {
        if (name != kGroupChildren[child])
            continue;
        std::string& slot = properties.value[kAlignment + child];
        std::string canonical;
        const bool read = child == 0 ? CanonicalAttributes(text, attributes, kAlignmentDefaults, canonical)
                                     : CanonicalAttributes(text, attributes, kProtectionDefaults, canonical);
        if (reading.childSeen[child] || !read) {
            properties.understood = false;
            return;
        }
        reading.childSeen[child] = true;
        // Content, which the schema does not foresee, is compared as written.
        const std::string_view content = text.substr(start.end, end - start.end);
        slot = canonical + (content.empty() ? std::string() : "#" + std::string(content));
        return;
    }
    properties.rest.push_back(std::string(text.substr(start.begin, end - start.begin)));
}

// A group's value as pinning compares it: an id left out is 0.
std::string_view PinnedValue(const FormatProperties& properties, int group)
{
    if (group < 4 && properties.value[group].empty())
        return "=0";
    return properties.value[group];
}

} // namespace

StyleLists ReadStyleLists(std::string_view text)
{
    StyleLists lists;
    std::vector<Range> open;          // qualified names of the open elements
    const ListKind* inList = nullptr; // the list whose content is being read
    size_t layoutBegin = 0;           // where the whitespace before the next item began
    bool rootSeen = false;
    const size_t first = text.starts_with(xml::kByteOrderMark) ? xml::kByteOrderMark.size() : 0;
    for (size_t i = first; i < text.size();) {
        if (text[i] != '<') {
            const size_t next = std::min(text.find('<', i), text.size());
            const bool blank = std::all_of(text.begin() + i, text.begin() + next, IsSpace);
            if (!blank && open.empty())
                Malformed("text outside the root element", i);
            if (!blank)
                layoutBegin = next;
            i = next;
            continue;
        }
        const Tag tag = ReadTag(text, i);
        const size_t itemLayout = layoutBegin;
        i = layoutBegin = tag.end;
        if (tag.kind == Tag::Other)
            continue;
        if (tag.kind == Tag::End) {
            if (open.empty() || !SameName(Text(text, open.back()), Text(text, tag.name)))
                Malformed("an end tag that does not match its start tag", tag.begin);
            open.pop_back();
            if (open.size() == 2 && inList != nullptr)
                (lists.*(inList->list)).entries.back().end = tag.end; // an entry with children
            else if (open.size() == 1)
                inList = nullptr;
            continue;
        }
        if (open.empty()) {
            if (rootSeen)
                Malformed("a second root element", tag.begin);
            rootSeen = true;
        } else if (open.size() == 1) {
            for (const ListKind& kind : kListKinds) {
                if (!SameName(LocalName(text, tag), kind.listName))
                    continue;
                List& list = lists.*kind.list;
                if (list.found)
                    Malformed("a second " + std::string(kind.listName) + " list", tag.begin);
                list.found = true;
                list.begin = tag.begin;
                list.count = tag.count;
                list.entries.reserve(EntryCountHint(text, tag));
                if (tag.kind == Tag::Start)
                    inList = &kind;
            }
        } else if (open.size() == 2 && inList != nullptr) {
            if (!SameName(LocalName(text, tag), inList->entryName))
                Malformed("an element other than " + std::string(inList->entryName) + " in the "
                              + std::string(inList->listName) + " list",
                          tag.begin);
            Entry entry;
            entry.layoutBegin = itemLayout;
            entry.begin = tag.begin;
            entry.end = tag.end;
            entry.attributesEnd = tag.attributesEnd;
            if (tag.xfId)
                entry.reference = ReadReference(text, *tag.xfId);
            (lists.*(inList->list)).entries.push_back(entry);
        }
        if (tag.kind == Tag::Start)
            open.push_back(tag.name);
    }
    if (!open.empty())
        Malformed("an element that is not closed", text.size());
    if (!rootSeen)
        Malformed("no root element", text.size());
    return lists;
}

namespace {

// Reads into `attributes`, a buffer the caller keeps for the next format.
FormatProperties ReadFormatProperties(std::string_view text, const Entry& entry, std::vector<Attribute>& attributes)
{
    FormatReading reading;
    attributes.clear();
    const Tag tag = ReadTag(text, entry.begin, &attributes);
    for (const Attribute& attribute : attributes)
        ReadFormatAttribute(text, attribute, reading);
    if (tag.kind == Tag::Start) {
        // The entry parsed whole in the first pass; here only its direct children matter.
        Tag child;
        std::vector<Attribute> childAttributes;
        int depth = 0;
        for (size_t i = tag.end; i < entry.end;) {
            if (text[i] != '<') {
                i = std::min(text.find('<', i), entry.end);
                continue;
            }
            std::vector<Attribute> found;
            const Tag inner = ReadTag(text, i, depth == 0 ? &found : nullptr);
            i = inner.end;
            if (inner.kind == Tag::Other)
                continue;
            if (inner.kind == Tag::End) {
                if (--depth == 0)
                    ReadFormatChild(text, child, inner.begin, childAttributes, reading);
                continue;
            }
            if (depth == 0) {
                child = inner;
                childAttributes = std::move(found);
                if (inner.kind == Tag::Empty)
                    ReadFormatChild(text, child, inner.end, childAttributes, reading);
            }
            if (inner.kind == Tag::Start)
                ++depth;
        }
    }
    std::sort(reading.properties.rest.begin(), reading.properties.rest.end());
    return std::move(reading.properties);
}

} // namespace

FormatProperties ReadFormatProperties(std::string_view text, const Entry& entry)
{
    std::vector<Attribute> attributes;
    return ReadFormatProperties(text, entry, attributes);
}

std::string Applied(std::string_view text, std::vector<Edit>& edits)
{
    // Sorted by position through their indices: tens of thousands of edits
    // are not moved about.
    std::vector<size_t> order(edits.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return edits[a].range.begin < edits[b].range.begin; });
    size_t grown = 0;
    for (const Edit& edit : edits)
        grown += edit.replacement.size();
    std::string out;
    out.reserve(text.size() + grown);
    size_t copied = 0;
    for (const size_t index : order) {
        const Edit& edit = edits[index];
        out.append(text.substr(copied, edit.range.begin - copied));
        out.append(edit.replacement);
        copied = edit.range.end;
    }
    out.append(text.substr(copied));
    return out;
}

CellFormatPinning PinCellFormats(std::string_view text, const StyleLists& lists, const std::vector<bool>& orphaned,
                                 std::vector<Edit>& edits, std::optional<std::uint64_t> rebasedOnto)
{
    CellFormatPinning pinning;
    const std::vector<Entry>& formats = lists.formats.entries;
    std::vector<Attribute> attributes; // one buffer for every format read
    // Style formats read once, however many cell formats they have; a
    // pointer each, since a large list holds tens of thousands.
    std::vector<std::unique_ptr<const FormatProperties>> read(formats.size());
    const auto styleFormat = [&](std::uint64_t position) -> const FormatProperties& {
        if (!read[position])
            read[position] = std::make_unique<const FormatProperties>(
                ReadFormatProperties(text, formats[position], attributes));
        return *read[position];
    };
    const FormatProperties* newParent = nullptr;
    if (rebasedOnto && *rebasedOnto < formats.size() && styleFormat(*rebasedOnto).understood)
        newParent = &styleFormat(*rebasedOnto);
    const std::vector<Entry>& cellFormats = lists.cellFormats.entries;
    for (size_t i = 0; i < cellFormats.size(); ++i) {
        const std::uint64_t parent = ParentOf(cellFormats[i]);
        if (parent >= orphaned.size() || parent >= formats.size() || !orphaned[parent])
            continue;
        const FormatProperties& style = styleFormat(parent);
        const FormatProperties cell = ReadFormatProperties(text, cellFormats[i], attributes);
        if (!style.understood || !cell.understood)
            continue;
        bool pinned = false;
        bool differing = false;
        std::string added; // flags the cell format does not write at all, after its last attribute
        for (int group = 0; group < kGroupCount; ++group) {
            if (style.apply[group] == Apply::No) { // the style format leaves the group out
                if (newParent == nullptr || newParent->apply[group] == Apply::No)
                    continue;
            } else {
                differing = differing || PinnedValue(cell, group) != PinnedValue(style, group);
            }
            if (cell.apply[group] == Apply::Yes)
                continue;
            pinned = true;
            if (cell.flagValue[group])
                edits.push_back({*cell.flagValue[group], "1"});
            else
                added.append(" ").append(kGroupFlags[group]).append("=\"1\"");
        }
        if (!added.empty())
            edits.push_back({{cellFormats[i].attributesEnd, cellFormats[i].attributesEnd}, std::move(added)});
        if (pinned)
            ++pinning.pinnedFormats;
        if (differing)
            pinning.differingFormats.push_back(static_cast<std::uint32_t>(i));
    }
    return pinning;
}

} // namespace quendrel::formats::xf
