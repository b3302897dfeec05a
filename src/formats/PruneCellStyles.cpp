#include "formats/PruneCellStyles.h"

#include <cstring>
#include <optional>
#include <vector>

#include "formats/CellFormatProperties.h"
#include "formats/Xml.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QUENDREL_AVX2_SCAN 1
#endif

namespace quendrel::formats {

namespace {

constexpr std::string_view kBuiltinMarker = "builtinId";
using ByteRange = xml::Range;
using xml::DecodeReferences;
using xml::FindAttributeValue;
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

#ifdef QUENDREL_AVX2_SCAN
// NextMark's scan 32 bytes at a time, for processors with AVX2: where a
// style sheet of many megabytes is read end to end, this is most of it.
__attribute__((target("avx2"))) size_t NextMarkWide(const char* data, size_t size, size_t& i, char first)
{
    const __m256i wanted = _mm256_set1_epi8(first);
    const __m256i bang = _mm256_set1_epi8('!');
    const __m256i question = _mm256_set1_epi8('?');
    for (; i + 32 <= size; i += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        const __m256i hits = _mm256_or_si256(_mm256_cmpeq_epi8(bytes, wanted),
                                             _mm256_or_si256(_mm256_cmpeq_epi8(bytes, bang),
                                                             _mm256_cmpeq_epi8(bytes, question)));
        const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(hits));
        if (mask != 0)
            return i + static_cast<size_t>(__builtin_ctz(mask));
    }
    return npos;
}

const bool kHasAvx2 = [] {
    __builtin_cpu_init(); // before any constructor may ask
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// The first byte at `from` or later that is `first`, '!' or '?'; npos when
// there is none. Sixteen bytes at a time where the processor has SSE2,
// thirty-two with AVX2.
size_t NextMark(const char* data, size_t size, size_t from, char first)
{
    size_t i = from;
#ifdef QUENDREL_AVX2_SCAN
    if (kHasAvx2)
        if (const size_t found = NextMarkWide(data, size, i, first); found != npos)
            return found;
#endif
#ifdef __SSE2__
    const __m128i wanted = _mm_set1_epi8(first);
    const __m128i bang = _mm_set1_epi8('!');
    const __m128i question = _mm_set1_epi8('?');
    for (; i + 16 <= size; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(bytes, wanted),
                                          _mm_or_si128(_mm_cmpeq_epi8(bytes, bang), _mm_cmpeq_epi8(bytes, question)));
        const int mask = _mm_movemask_epi8(hits);
        if (mask != 0)
            return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < size; ++i)
        if (data[i] == first || data[i] == '!' || data[i] == '?')
            return i;
    return npos;
}

// FindOutsideUnparsed in one pass over a style sheet of many megabytes:
// every unparsed section opens with "<!" or "<?", and a style sheet holds
// tens of thousands of '<' but hardly a '!' or '?', nor the needle's first
// byte, so only those are stopped at.
size_t FindOutsideSections(std::string_view text, std::string_view needle, size_t from)
{
    const char* const data = text.data();
    const size_t size = text.size();
    size_t scan = from; // where the text outside sections resumes
    for (size_t i = from; (i = NextMark(data, size, i, needle.front())) != npos;) {
        if (data[i] == needle.front() && StartsWithAt(text, i, needle))
            return i;
        const xml::UnparsedSection* section =
            i > scan && data[i - 1] == '<' ? xml::UnparsedSectionAt(text, i - 1) : nullptr;
        if (section == nullptr) {
            ++i;
            continue;
        }
        i = scan = xml::UnparsedSectionEnd(text, i - 1, *section);
        if (i == npos)
            return npos;
    }
    return npos;
}

constexpr std::string_view kListName = "cellStyles";

// What the list's name at `at` opens: nothing when it is no start tag of
// the list (the search goes on); else the list, none when it is empty,
// written as one self-closing tag, or its start tag is not closed.
std::optional<std::optional<StyleListStart>> ListStartAt(std::string_view text, size_t at)
{
    const auto opening = TagOpening(text, at);
    if (!opening || !EndsElementName(text, at + kListName.size()))
        return std::nullopt;
    const size_t tagEnd = TagEnd(text, at);
    if (tagEnd == npos || IsSelfClosing(text, tagEnd))
        return std::optional<StyleListStart>();
    return StyleListStart{opening->first, tagEnd, opening->second,
                          FindAttributeValue(text, at + kListName.size(), tagEnd - 1, "count")};
}

// No list, an empty list written as one self-closing tag, or a start tag
// that is not closed: nothing.
std::optional<StyleListStart> FindStyleListStart(std::string_view text)
{
    for (size_t at = FindOutsideSections(text, kListName, 0); at != npos;
         at = FindOutsideSections(text, kListName, at + 1))
        if (std::optional<std::optional<StyleListStart>> list = ListStartAt(text, at))
            return *list;
    return std::nullopt;
}

// The last place p with p + 1 < limit where `first` stands at p and
// `second` at p + 1; npos when there is none. Sixteen places at a time from
// the end where the processor has SSE2.
size_t LastPairBefore(const char* data, size_t limit, char first, char second)
{
    if (limit < 2)
        return npos;
    size_t end = limit; // the places of the second byte still to look at are [1, end)
#ifdef __SSE2__
    const __m128i firsts = _mm_set1_epi8(first);
    const __m128i seconds = _mm_set1_epi8(second);
    for (; end >= 17; end -= 16) {
        const size_t from = end - 16; // the second byte at [from, end), the first one before
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from - 1));
        const auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, seconds), _mm_cmpeq_epi8(before, firsts))));
        if (mask != 0)
            return from - 1 + static_cast<size_t>(31 - __builtin_clz(mask));
    }
#endif
    for (size_t at = end; at-- > 1;)
        if (data[at] == second && data[at - 1] == first)
            return at - 1;
    return npos;
}

// The last cellStyles start tag in the text, sections or not, found from the
// end: style sheets put the list after the formats, which are most of a large
// one. Only a guess, which the pass over the whole sheet that the pinning
// makes, or the search from the front, must bear out. Nothing where the last
// one is no list start.
std::optional<StyleListStart> LastStyleListStart(std::string_view text)
{
    // Its last two bytes, which its entries' names ("cellStyle") lack.
    constexpr size_t kPairAt = kListName.size() - 2;
    for (size_t limit = text.size(); limit >= kListName.size();) {
        const size_t pair = LastPairBefore(text.data(), limit, kListName[kPairAt], kListName[kPairAt + 1]);
        if (pair == npos || pair < kPairAt)
            return std::nullopt;
        const size_t at = pair - kPairAt;
        limit = pair + 1;
        if (!StartsWithAt(text, at, kListName))
            continue;
        if (std::optional<std::optional<StyleListStart>> list = ListStartAt(text, at))
            return *list;
    }
    return std::nullopt;
}

// Whether the search from the front finds the list at `list`.
bool FirstFromTheFront(std::string_view text, const StyleListStart& list)
{
    const std::optional<StyleListStart> first = FindStyleListStart(text);
    return first && first->begin == list.begin;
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

// Just past an entry whose start tag ends at `tagEnd`: its "/>" or, for an
// entry with child elements, its end tag. npos when it is not closed.
size_t EntryEnd(std::string_view text, size_t tagEnd, const ListMarkers& markers)
{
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

// An entry's style format, as far as it can be told: its xfId as a plain
// number (blanks around it allowed), nothing for one left out or written
// otherwise.
struct EntryAttributes {
    std::optional<ByteRange> name;
    std::optional<ByteRange> builtinId; // the first one
    std::optional<std::uint64_t> format;
    bool formatUnread = false; // an xfId there that is not a plain number, or repeated
    // Every attribute read as a strict reader reads them: quoted, no '<' in a
    // value, no xfId or count repeated, the xfId a plain number, the tag
    // closed by "/>" right after them.
    bool strict = true;
};

std::optional<std::uint64_t> FormatPosition(std::string_view value)
{
    value = xml::Trimmed(value);
    if (value.empty() || value.size() > 10)
        return std::nullopt;
    std::uint64_t position = 0;
    for (const char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        position = position * 10 + static_cast<unsigned>(c - '0');
    }
    return position <= 0xFFFFFFFFu ? std::optional(position) : std::nullopt;
}

// Whether `name` is `literal`: compared in place, for the few names read on
// each of tens of thousands of entries.
template <size_t N>
bool IsName(std::string_view name, const char (&literal)[N])
{
    return name.size() == N - 1 && std::memcmp(name.data(), literal, N - 1) == 0;
}

// What one attribute of an entry, read, tells; `xfIdSeen` and `countSeen`
// carry over from the attributes before it.
void NoteEntryAttribute(std::string_view text, xml::Range nameRange, xml::Range value, bool lessThanInValue,
                        EntryAttributes& read, bool& xfIdSeen, bool& countSeen)
{
    const std::string_view name = text.substr(nameRange.begin, nameRange.end - nameRange.begin);
    read.strict = read.strict && !lessThanInValue;
    if (IsName(name, "name") && !read.name) {
        read.name = value;
    } else if (IsName(name, "builtinId") && !read.builtinId) {
        read.builtinId = value;
    } else if (IsName(name, "xfId")) {
        read.format = xfIdSeen ? std::nullopt : FormatPosition(text.substr(value.begin, value.end - value.begin));
        read.formatUnread = xfIdSeen || !read.format;
        xfIdSeen = true;
    } else if (IsName(name, "count")) {
        read.strict = read.strict && !countSeen;
        countSeen = true;
    }
}

// Reads the attributes from `attributesBegin` up to `to` into `read`, as
// far as they can be read; the first one that could not be (NoAttribute at
// the tag's end).
xml::AttributeRead VisitEntryAttributes(std::string_view text, size_t attributesBegin, size_t to, EntryAttributes& read)
{
    bool xfIdSeen = false;
    bool countSeen = false;
    return xml::ReadAttributes(text, attributesBegin, to, [&](const xml::AttributeRead& attribute) {
        NoteEntryAttribute(text, attribute.name, attribute.value, attribute.lessThanInValue, read, xfIdSeen,
                           countSeen);
    });
}

// What the reading of the attributes up to `last` leaves to be settled once
// the tag's end is known.
void Settle(std::string_view text, const xml::AttributeRead& last, size_t attributesEnd, size_t tagEnd,
            EntryAttributes& read)
{
    if (last.outcome != xml::AttributeRead::NoAttribute)
        read.formatUnread = true; // an xfId may stand after what could not be read
    read.strict = read.strict && !read.formatUnread && last.outcome == xml::AttributeRead::NoAttribute
                  && last.next == attributesEnd && IsSelfClosing(text, tagEnd);
}

// The name (the first one, up to the first attribute that cannot be read)
// and the xfId of an entry whose start tag ends at `tagEnd`, in one pass over
// its attributes.
EntryAttributes ReadEntryAttributes(std::string_view text, size_t attributesBegin, size_t tagEnd)
{
    const size_t attributesEnd = IsSelfClosing(text, tagEnd) ? tagEnd - 2 : tagEnd - 1;
    EntryAttributes read;
    const xml::AttributeRead last = VisitEntryAttributes(text, attributesBegin, attributesEnd, read);
    Settle(text, last, attributesEnd, tagEnd, read);
    return read;
}

// An entry's start tag read in the one pass over its attributes, where they
// all read and then "/>" or ">" ends it (as every writer writes them): its
// attributes into `attributes` and just past its end; npos otherwise (the
// tag's end is then searched for first, as a tolerant reader does).
size_t ReadPlainEntryTag(std::string_view text, size_t attributesBegin, EntryAttributes& attributes)
{
    const xml::AttributeRead last = VisitEntryAttributes(text, attributesBegin, text.size(), attributes);
    const size_t at = last.next;
    if (last.outcome != xml::AttributeRead::NoAttribute || at >= text.size())
        return npos;
    size_t end;
    if (text[at] == '>')
        end = at + 1;
    else if (text[at] == '/' && at + 1 < text.size() && text[at + 1] == '>')
        end = at + 2;
    else
        return npos;
    Settle(text, last, at, end, attributes);
    return end;
}

// The length of the name at `p` (of `n` bytes) where it is one that
// entries mostly hold and '="' follows it; 0 otherwise.
size_t UsualEntryName(const char* p, size_t n)
{
    switch (p[0]) {
    case 'n':
        return n >= 6 && std::memcmp(p, "name=\"", 6) == 0 ? 4 : 0;
    case 'x':
        return n >= 6 && std::memcmp(p, "xfId=\"", 6) == 0 ? 4 : 0;
    case 'b':
        return n >= 11 && std::memcmp(p, "builtinId=\"", 11) == 0 ? 9 : 0;
    default:
        return 0;
    }
}

// An entry's start tag as writers spell it, read without the general
// grammar of attributes: each attribute after one space as name="value", no
// '<' in a value, then "/>" or ">". Its attributes into `attributes` and just
// past its end, as ReadPlainEntryTag reads such a tag; npos where it is
// spelled otherwise, which that reading then reads.
size_t ReadUsualEntryTag(std::string_view text, size_t i, EntryAttributes& attributes)
{
    const char* const data = text.data();
    const size_t size = text.size();
    bool xfIdSeen = false;
    bool countSeen = false;
    for (;;) {
        if (size - i < 2)
            return npos;
        if (data[i] != ' ')
            break;
        const size_t nameBegin = ++i;
        if (const size_t known = UsualEntryName(data + i, size - i)) {
            i += known;
        } else {
            while (i < size && !xml::EndsAttributeName(data[i]))
                ++i;
            if (i == nameBegin || size - i < 2 || data[i] != '=' || data[i + 1] != '"')
                return npos;
        }
        const size_t valueBegin = i + 2;
        const size_t valueEnd = xml::ValueEnd(data, valueBegin, size, '"');
        if (valueEnd >= size || data[valueEnd] != '"')
            return npos;
        NoteEntryAttribute(text, {nameBegin, i}, {valueBegin, valueEnd}, false, attributes, xfIdSeen, countSeen);
        i = valueEnd + 1;
    }
    size_t end;
    if (data[i] == '>')
        end = i + 1;
    else if (data[i] == '/' && data[i + 1] == '>')
        end = i + 2;
    else
        return npos;
    Settle(text, xml::AttributeRead{xml::AttributeRead::NoAttribute, {}, {}, i}, i, end, attributes);
    return end;
}

// Whether an entry holds "builtinId" anywhere, which keeps it. Sixteen
// places at a time where the processor has SSE2: only where "bu" stands is
// the rest compared.
bool HoldsBuiltinMarker(std::string_view entry)
{
    constexpr size_t kLength = kBuiltinMarker.size();
    const char* const data = entry.data();
    const size_t size = entry.size();
    if (size < kLength)
        return false;
    const size_t lastStart = size - kLength;
    size_t i = 0;
#ifdef __SSE2__
    const __m128i first = _mm_set1_epi8(kBuiltinMarker[0]);
    const __m128i second = _mm_set1_epi8(kBuiltinMarker[1]);
    // The places [from, from + 16) from `skip` on.
    const auto found = [&](size_t from, unsigned skip) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from + 1));
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, first), _mm_cmpeq_epi8(next, second))));
        for (mask &= ~0u << skip; mask != 0; mask &= mask - 1) {
            const size_t at = from + static_cast<size_t>(__builtin_ctz(mask));
            if (at <= lastStart && xml::SameFewBytes(data + at, kBuiltinMarker.data(), kLength))
                return true;
        }
        return false;
    };
    if (size >= 17) {
        for (; i + 17 <= size; i += 16)
            if (found(i, 0))
                return true;
        // The rest within the last sixteen places, which overlap those read.
        return i <= lastStart && found(size - 17, static_cast<unsigned>(i - (size - 17)));
    }
#endif
    for (; i <= lastStart; ++i)
        if (data[i] == kBuiltinMarker[0] && std::memcmp(data + i, kBuiltinMarker.data(), kLength) == 0)
            return true;
    return false;
}

// The style formats the entries name, by position: named by an entry that
// goes, by one that stays. Positions no list within the text could reach
// are left out.
class FormatMarks {
public:
    static constexpr std::uint8_t kRemoved = 1;
    static constexpr std::uint8_t kKept = 2;
    explicit FormatMarks(size_t textSize) : limit_(textSize / 5) {} // "<xf/>" is the smallest format
    void Mark(std::uint64_t position, std::uint8_t mark)
    {
        if (position >= limit_)
            return;
        if (position >= marks_.size())
            marks_.resize(static_cast<size_t>(position) + 1);
        marks_[position] |= mark;
    }
    // The formats only removed entries name; none when there are none.
    [[nodiscard]] std::vector<bool> Orphaned() const
    {
        std::vector<bool> orphaned(marks_.size());
        bool any = false;
        for (size_t i = 0; i < marks_.size(); ++i) {
            orphaned[i] = marks_[i] == kRemoved;
            any = any || orphaned[i];
        }
        return any ? orphaned : std::vector<bool>();
    }

private:
    size_t limit_;
    std::vector<std::uint8_t> marks_;
};

// What one pass over the list found.
struct StyleListScan {
    explicit StyleListScan(size_t textSize) : formats(textSize) {}
    size_t closeBegin = 0;       // the '<' of "</cellStyles>"
    size_t end = 0;              // just past "</cellStyles>"
    size_t keptCount = 0;        // entries that stay, before the region included
    size_t removedCount = 0;     // entries that go
    std::vector<ByteRange> dropped; // entries that go, each with the whitespace before it
    std::vector<std::string> removedNames;
    FormatMarks formats;
    bool keptFormatUnread = false; // an entry that stays names a format that cannot be told
    size_t normalCount = 0;        // entries with builtinId 0
    std::optional<std::uint64_t> normalFormat; // the format of the last of them
    // The list's content holds only entries without children, whitespace,
    // text and closed comments, CDATA sections and processing instructions,
    // each entry read as a strict reader reads it: pinning need not read it again.
    bool contentStrict = true;
};

// A name as text: most hold no reference to decode.
std::string NameText(std::string_view value)
{
    return xml::HoldsReference(value) ? DecodeReferences(value) : std::string(value);
}

// Whether the list's end tag, its name ending at `nameEnd`, is one a strict
// reader reads: blanks after the name, then '>'.
bool StrictEndTag(std::string_view text, size_t nameEnd)
{
    while (nameEnd < text.size() && IsSpace(text[nameEnd]))
        ++nameEnd;
    return nameEnd < text.size() && text[nameEnd] == '>';
}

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
std::optional<StyleListScan> ScanStyleList(std::string_view text, const StyleListStart& list, bool names)
{
    const ListMarkers markers(list.prefix);
    StyleListScan scan(text.size());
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
        } else if (i + 1 < size && text[i + 1] == '/' && StartsWithAt(text, i, markers.listClose)
                   && EndsElementName(text, i + markers.listClose.size())) {
            scan.end = TagEnd(text, i);
            if (scan.end == npos)
                return std::nullopt;
            scan.closeBegin = i;
            scan.contentStrict = scan.contentStrict && StrictEndTag(text, i + markers.listClose.size());
            return scan;
        } else if (const xml::UnparsedSection* section = xml::UnparsedSectionAt(text, i)) {
            itemEnd = xml::UnparsedSectionEnd(text, i, *section);
        } else if (StartsWithAt(text, i, markers.entryOpen) && EndsElementName(text, i + markers.entryOpen.size())) {
            const size_t attributesBegin = i + markers.entryOpen.size();
            EntryAttributes attributes;
            size_t tagEnd = ReadUsualEntryTag(text, attributesBegin, attributes);
            if (tagEnd == npos) {
                attributes = {};
                tagEnd = ReadPlainEntryTag(text, attributesBegin, attributes);
            }
            const bool plain = tagEnd != npos;
            if (!plain)
                tagEnd = TagEnd(text, i);
            itemEnd = EntryEnd(text, tagEnd, markers);
            if (itemEnd == npos)
                return std::nullopt;
            if (!plain)
                attributes = ReadEntryAttributes(text, attributesBegin, tagEnd);
            // The region begins at the first entry with a name, wherever other
            // writers put that attribute.
            scan.contentStrict = scan.contentStrict && attributes.strict;
            const std::optional<ByteRange>& name = attributes.name;
            inRegion = inRegion || name.has_value();
            const std::string_view entry = text.substr(i, itemEnd - i);
            if (!inRegion || HoldsBuiltinMarker(entry)) {
                ++scan.keptCount;
                if (attributes.builtinId && xml::Trimmed(text.substr(attributes.builtinId->begin,
                                                                     attributes.builtinId->end - attributes.builtinId->begin))
                                                == "0") {
                    ++scan.normalCount;
                    scan.normalFormat = attributes.format;
                }
                if (attributes.format)
                    scan.formats.Mark(*attributes.format, FormatMarks::kKept);
                scan.keptFormatUnread = scan.keptFormatUnread || attributes.formatUnread;
            } else {
                ++scan.removedCount;
                AddDropped(scan.dropped, {previousItemEnd, itemEnd});
                if (names)
                    scan.removedNames.push_back(name ? NameText(text.substr(name->begin, name->end - name->begin))
                                                     : std::string());
                if (attributes.format)
                    scan.formats.Mark(*attributes.format, FormatMarks::kRemoved);
            }
        } else {
            itemEnd = TagEnd(text, i);
            scan.contentStrict = false;
        }
        if (itemEnd == npos)
            return std::nullopt;
        i = previousItemEnd = itemEnd;
    }
    return std::nullopt;
}

// The pruning's own edits: the count and the entries that go, or the whole
// list when none stays (the format allows no empty list).
std::vector<xf::Splice> PruningSplices(const StyleListStart& list, const StyleListScan& scan, std::string_view count)
{
    std::vector<xf::Splice> splices;
    if (scan.keptCount == 0) {
        splices.push_back({{list.begin, scan.end}, {}});
        return splices;
    }
    splices.reserve(scan.dropped.size() + 1);
    if (list.countValue)
        splices.push_back({*list.countValue, count});
    for (const ByteRange& range : scan.dropped)
        splices.push_back({range, {}});
    return splices;
}

// The pruning made within `text`, with the cell formats whose style format
// only removed styles name pinned. No pinning when there are none (or a kept
// entry's format cannot be told: it might be any of them), the lists cannot
// be read with certainty, or the cellStyles list read there is not the one
// pruned: the pruning goes ahead as it always did. A list found from the end
// (`fromTheEnd`) is taken only where the pinning's pass shows that nothing
// named cellStyles comes before it, or the search from the front finds it:
// nothing otherwise, with `text` untouched.
std::optional<CellFormatPinning> PruneAndPin(std::string& text, const StyleListStart& list, const StyleListScan& scan,
                                             size_t& unchangedBytes, bool fromTheEnd)
{
    const std::string count = std::to_string(scan.keptCount);
    const std::vector<xf::Splice> splices = PruningSplices(list, scan, count);
    bool walked = false;
    if (!scan.keptFormatUnread) {
        const std::vector<bool> orphaned = scan.formats.Orphaned();
        if (!orphaned.empty()) {
            walked = true;
            const std::optional<ByteRange> content =
                scan.contentStrict ? std::optional<ByteRange>(ByteRange{list.contentBegin, scan.closeBegin})
                                   : std::nullopt;
            // Normal's format, named by the one style with builtinId 0: none
            // when there are several.
            const std::optional<std::uint64_t> normal = scan.normalCount == 1 ? scan.normalFormat : std::nullopt;
            if (std::optional<CellFormatPinning> pinning = xf::PinnedInPlace(text, orphaned, normal, list.begin, content,
                                                                             splices, &unchangedBytes, fromTheEnd))
                return pinning;
        }
    }
    if (fromTheEnd) {
        if (!FirstFromTheFront(text, list))
            return std::nullopt;
        if (walked) // refused, perhaps only for what came before the list
            return PruneAndPin(text, list, scan, unchangedBytes, false);
    }
    unchangedBytes = xf::SplicedInPlace(text, splices);
    return CellFormatPinning{};
}

// The pruning of the list starting at `list`, as PruneAndPin takes it.
std::optional<CellStylesRemoved> PrunedAt(std::string& styleSheet, const StyleListStart& list, bool names,
                                          bool fromTheEnd)
{
    std::optional<StyleListScan> scan = ScanStyleList(styleSheet, list, names);
    if (!scan || scan->removedCount == 0) {
        if (fromTheEnd && !FirstFromTheFront(styleSheet, list))
            return std::nullopt;
        return CellStylesRemoved{0, {}, {}, styleSheet.size()};
    }
    size_t unchangedBytes = 0;
    std::optional<CellFormatPinning> pinning = PruneAndPin(styleSheet, list, *scan, unchangedBytes, fromTheEnd);
    if (!pinning)
        return std::nullopt;
    return CellStylesRemoved{scan->removedCount, std::move(scan->removedNames), std::move(*pinning), unchangedBytes};
}

} // namespace

CellStylesRemoved PruneCellStylesInPlace(std::string& styleSheet, bool names)
{
    // The list is looked for from the end first, which spares a pass over
    // the formats before it where the pinning reads them anyway.
    if (const std::optional<StyleListStart> last = LastStyleListStart(styleSheet))
        if (std::optional<CellStylesRemoved> removed = PrunedAt(styleSheet, *last, names, true))
            return std::move(*removed);
    const std::optional<StyleListStart> list = FindStyleListStart(styleSheet);
    if (!list)
        return {0, {}, {}, styleSheet.size()};
    return *PrunedAt(styleSheet, *list, names, false);
}

CellStylePruning PruneCellStylesText(std::string_view styleSheet, bool names)
{
    std::string text(styleSheet);
    CellStylesRemoved removed = PruneCellStylesInPlace(text, names);
    return {std::move(text), removed.removedCount, std::move(removed.removedNames), std::move(removed.pinning)};
}

} // namespace quendrel::formats
