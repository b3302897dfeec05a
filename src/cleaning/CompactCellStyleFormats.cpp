#include "cleaning/CompactCellStyleFormats.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace quendrel {

namespace {

constexpr size_t npos = std::string_view::npos;

// Larger positions than any style sheet within the size limit can hold.
constexpr std::uint64_t kMaxReference = 0xFFFFFFFFu;

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The bytes that end an attribute's name, in a table: the scan of the
// attributes is the hot loop of a large style sheet.
constexpr std::array<bool, 256> kEndsAttributeName = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : std::string_view(" \t\r\n=></\"'"))
        table[c] = true;
    return table;
}();

bool EndsAttributeName(char c) { return kEndsAttributeName[static_cast<unsigned char>(c)]; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool StartsWithAt(std::string_view text, size_t at, std::string_view marker)
{
    return text.size() - at >= marker.size() && text.compare(at, marker.size(), marker) == 0;
}

struct Range {
    size_t begin = 0;
    size_t end = 0;
};

// A refusal, carried out of the scan to the one place that reports it.
struct Refused {
    CompactionRefusal refusal;
    std::string reason;
};

[[noreturn]] void Malformed(const std::string& what, size_t at)
{
    throw Refused{CompactionRefusal::Malformed, what + " at byte " + std::to_string(at)};
}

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

size_t PastMarker(std::string_view text, size_t from, std::string_view marker, const char* what)
{
    const size_t at = text.find(marker, from);
    if (at == npos)
        Malformed(what, from);
    return at + marker.size();
}

void Remember(std::optional<Range>& slot, Range value, const char* name, size_t at)
{
    if (slot)
        Malformed(std::string("a repeated ") + name + " attribute", at);
    slot = value;
}

// The attributes of a start, end or empty tag from `i` (just past its name)
// up to its '>', in one pass: the tag's end and the values it keeps are set.
void ReadAttributes(std::string_view text, size_t i, Tag& tag)
{
    const char* data = text.data();
    const size_t size = text.size();
    for (;;) {
        while (i < size && IsXmlSpace(data[i]))
            ++i;
        if (i >= size)
            Malformed("a tag that is not closed", tag.begin);
        if (data[i] == '>') {
            tag.end = i + 1;
            return;
        }
        if (data[i] == '/' && i + 1 < size && data[i + 1] == '>' && tag.kind != Tag::End) {
            tag.kind = Tag::Empty;
            tag.end = i + 2;
            return;
        }
        if (tag.kind == Tag::End)
            Malformed("an end tag with attributes", tag.begin);
        const size_t nameBegin = i;
        while (i < size && !EndsAttributeName(data[i]))
            ++i;
        const size_t nameEnd = i;
        while (i < size && IsXmlSpace(data[i]))
            ++i;
        if (nameEnd == nameBegin || i >= size || data[i] != '=')
            Malformed("an attribute without a value", nameBegin);
        ++i;
        while (i < size && IsXmlSpace(data[i]))
            ++i;
        if (i >= size || (data[i] != '"' && data[i] != '\''))
            Malformed("an attribute value without quotes", nameBegin);
        const char quote = data[i];
        const size_t valueBegin = ++i;
        while (i < size && data[i] != quote && data[i] != '<')
            ++i;
        if (i >= size || data[i] != quote)
            Malformed("an attribute value that is not closed", nameBegin);
        const size_t nameSize = nameEnd - nameBegin;
        if (nameSize == 4 && std::memcmp(data + nameBegin, "xfId", 4) == 0)
            Remember(tag.xfId, {valueBegin, i}, "xfId", nameBegin);
        else if (nameSize == 5 && std::memcmp(data + nameBegin, "count", 5) == 0)
            Remember(tag.count, {valueBegin, i}, "count", nameBegin);
        ++i;
    }
}

// The markup item at `at` (a '<').
Tag ReadTag(std::string_view text, size_t at)
{
    Tag tag;
    tag.begin = at;
    const char second = at + 1 < text.size() ? text[at + 1] : '\0';
    if (second != '!' && second != '?') {
        tag.kind = second == '/' ? Tag::End : Tag::Start;
        size_t i = at + (tag.kind == Tag::End ? 2 : 1);
        const size_t nameBegin = i;
        tag.localName = i;
        while (i < text.size() && !IsXmlSpace(text[i]) && text[i] != '/' && text[i] != '>' && text[i] != '<') {
            if (text[i] == ':')
                tag.localName = i + 1;
            ++i;
        }
        if (i == nameBegin)
            Malformed("a tag without a name", at);
        tag.name = {nameBegin, i};
        ReadAttributes(text, i, tag);
    } else if (StartsWithAt(text, at, "<!--")) {
        tag.end = PastMarker(text, at + 4, "-->", "a comment that is not closed");
    } else if (StartsWithAt(text, at, "<![CDATA[")) {
        tag.end = PastMarker(text, at + 9, "]]>", "a character data section that is not closed");
    } else if (StartsWithAt(text, at, "<?")) {
        tag.end = PastMarker(text, at + 2, "?>", "a processing instruction that is not closed");
    } else {
        // A document type could define entities that expand into entries.
        Malformed("a document type declaration", at);
    }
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
    while (begin < end && IsXmlSpace(text[begin]))
        ++begin;
    while (end > begin && IsXmlSpace(text[end - 1]))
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
    const size_t first = StartsWithAt(text, 0, "\xEF\xBB\xBF") ? 3 : 0;
    for (size_t i = first; i < text.size();) {
        if (text[i] != '<') {
            const size_t next = std::min(text.find('<', i), text.size());
            const bool blank = std::all_of(text.begin() + i, text.begin() + next, IsXmlSpace);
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

    std::vector<bool> used(formats.size(), false);
    used[0] = true;
    for (const List* list : {&lists.cellFormats, &lists.styles})
        for (const Entry& entry : list->entries)
            if (entry.reference)
                used[entry.reference->position] = true;
    const size_t keptCount = static_cast<size_t>(std::count(used.begin(), used.end(), true));
    if (keptCount == formats.size())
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
    if (lists.formats.count)
        edits.push_back({*lists.formats.count, std::to_string(keptCount)});
    for (const List* list : {&lists.cellFormats, &lists.styles})
        for (const Entry& entry : list->entries)
            if (entry.reference && newPosition[entry.reference->position] != entry.reference->position)
                edits.push_back({entry.reference->digits, std::to_string(newPosition[entry.reference->position])});
    std::string out = Applied(text, edits);
    const size_t size = out.size();
    return {std::move(out), size, formats.size() - keptCount, CompactionRefusal::None, {}};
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

std::string CompactionMessage(const CellStyleFormatCompaction& compaction, std::size_t sizeBefore)
{
    switch (compaction.refusal) {
    case CompactionRefusal::DanglingReference:
        return "The cell-style formats were not compacted: " + compaction.reason + ".";
    case CompactionRefusal::Malformed:
        return "The cell-style formats were not compacted, the style part does not parse: " + compaction.reason
               + ".";
    case CompactionRefusal::None:
        break;
    }
    const std::string sizes =
        "; the style part went from " + std::to_string(sizeBefore) + " to " + std::to_string(compaction.size)
        + " bytes.";
    if (compaction.removedCount == 0)
        return "No cell-style format was left unused" + sizes;
    return "Removed " + std::to_string(compaction.removedCount) + " unused cell-style format"
           + (compaction.removedCount == 1 ? "" : "s") + sizes;
}

} // namespace quendrel
