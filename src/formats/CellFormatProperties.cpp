#include "formats/CellFormatProperties.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <span>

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

// Names and ids are short: a loop beats a library call here.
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

// --- The strict reading of the three lists -----------------------------------

enum ListIndex { kFormatsList, kCellFormatsList, kStylesList };

// What an attribute of a format speaks of, as AttributeKind tells it: an id
// (0-3), a flag (4-9), one of the two the lists are read by, or nothing (-1).
constexpr int kXfIdName = 10;
constexpr int kCountName = 11;

// Whether `known` (a name with '="' after it) is written at `p`, `n`
// bytes there; a comparison of a length known when compiled.
template <size_t N>
bool IsWrittenAt(const char* p, size_t n, const char (&known)[N])
{
    return n >= N - 1 && std::memcmp(p, known, N - 1) == 0;
}

// The attribute name formats are written with at `p` (`n` bytes there),
// followed by '="': its length, its kind in `kind`; 0 for any other.
inline size_t KnownAttributeAt(const char* p, size_t n, int& kind)
{
    const auto found = [&](int knownKind, size_t length) {
        kind = knownKind;
        return length;
    };
    switch (p[0]) {
    case 'n':
        return IsWrittenAt(p, n, "numFmtId=\"") ? found(0, 8) : 0;
    case 'f':
        return IsWrittenAt(p, n, "fontId=\"") ? found(1, 6) : IsWrittenAt(p, n, "fillId=\"") ? found(2, 6) : 0;
    case 'b':
        return IsWrittenAt(p, n, "borderId=\"") ? found(3, 8) : 0;
    case 'x':
        return IsWrittenAt(p, n, "xfId=\"") ? found(kXfIdName, 4) : 0;
    case 'a':
        if (n < 6 || std::memcmp(p, "apply", 5) != 0)
            return 0;
        switch (p[5]) {
        case 'N':
            return IsWrittenAt(p, n, "applyNumberFormat=\"") ? found(4, 17) : 0;
        case 'F':
            return IsWrittenAt(p, n, "applyFont=\"")   ? found(5, 9)
                   : IsWrittenAt(p, n, "applyFill=\"") ? found(6, 9)
                                                       : 0;
        case 'B':
            return IsWrittenAt(p, n, "applyBorder=\"") ? found(7, 11) : 0;
        case 'A':
            return IsWrittenAt(p, n, "applyAlignment=\"") ? found(8, 14) : 0;
        case 'P':
            return IsWrittenAt(p, n, "applyProtection=\"") ? found(9, 15) : 0;
        default:
            return 0;
        }
    default:
        return 0;
    }
}

int AttributeKind(std::string_view name);

// An entry of a list as every writer writes it: "<" and the entry's name
// without a prefix, each attribute after blanks as name="value" (no '<' or
// '&' in the value), blanks, and "/>"; no xfId or count repeated, the xfId
// plain digits. Such an entry reads as ReadTag reads it, at a fraction of
// the cost: a list of 60,000 formats is mostly that. Anything else (an entry
// with children, another spelling, something ReadTag refuses) is false, and
// the strict reading reads it instead, so what is refused stays refused.
template <class Reading>
bool ReadPlainEntry(const char* data, size_t size, size_t at, std::string_view entryName, Entry& entry,
                    Reading& reading)
{
    size_t i = at + 1;
    if (size - i < entryName.size() + 2 || std::memcmp(data + i, entryName.data(), entryName.size()) != 0)
        return false;
    i += entryName.size();
    entry.begin = at;
    entry.attributesEnd = i;
    std::optional<Range> xfId;
    bool countSeen = false;
    for (;;) {
        const size_t blanks = i;
        while (i < size && IsSpace(data[i]))
            ++i;
        if (i + 1 >= size)
            return false;
        if (data[i] == '/') {
            if (data[i + 1] != '>')
                return false;
            entry.end = i + 2;
            break;
        }
        if (i == blanks)
            return false;
        const size_t nameBegin = i;
        int kind = -1;
        if (const size_t known = KnownAttributeAt(data + i, size - i, kind)) {
            i += known;
        } else {
            while (i < size && !xml::EndsAttributeName(data[i]))
                ++i;
            if (i == nameBegin || i + 1 >= size || data[i] != '=' || data[i + 1] != '"')
                return false;
            const std::string_view name(data + nameBegin, i - nameBegin);
            kind = name == "count" ? kCountName : AttributeKind(name);
        }
        const size_t valueBegin = i += 2;
        while (i < size && data[i] != '"' && data[i] != '<' && data[i] != '&')
            ++i;
        if (i >= size || data[i] != '"')
            return false;
        const Range value{valueBegin, i};
        entry.attributesEnd = ++i;
        if (kind == kXfIdName) {
            if (xfId)
                return false;
            xfId = value;
        } else if (kind == kCountName) {
            if (countSeen)
                return false;
            countSeen = true;
        } else if (kind >= 0) {
            reading.Attribute(kind, data + valueBegin, value.end - valueBegin);
        }
    }
    entry.reference.reset();
    if (xfId) {
        const size_t digits = xfId->end - xfId->begin;
        if (digits == 0 || digits > 10)
            return false;
        std::uint64_t position = 0;
        for (size_t k = xfId->begin; k < xfId->end; ++k) {
            if (!IsDigit(data[k]))
                return false;
            position = position * 10 + static_cast<unsigned>(data[k] - '0');
        }
        if (position > kMaxReference)
            return false;
        entry.reference = Reference{*xfId, position};
    }
    return true;
}

// The last few plain entries of one list, by where they stand. Writers
// repeat themselves: the formats of a bloated style sheet are mostly a few
// texts over and over, the cell formats too but for their xfId. An entry
// written byte for byte as one of these (its xfId's digits aside, which the
// reading of the groups does not look at) reads as that one did, read from
// its start to its end by the same steps; it is compared instead of read.
template <class Reading>
class PlainEntryMemory {
public:
    // The entry at `at` (a '<') read as a remembered one: `entry` and
    // `reading` are set; false when none is written as it is.
    bool Recall(const char* data, size_t size, size_t at, Entry& entry, Reading& reading)
    {
        // The one its first bytes point at first: most are found at once.
        if (size - at >= kStartBytes) {
            const std::uint8_t hinted = byStart_[StartBucket(data + at)];
            if (hinted != 0 && Matches(data, size, at, slots_[hinted - 1u], entry)) {
                reading = slots_[hinted - 1u].reading;
                last_ = hinted - 1u;
                return true;
            }
        }
        for (size_t tried = 0; tried < count_; ++tried) {
            const size_t slot = (last_ + tried) % kSlots;
            if (Matches(data, size, at, slots_[slot], entry)) {
                reading = slots_[slot].reading;
                last_ = slot;
                return true;
            }
        }
        return false;
    }

    void Remember(const char* data, const Entry& entry, const Reading& reading)
    {
        next_ = (next_ + 1) % kSlots;
        count_ = std::min(count_ + 1, kSlots);
        Remembered& slot = slots_[next_];
        slot.begin = entry.begin;
        slot.end = entry.end;
        slot.attributesEnd = entry.attributesEnd;
        slot.digits = entry.reference ? entry.reference->digits : Range{npos, npos};
        slot.reading = reading;
        const size_t head = slot.digits.begin == npos ? entry.end - entry.begin : slot.digits.begin - entry.begin;
        slot.hasStart = head >= kStartBytes;
        if (slot.hasStart) {
            std::memcpy(slot.start, data + entry.begin, kStartBytes);
            byStart_[StartBucket(slot.start)] = static_cast<std::uint8_t>(next_ + 1);
        }
        last_ = next_;
    }

private:
    static constexpr size_t kSlots = 8;
    // Entries that differ mostly do so in their first attributes: these
    // bytes are compared in place before the whole text is.
    static constexpr size_t kStartBytes = 32;
    struct Remembered {
        size_t begin = 0;
        size_t end = 0;
        size_t attributesEnd = 0;
        Range digits; // its xfId's value, npos when it has none
        Reading reading;
        bool hasStart = false; // its text up to the digits holds kStartBytes
        char start[kStartBytes] = {};
    };

    // The eight bytes at `at`, read as one word.
    static std::uint64_t Word(const char* at)
    {
        std::uint64_t word;
        std::memcpy(&word, at, sizeof word);
        return word;
    }

    // Which of byStart_'s buckets the kStartBytes at `at` fall in. Each word
    // is read for itself: read into one array, the words would wait for
    // the wide store that filled it.
    static size_t StartBucket(const char* at)
    {
        static_assert(kStartBytes == 32);
        const std::uint64_t mixed = Word(at) ^ (Word(at + 8) * 0x9E3779B97F4A7C15u)
                                    ^ (Word(at + 16) * 0xC2B2AE3D27D4EB4Fu) ^ (Word(at + 24) * 0x165667B19E3779F9u);
        return static_cast<size_t>((mixed * 0xFF51AFD7ED558CCDu) >> 58);
    }

    static bool SameStart(const char* at, const char* start) { return xml::SameBytes(at, start, kStartBytes); }

    static bool Matches(const char* data, size_t size, size_t at, const Remembered& known, Entry& entry)
    {
        // The first bytes, when held, are compared first and not again.
        size_t compared = 0;
        if (known.hasStart) {
            if (size - at < kStartBytes || !SameStart(data + at, known.start))
                return false;
            compared = kStartBytes;
        }
        if (known.digits.begin == npos) {
            const size_t length = known.end - known.begin;
            if (size - at < length
                || !xml::SameBytes(data + at + compared, data + known.begin + compared, length - compared))
                return false;
            entry.begin = at;
            entry.end = at + length;
            entry.attributesEnd = at + (known.attributesEnd - known.begin);
            entry.reference.reset();
            return true;
        }
        const size_t head = known.digits.begin - known.begin;
        if (size - at < head || !xml::SameBytes(data + at + compared, data + known.begin + compared, head - compared))
            return false;
        const size_t digitsBegin = at + head;
        size_t k = digitsBegin;
        std::uint64_t position = 0;
        while (k < size && k - digitsBegin < 10 && IsDigit(data[k]))
            position = position * 10 + static_cast<unsigned>(data[k++] - '0');
        const size_t tail = known.end - known.digits.end; // from the closing quote on
        if (k == digitsBegin || position > kMaxReference || size - k < tail
            || !xml::SameBytes(data + k, data + known.digits.end, tail))
            return false;
        entry.begin = at;
        entry.end = k + tail;
        entry.attributesEnd = k + (known.attributesEnd - known.digits.end);
        entry.reference = Reference{{digitsBegin, k}, position};
        return true;
    }

    std::array<Remembered, kSlots> slots_{};
    // A slot (plus one) by the bucket of its first bytes; 0 for none. A slot
    // overwritten since may be named: it is compared all the same.
    std::array<std::uint8_t, 64> byStart_{};
    size_t count_ = 0;
    size_t next_ = kSlots - 1;
    size_t last_ = 0;
};

// The plain entries of a list from `i` on, each handed to `sink` as the
// strict reading would hand it; where the first item that is not one
// begins (its blanks passed over, which the strict reading passes over too).
template <class Sink, class Memory>
size_t ReadPlainEntries(std::string_view text, size_t i, int kind, size_t& layoutBegin, Sink& sink, Memory& memory)
{
    const std::string_view entryName = kListKinds[kind].entryName;
    const char* const data = text.data();
    const size_t size = text.size();
    Entry entry;
    for (;;) {
        while (i < size && IsSpace(data[i]))
            ++i;
        if (i >= size || data[i] != '<')
            return i;
        auto reading = sink.PlainReading(kind);
        if (!memory.Recall(data, size, i, entry, reading)) {
            if (!ReadPlainEntry(data, size, i, entryName, entry, reading))
                return i;
            memory.Remember(data, entry, reading);
        }
        entry.layoutBegin = layoutBegin;
        i = layoutBegin = entry.end;
        sink.OnPlainEntry(kind, entry, reading);
    }
}

// One pass over the whole document, strict, in document order: `sink` hears
// of each of the three lists (OnList, OnListEnd), of each of their entries
// (OnEntry, with the attributes of its start tag when the sink wants them for
// that list) and of the end of an entry with children (OnEntryEnd). The content of the root's
// cellStyles list starting at `trustedListBegin` is passed over when
// `trustedContent` is given: the caller has read it with certainty already.
template <class Sink>
void WalkStyleLists(std::string_view text, Sink& sink, size_t trustedListBegin = npos,
                    std::optional<Range> trustedContent = std::nullopt)
{
    std::vector<Range> open;   // qualified names of the open elements
    std::vector<Attribute> attributes; // of the entry being read, when the sink wants them
    int inList = -1;           // the list whose content is being read
    bool found[3] = {};
    size_t layoutBegin = 0;    // where the whitespace before the next item began
    bool rootSeen = false;
    std::array<PlainEntryMemory<decltype(sink.PlainReading(0))>, 3> memories; // one a list
    const size_t first = text.starts_with(xml::kByteOrderMark) ? xml::kByteOrderMark.size() : 0;
    for (size_t i = first; i < text.size();) {
        if (open.size() == 2 && inList >= 0) {
            i = ReadPlainEntries(text, i, inList, layoutBegin, sink, memories[inList]);
            if (i >= text.size())
                break;
        }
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
        const bool entryAttributes = open.size() == 2 && inList >= 0 && sink.WantsAttributes(inList);
        attributes.clear();
        const Tag tag = ReadTag(text, i, entryAttributes ? &attributes : nullptr);
        const size_t itemLayout = layoutBegin;
        i = layoutBegin = tag.end;
        if (tag.kind == Tag::Other)
            continue;
        if (tag.kind == Tag::End) {
            if (open.empty() || !SameName(Text(text, open.back()), Text(text, tag.name)))
                Malformed("an end tag that does not match its start tag", tag.begin);
            open.pop_back();
            if (open.size() == 2 && inList >= 0) {
                sink.OnEntryEnd(inList, tag.end); // an entry with children
            } else if (open.size() == 1 && inList >= 0) {
                sink.OnListEnd(inList);
                inList = -1;
            }
            continue;
        }
        if constexpr (requires { sink.OnStyleListNamed(size_t{}); }) {
            if (SameName(LocalName(text, tag), kListKinds[kStylesList].listName))
                sink.OnStyleListNamed(tag.begin);
        }
        if (open.empty()) {
            if (rootSeen)
                Malformed("a second root element", tag.begin);
            rootSeen = true;
        } else if (open.size() == 1) {
            for (int kind = 0; kind < 3; ++kind) {
                if (!SameName(LocalName(text, tag), kListKinds[kind].listName))
                    continue;
                if (found[kind])
                    Malformed("a second " + std::string(kListKinds[kind].listName) + " list", tag.begin);
                found[kind] = true;
                sink.OnList(kind, text, tag);
                if (tag.kind == Tag::Start)
                    inList = kind;
                if (kind == kStylesList && tag.kind == Tag::Start && tag.begin == trustedListBegin && trustedContent
                    && trustedContent->begin == tag.end)
                    i = layoutBegin = trustedContent->end;
            }
        } else if (open.size() == 2 && inList >= 0) {
            const ListKind& kind = kListKinds[inList];
            if (!SameName(LocalName(text, tag), kind.entryName))
                Malformed("an element other than " + std::string(kind.entryName) + " in the "
                              + std::string(kind.listName) + " list",
                          tag.begin);
            Entry entry;
            entry.layoutBegin = itemLayout;
            entry.begin = tag.begin;
            entry.end = tag.end;
            entry.attributesEnd = tag.attributesEnd;
            if (tag.xfId)
                entry.reference = ReadReference(text, *tag.xfId);
            sink.OnEntry(inList, entry, tag.kind == Tag::Start, attributes);
        }
        if (tag.kind == Tag::Start)
            open.push_back(tag.name);
    }
    if (!open.empty())
        Malformed("an element that is not closed", text.size());
    if (!rootSeen)
        Malformed("no root element", text.size());
}

// Keeps every list and entry.
struct StyleListsSink {
    StyleLists lists;
    List& Of(int kind) { return lists.*(kListKinds[kind].list); }
    void OnList(int kind, std::string_view text, const Tag& tag)
    {
        List& list = Of(kind);
        list.found = true;
        list.begin = tag.begin;
        list.count = tag.count;
        list.entries.reserve(EntryCountHint(text, tag));
    }
    static bool WantsAttributes(int) { return false; }
    void OnEntry(int kind, const xf::Entry& entry, bool, const std::vector<Attribute>&)
    {
        Of(kind).entries.push_back(entry);
    }
    // Nothing of a plain entry's attributes is kept.
    struct NoReading {
        static void Attribute(int, const char*, size_t) {}
    };
    static NoReading PlainReading(int) { return {}; }
    void OnPlainEntry(int kind, const xf::Entry& entry, NoReading) { Of(kind).entries.push_back(entry); }
    void OnEntryEnd(int kind, size_t end) { Of(kind).entries.back().end = end; }
    static void OnListEnd(int) {}
};

// --- What a format says about its groups -------------------------------------

constexpr std::string_view kGroupIds[] = {"numFmtId", "fontId", "fillId", "borderId"};
constexpr std::string_view kGroupFlags[] = {"applyNumberFormat", "applyFont",      "applyFill",
                                            "applyBorder",       "applyAlignment", "applyProtection"};
constexpr std::string_view kGroupChildren[] = {"alignment", "protection"};
constexpr size_t kIdGroups = 4; // the groups a format holds by id; the others by a child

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
constexpr std::span<const AttributeDefault> kChildDefaults[] = {kAlignmentDefaults, kProtectionDefaults};

enum class Apply : unsigned char { Absent, Yes, No };

// An alignment or protection child as written: its attributes and content.
struct Child {
    bool seen = false;
    size_t attributesBegin = 0; // just past its name
    size_t tagEnd = 0;          // just past its start tag
    size_t end = 0;             // where its content ends (its end tag, or tagEnd)
};

// What a format says about each group, as views into the text: read without
// building a string, compared only when a cell format is judged.
struct GroupReading {
    bool understood = true; // false: something not to judge (an entity, an odd flag, a repeat)
    std::array<Apply, kGroupCount> apply{};
    // Ids as written, blanks around them left out; an id left out is 0.
    std::array<std::string_view, kIdGroups> id{"0", "0", "0", "0"};
    std::array<bool, kIdGroups> idSeen{};
    std::array<Child, 2> child{};
};

// The value of each flag as written between its quotes, where it is there:
// what pinning edits in a cell format.
using FlagValues = std::array<Range, kGroupCount>;

// What an attribute of a format speaks of: an id (0-3), a flag (4-9), or
// nothing read here (-1). Tens of thousands of formats: the length and one
// letter rule out most names before they are compared.
int AttributeKind(std::string_view name)
{
    const auto is = [&](std::string_view known) { return SameName(name, known); };
    switch (name.size()) {
    case 6:
        return name[1] == 'o' ? (is("fontId") ? kFont : -1) : (is("fillId") ? kFill : -1);
    case 8:
        return name[0] == 'n' ? (is("numFmtId") ? kNumberFormat : -1) : (is("borderId") ? kBorder : -1);
    case 9:
        return name[5] == 'F' && name[6] == 'o' ? (is("applyFont") ? kIdGroups + kFont : -1)
                                                : (is("applyFill") ? kIdGroups + kFill : -1);
    case 11:
        return is("applyBorder") ? kIdGroups + kBorder : -1;
    case 14:
        return is("applyAlignment") ? kIdGroups + kAlignment : -1;
    case 15:
        return is("applyProtection") ? kIdGroups + kProtection : -1;
    case 17:
        return is("applyNumberFormat") ? kIdGroups + kNumberFormat : -1;
    default:
        return -1;
    }
}

void ReadGroupAttribute(std::string_view text, Range nameRange, Range valueRange, GroupReading& reading,
                        FlagValues* flagValues)
{
    size_t begin = valueRange.begin;
    size_t end = valueRange.end;
    const char* data = text.data();
    while (begin < end && IsSpace(data[begin]))
        ++begin;
    while (end > begin && IsSpace(data[end - 1]))
        --end;
    for (size_t i = begin; i < end; ++i) {
        if (data[i] == '&') { // a reference, not expanded here
            reading.understood = false;
            return;
        }
    }
    const int kind = AttributeKind(Text(text, nameRange));
    if (kind < 0)
        return;
    const std::string_view value(data + begin, end - begin);
    if (kind < static_cast<int>(kIdGroups)) {
        if (reading.idSeen[kind])
            reading.understood = false;
        reading.idSeen[kind] = true;
        reading.id[kind] = value;
        return;
    }
    const size_t group = static_cast<size_t>(kind) - kIdGroups;
    if (reading.apply[group] != Apply::Absent)
        reading.understood = false;
    if (flagValues != nullptr)
        (*flagValues)[group] = valueRange;
    if (SameName(value, "1") || SameName(value, "true"))
        reading.apply[group] = Apply::Yes;
    else if (SameName(value, "0") || SameName(value, "false"))
        reading.apply[group] = Apply::No;
    else
        reading.understood = false;
}

// Whether an alignment or protection child's attribute values are read
// here: one holding a reference is not expanded.
bool ChildReadable(std::string_view text, const Child& child)
{
    bool readable = true;
    (void)xml::ReadAttributes(text, child.attributesBegin, child.tagEnd, [&](const xml::AttributeRead& read) {
        readable = readable && !xml::HoldsReference(Text(text, read.value));
    });
    return readable;
}

// One direct child of a format: alignment and protection are remembered,
// anything else does not speak of a group.
void ReadGroupChild(std::string_view text, const Tag& start, size_t end, GroupReading& reading)
{
    const std::string_view name = LocalName(text, start);
    for (size_t index = 0; index < 2; ++index) {
        if (name != kGroupChildren[index])
            continue;
        Child& child = reading.child[index];
        const Child read{true, start.name.end, start.end, end};
        if (child.seen || !ChildReadable(text, read)) {
            reading.understood = false;
            return;
        }
        child = read;
        return;
    }
}

// The format at [begin, end), an entry the strict reading has read whole;
// where its flags stand when `flagValues` is given.
// What the attributes of a format's start tag say.
GroupReading GroupsOfAttributes(std::string_view text, const std::vector<Attribute>& attributes,
                                FlagValues* flagValues)
{
    GroupReading reading;
    for (const Attribute& attribute : attributes)
        ReadGroupAttribute(text, attribute.name, attribute.value, reading, flagValues);
    return reading;
}

GroupReading ReadGroups(std::string_view text, size_t begin, size_t end, FlagValues* flagValues = nullptr)
{
    GroupReading reading;
    const size_t nameEnd = xml::ReadElementName(text, begin + 1).end;
    const xml::AttributeRead last = xml::ReadAttributes(text, nameEnd, end, [&](const xml::AttributeRead& read) {
        ReadGroupAttribute(text, read.name, read.value, reading, flagValues);
    });
    if (last.next >= end || text[last.next] != '>')
        return reading; // no children
    // Only the direct children matter here.
    Tag child;
    int depth = 0;
    for (size_t i = last.next + 1; i < end;) {
        if (text[i] != '<') {
            i = std::min(text.find('<', i), end);
            continue;
        }
        const Tag inner = ReadTag(text, i);
        i = inner.end;
        if (inner.kind == Tag::Other)
            continue;
        if (inner.kind == Tag::End) {
            if (--depth == 0)
                ReadGroupChild(text, child, inner.begin, reading);
            continue;
        }
        if (depth == 0) {
            child = inner;
            if (inner.kind == Tag::Empty)
                ReadGroupChild(text, child, inner.end, reading);
        }
        if (inner.kind == Tag::Start)
            ++depth;
    }
    return reading;
}

// An attribute of a child as it is compared: the line "name=value\n", value
// in one spelling, whose characters are read where they stand.
struct Line {
    std::string_view name;
    std::string_view value;
    [[nodiscard]] size_t size() const { return name.size() + value.size() + 2; }
    [[nodiscard]] char operator[](size_t k) const
    {
        if (k < name.size())
            return name[k];
        if (k == name.size())
            return '=';
        k -= name.size() + 1;
        return k < value.size() ? value[k] : '\n';
    }
};

bool LineBefore(const Line& a, const Line& b)
{
    const size_t common = std::min(a.size(), b.size());
    for (size_t k = 0; k < common; ++k)
        if (a[k] != b[k])
            return static_cast<unsigned char>(a[k]) < static_cast<unsigned char>(b[k]);
    return a.size() < b.size();
}

// The lines of a child's attributes that differ from the defaults, sorted.
// Children hold a few attributes: a small buffer, a vector beyond it.
class CanonicalLines {
public:
    CanonicalLines(std::string_view text, const Child& child, std::span<const AttributeDefault> defaults)
    {
        if (!child.seen)
            return;
        (void)xml::ReadAttributes(text, child.attributesBegin, child.tagEnd, [&](const xml::AttributeRead& read) {
            const std::string_view name = Text(text, read.name);
            std::string_view value = Trimmed(Text(text, read.value));
            const auto known = std::find_if(defaults.begin(), defaults.end(),
                                            [&](const AttributeDefault& d) { return d.name == name; });
            if (known != defaults.end() && known->boolean) {
                if (value == "true")
                    value = "1";
                else if (value == "false")
                    value = "0";
            }
            if (known == defaults.end() || value != known->value)
                Add({name, value});
        });
        std::sort(Begin(), Begin() + count_, LineBefore);
    }
    [[nodiscard]] std::span<const Line> Lines() const { return {Begin(), count_}; }

private:
    void Add(Line line)
    {
        if (count_ == small_.size() && more_.empty())
            more_.assign(small_.begin(), small_.end());
        if (!more_.empty())
            more_.push_back(line);
        else
            small_[count_] = line;
        ++count_;
    }
    Line* Begin() { return more_.empty() ? small_.data() : more_.data(); }
    const Line* Begin() const { return more_.empty() ? small_.data() : more_.data(); }
    std::array<Line, 12> small_{};
    std::vector<Line> more_;
    size_t count_ = 0;
};

// The lines joined, compared character by character as one text each.
bool SameJoined(std::span<const Line> a, std::span<const Line> b)
{
    size_t ia = 0, ka = 0, ib = 0, kb = 0;
    for (;;) {
        while (ia < a.size() && ka == a[ia].size())
            ++ia, ka = 0;
        while (ib < b.size() && kb == b[ib].size())
            ++ib, kb = 0;
        if (ia == a.size() || ib == b.size())
            return ia == a.size() && ib == b.size();
        if (a[ia][ka++] != b[ib][kb++])
            return false;
    }
}

// Whether two alignment or protection children are the same to readers:
// the same attributes apart from the defaults and the spelling of
// booleans, and the same content as written (the schema foresees none).
bool SameChild(std::string_view text, const Child& a, const Child& b, std::span<const AttributeDefault> defaults)
{
    const std::string_view contentA = a.seen ? text.substr(a.tagEnd, a.end - a.tagEnd) : std::string_view();
    const std::string_view contentB = b.seen ? text.substr(b.tagEnd, b.end - b.tagEnd) : std::string_view();
    if (contentA != contentB)
        return false;
    if (!a.seen && !b.seen)
        return true;
    // Written alike, they read alike: most formats repeat their children.
    if (a.seen && b.seen
        && text.substr(a.attributesBegin, a.tagEnd - a.attributesBegin)
               == text.substr(b.attributesBegin, b.tagEnd - b.attributesBegin))
        return true;
    return SameJoined(CanonicalLines(text, a, defaults).Lines(), CanonicalLines(text, b, defaults).Lines());
}

bool SameValue(std::string_view text, const GroupReading& a, const GroupReading& b, size_t group)
{
    if (group < kIdGroups)
        return SameName(a.id[group], b.id[group]);
    const size_t index = group - kIdGroups;
    return SameChild(text, a.child[index], b.child[index], kChildDefaults[index]);
}

// What pinning does to one cell format.
struct Verdict {
    bool pinned = false;
    bool differing = false;
    std::array<Range, kGroupCount> replaced{}; // flag values that become "1", in the text's order
    size_t replacedCount = 0;
    std::array<bool, kGroupCount> added{}; // flags written anew after the last attribute
};

// The cell format of the style format `style`: each group it takes from it
// gets its flag, unless Normal's style format (`normal`, when there is one
// to judge by) includes that group with the style's value: once the style's
// name is gone LibreOffice takes such a group from its default style, which
// is Normal's, and that is the same. `rebased`: the cell format takes
// `normal` as its parent next.
Verdict Judged(std::string_view text, const GroupReading& style, const GroupReading& cell,
               const FlagValues& flagValues, const GroupReading* normal, bool rebased)
{
    Verdict verdict;
    if (!style.understood || !cell.understood)
        return verdict;
    for (size_t group = 0; group < kGroupCount; ++group) {
        const bool normalIncludes = normal != nullptr && normal->apply[group] != Apply::No;
        if (style.apply[group] == Apply::No) { // the style format leaves the group out
            // LibreOffice took the group for the cell format's own. Under
            // Normal it still does where the value differs from Normal's; an
            // equal one it would inherit from Normal instead, unless flagged.
            if (!rebased || !normalIncludes || !SameValue(text, cell, *normal, group))
                continue;
        } else {
            if (!verdict.differing && !SameValue(text, cell, style, group))
                verdict.differing = true;
            if (normalIncludes && SameValue(text, style, *normal, group))
                continue;
        }
        if (cell.apply[group] == Apply::Yes)
            continue;
        verdict.pinned = true;
        if (cell.apply[group] == Apply::No)
            verdict.replaced[verdict.replacedCount++] = flagValues[group];
        else
            verdict.added[group] = true;
    }
    // Into the text's order, for the forward pass; there are at most six.
    for (size_t k = 1; k < verdict.replacedCount; ++k)
        for (size_t j = k; j > 0 && verdict.replaced[j].begin < verdict.replaced[j - 1].begin; --j)
            std::swap(verdict.replaced[j], verdict.replaced[j - 1]);
    return verdict;
}

Verdict Judged(std::string_view text, const GroupReading& style, size_t begin, size_t end,
               const GroupReading* normal, bool rebased)
{
    FlagValues flagValues;
    const GroupReading cell = ReadGroups(text, begin, end, &flagValues);
    return Judged(text, style, cell, flagValues, normal, rebased);
}

// The style formats read once each, however many cell formats they have;
// a reading stays where it is while others are added.
class StyleFormatCache {
public:
    StyleFormatCache(std::string_view text, size_t formatCount) : text_(text), slot_(formatCount, kUnread) {}
    const GroupReading& At(size_t position, Range format)
    {
        if (slot_[position] == kUnread) {
            slot_[position] = static_cast<std::uint32_t>(read_.size());
            read_.push_back(ReadGroups(text_, format.begin, format.end));
        }
        return read_[slot_[position]];
    }

private:
    static constexpr std::uint32_t kUnread = 0xFFFFFFFFu;
    std::string_view text_;
    std::vector<std::uint32_t> slot_;
    std::deque<GroupReading> read_;
};

} // namespace

StyleLists ReadStyleLists(std::string_view text)
{
    StyleListsSink sink;
    WalkStyleLists(text, sink);
    return std::move(sink.lists);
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
                                 std::vector<Edit>& edits, std::optional<std::uint64_t> normalFormat)
{
    CellFormatPinning pinning;
    const std::vector<Entry>& formats = lists.formats.entries;
    StyleFormatCache cache(text, formats.size());
    const auto styleFormat = [&](std::uint64_t position) -> const GroupReading& {
        return cache.At(position, {formats[position].begin, formats[position].end});
    };
    const GroupReading* normal = nullptr;
    if (normalFormat && *normalFormat < formats.size() && styleFormat(*normalFormat).understood)
        normal = &styleFormat(*normalFormat);
    const std::vector<Entry>& cellFormats = lists.cellFormats.entries;
    for (size_t i = 0; i < cellFormats.size(); ++i) {
        const std::uint64_t parent = ParentOf(cellFormats[i]);
        if (parent >= orphaned.size() || parent >= formats.size() || !orphaned[parent])
            continue;
        const GroupReading& style = styleFormat(parent);
        const Verdict verdict = Judged(text, style, cellFormats[i].begin, cellFormats[i].end, normal, true);
        for (size_t k = 0; k < verdict.replacedCount; ++k)
            edits.push_back({verdict.replaced[k], "1"});
        std::string added; // flags the cell format does not write at all, after its last attribute
        for (size_t group = 0; group < kGroupCount; ++group)
            if (verdict.added[group])
                added.append(" ").append(kGroupFlags[group]).append("=\"1\"");
        if (!added.empty())
            edits.push_back({{cellFormats[i].attributesEnd, cellFormats[i].attributesEnd}, std::move(added)});
        if (verdict.pinned) {
            ++pinning.pinnedFormats;
            pinning.pinnedPositions.push_back(static_cast<std::uint32_t>(i));
        }
        if (verdict.differing)
            pinning.differingFormats.push_back(static_cast<std::uint32_t>(i));
    }
    return pinning;
}

namespace {

// The longest run of flags a cell format can gain.
constexpr size_t kMostAdded = sizeof(" applyNumberFormat=\"1\" applyFont=\"1\" applyFill=\"1\" applyBorder=\"1\" "
                                     "applyAlignment=\"1\" applyProtection=\"1\"");

// One edit of the pinning: a flag's value becomes "1" (no groups), or the
// flags of `groups` are written at `range.begin`.
struct PinEdit {
    Range range;
    std::uint8_t groups = 0;
};

// What a format without children says about its groups where it says it
// plainly: each id a number written without blanks or leading zeros (and
// within 16 bits but the number format's), each flag 1, 0, true or false,
// nothing repeated, no reference in any value. Two such readings are judged
// by numbers, as the text would judge them; anything else is judged from the
// text. Twelve bytes: one is kept for every marked style format.
class PlainGroups {
public:
    // From a reading of the text; nothing when it has a child or an id
    // not written plainly.
    static std::optional<PlainGroups> Of(const GroupReading& reading)
    {
        if (!reading.understood || reading.child[0].seen || reading.child[1].seen)
            return std::nullopt;
        PlainGroups plain;
        for (size_t group = 0; group < kIdGroups; ++group) {
            const std::optional<std::uint32_t> number = PlainNumber(reading.id[group]);
            if (!number || (group != kNumberFormat && *number > 0xFFFFu))
                return std::nullopt;
            if (group == kNumberFormat)
                plain.numberFormat_ = *number;
            else
                plain.ids_[group - 1] = static_cast<std::uint16_t>(*number);
        }
        for (size_t group = 0; group < kGroupCount; ++group)
            plain.apply_ = static_cast<std::uint16_t>(plain.apply_
                                                      | static_cast<unsigned>(reading.apply[group]) << (2 * group));
        return plain;
    }

    // The groups, one bit each at 2 * group, whose flag says `apply`.
    [[nodiscard]] unsigned GroupsApplied(Apply apply) const
    {
        constexpr unsigned kLow = 0x555; // the low bit of each group's two
        const unsigned low = apply_ & kLow;
        const unsigned high = (apply_ >> 1) & kLow;
        switch (apply) {
        case Apply::Yes:
            return low & ~high;
        case Apply::No:
            return high & ~low;
        case Apply::Absent:
            break;
        }
        return kLow & ~(low | high);
    }

    // The groups, as GroupsApplied sets them, whose value is the same in
    // both: neither has an alignment or protection child, so those are alike.
    [[nodiscard]] unsigned GroupsAlike(const PlainGroups& other) const
    {
        static_assert(kNumberFormat == 0 && kFont == 1 && kFill == 2 && kBorder == 3 && kGroupCount == 6);
        return static_cast<unsigned>(numberFormat_ == other.numberFormat_)
               | static_cast<unsigned>(ids_[0] == other.ids_[0]) << 2
               | static_cast<unsigned>(ids_[1] == other.ids_[1]) << 4
               | static_cast<unsigned>(ids_[2] == other.ids_[2]) << 6 | 1u << 8 | 1u << 10;
    }

    // An id written without blanks or leading zeros: two such are the same
    // text exactly when they are the same number.
    static std::optional<std::uint32_t> PlainNumber(std::string_view id)
    {
        if (id.empty() || id.size() > 9 || (id.size() > 1 && id[0] == '0'))
            return std::nullopt;
        std::uint32_t number = 0;
        for (const char c : id) {
            if (!IsDigit(c))
                return std::nullopt;
            number = number * 10 + static_cast<unsigned>(c - '0');
        }
        return number;
    }

private:
    friend class PlainGroupsReading;
    std::uint32_t numberFormat_ = 0;
    std::array<std::uint16_t, 3> ids_{}; // font, fill, border
    std::uint16_t apply_ = 0;            // two bits a group, as Apply
};

// Reads a format's attributes one by one, as long as they say their
// groups plainly.
class PlainGroupsReading {
public:
    // One of kind `kind` (an id or a flag), its value the `size` bytes at `bytes`.
    void Attribute(int kind, const char* bytes, size_t size)
    {
        plain_ = plain_ && (seen_ & (1u << kind)) == 0;
        seen_ |= 1u << kind;
        if (kind < static_cast<int>(kIdGroups)) {
            const std::optional<std::uint32_t> number = PlainGroups::PlainNumber(std::string_view(bytes, size));
            if (!number || (kind != kNumberFormat && *number > 0xFFFFu))
                plain_ = false;
            else if (kind == kNumberFormat)
                groups_.numberFormat_ = *number;
            else
                groups_.ids_[kind - 1] = static_cast<std::uint16_t>(*number);
            return;
        }
        const std::string_view flag(bytes, size);
        Apply apply = Apply::Absent;
        if (SameName(flag, "1") || SameName(flag, "true"))
            apply = Apply::Yes;
        else if (SameName(flag, "0") || SameName(flag, "false"))
            apply = Apply::No;
        else
            plain_ = false;
        const unsigned group = static_cast<unsigned>(kind) - kIdGroups;
        groups_.apply_ = static_cast<std::uint16_t>(groups_.apply_ | static_cast<unsigned>(apply) << (2 * group));
    }
    // The groups, when every attribute said them plainly.
    [[nodiscard]] const PlainGroups* Result() const { return plain_ ? &groups_ : nullptr; }

private:
    PlainGroups groups_;
    unsigned seen_ = 0; // the kinds read, one bit each
    bool plain_ = true;
};

// A format's groups from the attributes of its start tag (it has no
// children), when it says them plainly.
std::optional<PlainGroups> PlainGroupsOf(std::string_view text, const std::vector<Attribute>& attributes)
{
    PlainGroupsReading reading;
    for (const Attribute& attribute : attributes) {
        const std::string_view value = Text(text, attribute.value);
        const int kind = AttributeKind(Text(text, attribute.name));
        if (kind >= 0)
            reading.Attribute(kind, value.data(), value.size());
        else if (value.find('&') != npos)
            return std::nullopt; // a reference the reading of the text does not expand
    }
    return reading.Result() != nullptr ? std::optional(*reading.Result()) : std::nullopt;
}

// Judged (not rebased) for plain readings, as far as a cell format that
// needs no pinning goes: whether it needs any, and whether it differs.
struct PlainVerdict {
    bool pinned = false;
    bool differing = false;
};

PlainVerdict JudgedPlain(const PlainGroups& style, const PlainGroups& cell, const PlainGroups* normal)
{
    // Each group a bit: the reading of tens of thousands of cell formats.
    const unsigned judged = ~style.GroupsApplied(Apply::No);
    const unsigned fromNormal = normal != nullptr ? ~normal->GroupsApplied(Apply::No) & style.GroupsAlike(*normal) : 0;
    PlainVerdict verdict;
    verdict.differing = (judged & ~cell.GroupsAlike(style) & 0x555u) != 0;
    verdict.pinned = (judged & ~fromNormal & ~cell.GroupsApplied(Apply::Yes) & 0x555u) != 0;
    return verdict;
}

// A cell format whose style format is marked, judged once the style
// formats are read: where it stands.
struct MarkedCellFormat {
    size_t begin;
    size_t attributesEnd;
    size_t end;
    std::uint64_t parent;
    std::uint32_t index; // its position in cellXfs
};

// Notes, within the one strict pass, where the marked style formats stand
// (and what a plain one says, in twelve bytes), reads the cell formats based
// on them and judges each as it comes: a plain cell format of a plain style
// format by numbers, any other, and one that needs pinning, from the text,
// its style format read then. Its edits and counts are kept, nothing else of
// the lists. Cell formats written before the style formats (no writer does)
// are judged after the pass.
class PinningSink {
public:
    PinningSink(std::string_view text, const std::vector<bool>& orphaned, std::optional<size_t> normalFormat)
        : text_(text), orphaned_(orphaned), normalFormat_(normalFormat)
    {
    }

    static bool WantsAttributes(int kind) { return kind == kCellFormatsList || kind == kFormatsList; }
    static PlainGroupsReading PlainReading(int) { return {}; }
    // An entry the plain reading read: judged without its attributes kept.
    void OnPlainEntry(int kind, const xf::Entry& entry, const PlainGroupsReading& reading)
    {
        if (kind == kFormatsList)
            OnFormat(entry, reading.Result());
        else if (kind == kCellFormatsList)
            OnCellFormat(entry, false, reading.Result(), nullptr);
    }
    void OnList(int kind, std::string_view, const Tag& tag)
    {
        if (kind == kStylesList)
            styleListBegin = tag.begin;
    }
    void OnListEnd(int kind) { formatsRead_ = formatsRead_ || kind == kFormatsList; }
    // Any element named as the styles list, at any depth.
    void OnStyleListNamed(size_t begin)
    {
        if (!firstStyleListNamed)
            firstStyleListNamed = begin;
    }
    void OnEntry(int kind, const xf::Entry& entry, bool hasChildren, const std::vector<Attribute>& attributes)
    {
        if (kind == kFormatsList) {
            const std::optional<PlainGroups> groups =
                hasChildren ? std::nullopt : PlainGroupsOf(text_, attributes);
            OnFormat(entry, groups ? &*groups : nullptr);
        } else if (kind == kCellFormatsList) {
            const std::optional<PlainGroups> groups =
                hasChildren ? std::nullopt : PlainGroupsOf(text_, attributes);
            OnCellFormat(entry, hasChildren, groups ? &*groups : nullptr, &attributes);
        }
    }
    void OnEntryEnd(int kind, size_t end)
    {
        if (kind == kFormatsList && lastIsNormal_)
            normalRange_->end = end;
        if (kind == kFormatsList && lastMarked_) {
            place_[formatCount_ - 1].end = static_cast<std::uint32_t>(end); // children and all
        } else if (kind == kCellFormatsList && pending_) {
            pending_->end = end;
            Judge(*pending_, nullptr);
            pending_.reset();
        } else if (kind == kCellFormatsList && lastEarly_) {
            early_.back().end = end;
        }
    }

    // Judges the cell formats that came before the style formats.
    void Finish()
    {
        for (MarkedCellFormat& cellFormat : early_)
            Judge(cellFormat, nullptr);
        early_.clear();
    }

    std::optional<size_t> styleListBegin;
    std::optional<size_t> firstStyleListNamed;
    std::vector<PinEdit> edits;
    CellFormatPinning pinning;

private:
    // Where a marked style format stands (the text is within 4 GiB), and
    // what it says when it says it plainly.
    struct Place {
        std::uint32_t begin = 0;
        std::uint32_t end = 0;
        bool plain = false;
        PlainGroups groups;
    };

    bool Marked(std::uint64_t position) const { return position < orphaned_.size() && orphaned_[position]; }

    void OnFormat(const xf::Entry& entry, const PlainGroups* groups)
    {
        const size_t position = formatCount_++;
        lastIsNormal_ = normalFormat_ == position;
        if (lastIsNormal_)
            normalRange_ = Range{entry.begin, entry.end}; // read when the first cell format is judged
        lastMarked_ = Marked(position);
        if (!lastMarked_)
            return;
        if (place_.empty())
            place_.resize(orphaned_.size()); // once, for every marked one
        Place& place = place_[position];
        place.begin = static_cast<std::uint32_t>(entry.begin);
        place.end = static_cast<std::uint32_t>(entry.end);
        place.plain = groups != nullptr;
        if (groups != nullptr)
            place.groups = *groups;
    }

    // `groups`: what it says, when it has no children and says it plainly;
    // `attributes`: its start tag's, when the strict reading kept them.
    void OnCellFormat(const xf::Entry& entry, bool hasChildren, const PlainGroups* groups,
                      const std::vector<Attribute>* attributes)
    {
        const std::uint32_t index = cellFormatCount_++;
        const std::uint64_t parent = ParentOf(entry);
        lastEarly_ = false;
        if (!Marked(parent))
            return;
        MarkedCellFormat cellFormat{entry.begin, entry.attributesEnd, entry.end, parent, index};
        if (!formatsRead_) {
            early_.push_back(cellFormat);
            lastEarly_ = true;
        }
        else if (hasChildren)
            pending_ = cellFormat; // judged with its children at its end
        else if (groups == nullptr || !JudgedPlainly(cellFormat, *groups))
            Judge(cellFormat, attributes);
    }

    // A cell format without children judged by numbers, where it and its
    // style format (and Normal's) say their groups plainly and it needs no
    // pinning: whether it was.
    bool JudgedPlainly(const MarkedCellFormat& cellFormat, const PlainGroups& cell)
    {
        if (cellFormat.parent >= formatCount_)
            return false;
        const Place& place = place_[cellFormat.parent];
        const PlainGroups* const normal = PlainNormal();
        if (!place.plain || (normal == nullptr && Normal() != nullptr))
            return false;
        const PlainVerdict verdict = JudgedPlain(place.groups, cell, normal);
        if (verdict.pinned)
            return false; // its edits are found from the text
        if (verdict.differing)
            pinning.differingFormats.push_back(cellFormat.index);
        return true;
    }

    // Normal's style format as plain groups: nothing when there is none to
    // judge by, or it is not plain (Normal() tells the two apart).
    const PlainGroups* PlainNormal()
    {
        if (!plainNormalRead_) {
            plainNormalRead_ = true;
            if (const GroupReading* normal = Normal())
                plainNormal_ = PlainGroups::Of(*normal);
        }
        return plainNormal_ ? &*plainNormal_ : nullptr;
    }

    // The cell format read from its start tag's attributes, or whole when
    // they are not given.
    void Judge(const MarkedCellFormat& cellFormat, const std::vector<Attribute>* attributes)
    {
        if (cellFormat.parent >= formatCount_)
            return; // no such style format
        const Place place = place_[cellFormat.parent];
        const GroupReading style = ReadGroups(text_, place.begin, place.end);
        FlagValues flagValues;
        const GroupReading cell = attributes != nullptr ? GroupsOfAttributes(text_, *attributes, &flagValues)
                                                        : ReadGroups(text_, cellFormat.begin, cellFormat.end, &flagValues);
        const Verdict verdict = Judged(text_, style, cell, flagValues, Normal(), false);
        for (size_t k = 0; k < verdict.replacedCount; ++k)
            edits.push_back({verdict.replaced[k], 0});
        std::uint8_t groups = 0;
        for (size_t group = 0; group < kGroupCount; ++group)
            if (verdict.added[group])
                groups = static_cast<std::uint8_t>(groups | (1u << group));
        if (groups != 0)
            edits.push_back({{cellFormat.attributesEnd, cellFormat.attributesEnd}, groups});
        if (verdict.pinned) {
            ++pinning.pinnedFormats;
            pinning.pinnedPositions.push_back(cellFormat.index);
        }
        if (verdict.differing)
            pinning.differingFormats.push_back(cellFormat.index);
    }

    // Normal's style format as judging compares with it: nothing when there
    // is none, or it cannot be judged.
    const GroupReading* Normal()
    {
        if (!normalRead_ && normalRange_) {
            normalRead_ = true;
            normal_ = ReadGroups(text_, normalRange_->begin, normalRange_->end);
        }
        return normalRead_ && normal_.understood ? &normal_ : nullptr;
    }

    std::string_view text_;
    const std::vector<bool>& orphaned_;
    std::optional<size_t> normalFormat_;
    std::optional<Range> normalRange_; // Normal's style format, once the list reached it
    bool plainNormalRead_ = false;
    std::optional<PlainGroups> plainNormal_;
    bool lastIsNormal_ = false;        // the style format read last is Normal's
    bool normalRead_ = false;
    GroupReading normal_;
    size_t formatCount_ = 0;
    std::uint32_t cellFormatCount_ = 0;
    bool formatsRead_ = false;
    std::vector<Place> place_; // of each marked style format, by position
    bool lastMarked_ = false;  // the style format read last is marked
    std::optional<MarkedCellFormat> pending_;
    std::vector<MarkedCellFormat> early_;
    bool lastEarly_ = false; // the cell format read last is in early_
};

// The flags of `groups`, each as ` applyX="1"`, into `out`; their length.
size_t AddedFlags(std::uint8_t groups, std::array<char, kMostAdded>& out)
{
    size_t size = 0;
    for (size_t group = 0; group < kGroupCount; ++group) {
        if ((groups & (1u << group)) == 0)
            continue;
        out[size++] = ' ';
        std::memcpy(out.data() + size, kGroupFlags[group].data(), kGroupFlags[group].size());
        size += kGroupFlags[group].size();
        std::memcpy(out.data() + size, "=\"1\"", 4);
        size += 4;
    }
    return size;
}

// The text with the pinning's edits and the pruning's splices made, front
// to back into one buffer; the two never touch the same bytes.
std::string Written(std::string_view text, const std::vector<PinEdit>& edits, const std::vector<Splice>& splices)
{
    size_t grown = 0;
    for (const Splice& splice : splices)
        grown += splice.replacement.size();
    for (const PinEdit& edit : edits)
        grown += edit.groups == 0 ? 1 : kMostAdded;
    std::string out;
    out.reserve(text.size() + grown);
    size_t copied = 0;
    const auto replace = [&](Range range, std::string_view replacement) {
        out.append(text.substr(copied, range.begin - copied));
        out.append(replacement);
        copied = range.end;
    };
    size_t next = 0; // the next splice
    std::array<char, kMostAdded> added;
    for (const PinEdit& edit : edits) {
        for (; next < splices.size() && splices[next].range.begin < edit.range.begin; ++next)
            replace(splices[next].range, splices[next].replacement);
        replace(edit.range, edit.groups == 0 ? std::string_view("1")
                                             : std::string_view(added.data(), AddedFlags(edit.groups, added)));
    }
    for (; next < splices.size(); ++next)
        replace(splices[next].range, splices[next].replacement);
    out.append(text.substr(copied));
    return out;
}

// The text with the pinning's edits and the pruning's splices made within
// its own buffer: no second copy of the style sheet. Each stretch between
// two replacements moves by the growth of all replacements before it; those
// that move towards the front go front to back, those that move towards the
// back go back to front, and each replacement is written just after the
// stretch behind it has moved. No stretch then lands on bytes still to be
// moved, nor a replacement (written from its own storage, never the text's).
// Answers how many of the text's first bytes stay as they were.
size_t WriteInPlace(std::string& text, const std::vector<PinEdit>& edits, const std::vector<Splice>& splices)
{
    struct Piece {
        Range range;
        std::uint32_t index; // into edits or splices
        bool splice;
    };
    std::vector<Piece> pieces;
    pieces.reserve(edits.size() + splices.size());
    {
        size_t next = 0;
        for (size_t i = 0; i < edits.size(); ++i) {
            for (; next < splices.size() && splices[next].range.begin < edits[i].range.begin; ++next)
                pieces.push_back({splices[next].range, static_cast<std::uint32_t>(next), true});
            pieces.push_back({edits[i].range, static_cast<std::uint32_t>(i), false});
        }
        for (; next < splices.size(); ++next)
            pieces.push_back({splices[next].range, static_cast<std::uint32_t>(next), true});
    }
    if (pieces.empty())
        return text.size();
    std::array<char, kMostAdded> added;
    const auto replacement = [&](const Piece& piece) {
        if (piece.splice)
            return splices[piece.index].replacement;
        const PinEdit& edit = edits[piece.index];
        return edit.groups == 0 ? std::string_view("1")
                                : std::string_view(added.data(), AddedFlags(edit.groups, added));
    };
    const size_t oldSize = text.size();
    std::ptrdiff_t growth = 0;
    for (const Piece& piece : pieces)
        growth += static_cast<std::ptrdiff_t>(replacement(piece).size())
                  - static_cast<std::ptrdiff_t>(piece.range.end - piece.range.begin);
    const size_t newSize = static_cast<size_t>(static_cast<std::ptrdiff_t>(oldSize) + growth);
    if (newSize > oldSize)
        text.resize(newSize);
    char* const bytes = text.data();
    // Stretch k runs from the end of piece k-1 (or 0) to the start of piece
    // k (or the old end) and moves by `shift`; piece k-1's replacement ends
    // where it lands.
    const auto move = [&](size_t k, std::ptrdiff_t shift) {
        const size_t from = k == 0 ? 0 : pieces[k - 1].range.end;
        const size_t to = k == pieces.size() ? oldSize : pieces[k].range.begin;
        const size_t landing = static_cast<size_t>(static_cast<std::ptrdiff_t>(from) + shift);
        if (shift != 0 && to > from)
            std::memmove(bytes + landing, bytes + from, to - from);
        if (k > 0) {
            const std::string_view put = replacement(pieces[k - 1]);
            if (!put.empty())
                std::memcpy(bytes + landing - put.size(), put.data(), put.size());
        }
    };
    std::ptrdiff_t shift = 0;
    for (size_t k = 0; k <= pieces.size(); ++k) {
        if (k > 0)
            shift += static_cast<std::ptrdiff_t>(replacement(pieces[k - 1]).size())
                     - static_cast<std::ptrdiff_t>(pieces[k - 1].range.end - pieces[k - 1].range.begin);
        if (shift <= 0)
            move(k, shift);
    }
    for (size_t k = pieces.size() + 1; k-- > 0;) {
        if (shift > 0)
            move(k, shift);
        if (k > 0)
            shift -= static_cast<std::ptrdiff_t>(replacement(pieces[k - 1]).size())
                     - static_cast<std::ptrdiff_t>(pieces[k - 1].range.end - pieces[k - 1].range.begin);
    }
    text.resize(newSize);
    const auto first = std::min_element(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
        return a.range.begin < b.range.begin;
    });
    return std::min(first->range.begin, newSize);
}

} // namespace

size_t SplicedInPlace(std::string& text, const std::vector<Splice>& splices) { return WriteInPlace(text, {}, splices); }

namespace {

// Walks the style lists of `text` into `sink`: false where the walk is
// refused, the text is beyond the places kept, or the style list is not
// where the pruning found it.
bool WalkedForPinning(std::string_view text, PinningSink& sink, std::size_t styleListBegin,
                      std::optional<xml::Range> trustedStyleContent, bool onlyTheFirstNamed = false)
{
    if (text.size() > 0xFFFFFFFFu)
        return false;
    try {
        WalkStyleLists(text, sink, styleListBegin, trustedStyleContent);
    } catch (const Refused&) {
        return false;
    }
    if (sink.styleListBegin != styleListBegin || (onlyTheFirstNamed && sink.firstStyleListNamed != styleListBegin))
        return false;
    sink.Finish();
    return true;
}

} // namespace

std::optional<CellFormatPinning> PinnedInPlace(std::string& text, const std::vector<bool>& orphaned,
                                               std::optional<std::size_t> normalFormat, std::size_t styleListBegin,
                                               std::optional<xml::Range> trustedStyleContent,
                                               const std::vector<Splice>& splices, std::size_t* unchangedBytes,
                                               bool onlyTheFirstNamed)
{
    PinningSink sink(text, orphaned, normalFormat);
    if (!WalkedForPinning(text, sink, styleListBegin, trustedStyleContent, onlyTheFirstNamed))
        return std::nullopt;
    const size_t unchanged = WriteInPlace(text, sink.edits, splices);
    if (unchangedBytes != nullptr)
        *unchangedBytes = unchanged;
    return std::move(sink.pinning);
}

std::optional<PinnedStyleSheet> PinnedWithSplices(std::string_view text, const std::vector<bool>& orphaned,
                                                  std::optional<std::size_t> normalFormat, std::size_t styleListBegin,
                                                  std::optional<xml::Range> trustedStyleContent,
                                                  const std::vector<Splice>& splices)
{
    PinningSink sink(text, orphaned, normalFormat);
    if (!WalkedForPinning(text, sink, styleListBegin, trustedStyleContent))
        return std::nullopt;
    return PinnedStyleSheet{Written(text, sink.edits, splices), std::move(sink.pinning)};
}

} // namespace quendrel::formats::xf
