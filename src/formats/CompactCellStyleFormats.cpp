#include "formats/CompactCellStyleFormats.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "formats/Xml.h"

namespace quendrel::formats {

namespace {

using xml::IsSpace;
using xml::npos;
using xml::Range;
using xml::Trimmed;

// Larger positions than any style sheet within the size limit can hold.
constexpr std::uint64_t kMaxReference = 0xFFFFFFFFu;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A refusal, carried out of the scan to the one place that reports it.
struct Refused {
    CompactionRefusal refusal;
    std::string reason;
};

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
    size_t begin = 0;     // its '<'
    size_t end = 0;       // just past its '>'
    Range name;           // qualified name as written (start, end and empty tags)
    size_t localName = 0; // where the name's part after any prefix begins
    // The values of the two unprefixed attributes compaction reads.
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
    const xml::AttributeRead last = xml::ReadAttributes(text, i, size, [&](const xml::AttributeRead& read) {
        if (tag.kind == Tag::End)
            Malformed("an end tag with attributes", tag.begin);
        if (read.lessThanInValue) // XML has no '<' in a value: its closing quote is taken as missing
            Malformed("an attribute value that is not closed", read.name.begin);
        if (all != nullptr)
            all->push_back({read.name, read.value});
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

// A reference's digits within its attribute value (blanks around them are
// allowed by the value's type and stay as they are).
struct Reference {
    Range digits;
    std::uint64_t position = 0;
};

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

// One entry of a list: the whole element, the whitespace before it, and its
// xfId when it has one.
struct Entry {
    size_t layoutBegin = 0; // start of the whitespace before the element
    size_t begin = 0;       // its start tag's '<'
    size_t end = 0;
    std::optional<Reference> reference;
};

struct List {
    bool found = false;
    std::optional<Range> count; // the count attribute's value
    std::vector<Entry> entries;
};

// The three lists of the root element, read in one pass over the document.
struct StyleLists {
    List formats;     // cellStyleXfs
    List cellFormats; // cellXfs
    List styles;      // cellStyles
};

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

// Every reference must name an existing format. An entry without xfId is
// left to the reader's default; the first format stays first, so that
// default resolves as before.
void CheckReferences(const StyleLists& lists)
{
    const size_t formatCount = lists.formats.entries.size();
    const auto check = [&](const List& list, const char* what) {
        for (size_t i = 0; i < list.entries.size(); ++i) {
            if (!list.entries[i].reference)
                continue;
            const std::uint64_t position = list.entries[i].reference->position;
            if (position >= formatCount)
                throw Refused{CompactionRefusal::DanglingReference,
                              std::string(what) + " " + std::to_string(i) + " refers to cell-style format "
                                  + std::to_string(position) + ", but the list holds "
                                  + std::to_string(formatCount)};
        }
    };
    check(lists.cellFormats, "cell format");
    check(lists.styles, "named style");
}

// --- Reparenting onto Normal ---------------------------------------------------
//
// A cell format whose style format no named style refers to any more (its
// style was removed) may take Normal's format as its parent instead, when no
// reader would show the cell differently. Readers disagree on what a parent
// gives: Excel shows the cell format's own values and uses the apply flags
// only when a style changes later; LibreOffice takes a property from the
// parent unless the cell format applies its own or differs from the parent;
// BIFF-minded readers take the parent's whenever the cell format does not
// apply its own. A property is therefore safe when the cell format applies
// its own explicitly, or when the old parent and Normal agree on its value
// and, unless the cell format holds that same value, on whether the style
// includes it at all.

// The six property groups a format's apply flags speak of.
enum PropertyGroup { kNumberFormat, kFont, kFill, kBorder, kAlignment, kProtection, kGroupCount };

constexpr std::string_view kGroupIds[] = {"numFmtId", "fontId", "fillId", "borderId"};
constexpr std::string_view kGroupFlags[] = {"applyNumberFormat", "applyFont",      "applyFill",
                                            "applyBorder",       "applyAlignment", "applyProtection"};
constexpr std::string_view kGroupChildren[] = {"alignment", "protection"};

enum class Apply { Absent, Yes, No };

// What a format says about each group, in a form that compares equal only
// when the readers must see the same: ids as written, the alignment and
// protection children by their attributes.
struct FormatProperties {
    bool understood = true; // false: something compaction cannot judge (an entity, an odd flag, a repeat)
    std::array<Apply, kGroupCount> apply{};
    // Ids as written, with a mark for one left out; the two children as
    // their attributes that differ from the defaults ("" when there are none).
    std::array<std::string, kGroupCount> value;
    std::vector<std::string> rest; // every other attribute and child, for the parents' comparison
    std::array<bool, 2> childSeen{};
};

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
// a value holds a reference whose meaning compaction does not expand.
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

void ReadFormatAttribute(std::string_view text, const Attribute& attribute, FormatProperties& properties)
{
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
            properties.value[group] = "=" + std::string(value);
            return;
        }
        if (name == kGroupFlags[group]) {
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
                     FormatProperties& properties)
{
    const std::string_view name = LocalName(text, start);
    for (int child = 0; child < 2; ++child) {
        if (name != kGroupChildren[child])
            continue;
        std::string& slot = properties.value[kAlignment + child];
        std::string canonical;
        const bool read = child == 0 ? CanonicalAttributes(text, attributes, kAlignmentDefaults, canonical)
                                     : CanonicalAttributes(text, attributes, kProtectionDefaults, canonical);
        if (properties.childSeen[child] || !read) {
            properties.understood = false;
            return;
        }
        properties.childSeen[child] = true;
        // Content, which the schema does not foresee, is compared as written.
        const std::string_view content = text.substr(start.end, end - start.end);
        slot = canonical + (content.empty() ? std::string() : "#" + std::string(content));
        return;
    }
    properties.rest.push_back(std::string(text.substr(start.begin, end - start.begin)));
}

FormatProperties ReadFormatProperties(std::string_view text, const Entry& entry)
{
    FormatProperties properties;
    std::vector<Attribute> attributes;
    const Tag tag = ReadTag(text, entry.begin, &attributes);
    for (const Attribute& attribute : attributes)
        ReadFormatAttribute(text, attribute, properties);
    if (tag.kind != Tag::Start)
        return properties;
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
                ReadFormatChild(text, child, inner.begin, childAttributes, properties);
            continue;
        }
        if (depth == 0) {
            child = inner;
            childAttributes = std::move(found);
            if (inner.kind == Tag::Empty)
                ReadFormatChild(text, child, inner.end, childAttributes, properties);
        }
        if (inner.kind == Tag::Start)
            ++depth;
    }
    std::sort(properties.rest.begin(), properties.rest.end());
    return properties;
}

bool Includes(Apply flag) { return flag != Apply::No; } // a style format includes what it does not exclude

bool ReparentsSafely(const FormatProperties& cell, const FormatProperties& parent, const FormatProperties& normal)
{
    if (!cell.understood || !parent.understood || !normal.understood || parent.rest != normal.rest)
        return false;
    for (int group = 0; group < kGroupCount; ++group) {
        if (cell.apply[group] == Apply::Yes)
            continue;
        if (parent.value[group] != normal.value[group])
            return false;
        if (Includes(parent.apply[group]) != Includes(normal.apply[group]) && cell.value[group] != parent.value[group])
            return false;
    }
    return true;
}

// The position of Normal's format: the one named style with builtinId 0.
std::optional<std::uint64_t> NormalFormat(std::string_view text, const List& styles)
{
    std::optional<std::uint64_t> normal;
    int found = 0;
    for (const Entry& entry : styles.entries) {
        std::vector<Attribute> attributes;
        ReadTag(text, entry.begin, &attributes);
        for (const Attribute& attribute : attributes)
            if (Text(text, attribute.name) == "builtinId" && Trimmed(Text(text, attribute.value)) == "0") {
                ++found;
                if (entry.reference)
                    normal = entry.reference->position;
            }
    }
    return found == 1 ? normal : std::nullopt;
}

// Every cell format's parent after reparenting (its own where it keeps it),
// and how many changed.
std::vector<std::optional<std::uint64_t>> ReparentedCellFormats(std::string_view text, const StyleLists& lists,
                                                                size_t& reparentedCount)
{
    std::vector<std::optional<std::uint64_t>> parents;
    for (const Entry& entry : lists.cellFormats.entries)
        parents.push_back(entry.reference ? std::optional(entry.reference->position) : std::nullopt);
    reparentedCount = 0;
    const std::optional<std::uint64_t> normal = NormalFormat(text, lists.styles);
    if (!normal)
        return parents;
    const std::vector<Entry>& formats = lists.formats.entries;
    std::vector<bool> named(formats.size(), false);
    for (const Entry& style : lists.styles.entries)
        if (style.reference)
            named[style.reference->position] = true;
    std::vector<std::optional<FormatProperties>> read(formats.size());
    const auto properties = [&](std::uint64_t position) -> const FormatProperties& {
        if (!read[position])
            read[position] = ReadFormatProperties(text, formats[position]);
        return *read[position];
    };
    for (size_t i = 0; i < parents.size(); ++i) {
        if (!parents[i] || named[*parents[i]])
            continue;
        if (ReparentsSafely(ReadFormatProperties(text, lists.cellFormats.entries[i]), properties(*parents[i]),
                            properties(*normal))) {
            parents[i] = *normal;
            ++reparentedCount;
        }
    }
    return parents;
}

struct Edit {
    Range range;
    std::string replacement;
};

std::string Applied(std::string_view text, std::vector<Edit>& edits)
{
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.range.begin < b.range.begin; });
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;
    for (const Edit& edit : edits) {
        out.append(text.substr(copied, edit.range.begin - copied));
        out.append(edit.replacement);
        copied = edit.range.end;
    }
    out.append(text.substr(copied));
    return out;
}

CellStyleFormatCompaction Compacted(std::string_view text)
{
    const StyleLists lists = ReadStyleLists(text);
    CheckReferences(lists);
    const std::vector<Entry>& formats = lists.formats.entries;
    if (formats.empty())
        return {{}, text.size(), 0, CompactionRefusal::None, {}};

    size_t reparentedCount = 0;
    const std::vector<std::optional<std::uint64_t>> cellParents = ReparentedCellFormats(text, lists, reparentedCount);
    std::vector<bool> used(formats.size(), false);
    used[0] = true;
    for (const std::optional<std::uint64_t>& parent : cellParents)
        if (parent)
            used[*parent] = true;
    for (const Entry& entry : lists.styles.entries)
        if (entry.reference)
            used[entry.reference->position] = true;
    const size_t keptCount = static_cast<size_t>(std::count(used.begin(), used.end(), true));
    if (keptCount == formats.size() && reparentedCount == 0)
        return {{}, text.size(), 0, CompactionRefusal::None, {}};

    std::vector<std::uint64_t> newPosition(formats.size(), 0);
    std::vector<Edit> edits;
    for (size_t i = 0, next = 0; i < formats.size(); ++i) {
        if (used[i]) {
            newPosition[i] = next++;
        } else if (!edits.empty() && edits.back().range.end == formats[i].layoutBegin) {
            edits.back().range.end = formats[i].end; // a run of removed entries is one edit
        } else {
            edits.push_back({{formats[i].layoutBegin, formats[i].end}, {}});
        }
    }
    if (lists.formats.count && keptCount != formats.size())
        edits.push_back({*lists.formats.count, std::to_string(keptCount)});
    const auto renumber = [&](const Entry& entry, std::uint64_t parent) {
        if (newPosition[parent] != entry.reference->position)
            edits.push_back({entry.reference->digits, std::to_string(newPosition[parent])});
    };
    for (size_t i = 0; i < cellParents.size(); ++i)
        if (cellParents[i])
            renumber(lists.cellFormats.entries[i], *cellParents[i]);
    for (const Entry& entry : lists.styles.entries)
        if (entry.reference)
            renumber(entry, entry.reference->position);
    std::string out = Applied(text, edits);
    const size_t size = out.size();
    return {std::move(out), size, formats.size() - keptCount, CompactionRefusal::None, {}, reparentedCount};
}

} // namespace

CellStyleFormatCompaction CompactCellStyleFormatsText(std::string_view styleSheet)
{
    try {
        return Compacted(styleSheet);
    } catch (const Refused& refused) {
        return {{}, styleSheet.size(), 0, refused.refusal, refused.reason};
    }
}


} // namespace quendrel::formats
