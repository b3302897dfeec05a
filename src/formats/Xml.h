#pragma once

// The one XML tokenizer of the formats library, shared by the style-sheet
// pruner, the compaction and the package relationships. Each reads the
// markup its own way (tolerant or strict), but what a comment, a CDATA
// section, a processing instruction, an attribute and a reference are is
// decided here, once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quendrel::formats::xml {

inline constexpr std::size_t npos = std::string_view::npos;

// A UTF-8 document may open with its byte order mark.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

[[nodiscard]] constexpr bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the `n` bytes (fewer than sixteen) at `a` and at `b` are the
// same: the first and the last few, overlapping.
[[nodiscard]] [[gnu::always_inline]] inline bool SameFewBytes(const char* a, const char* b, std::size_t n)
{
    const auto same = [&](auto word) {
        decltype(word) x[2];
        decltype(word) y[2];
        std::memcpy(&x[0], a, sizeof word);
        std::memcpy(&x[1], a + n - sizeof word, sizeof word);
        std::memcpy(&y[0], b, sizeof word);
        std::memcpy(&y[1], b + n - sizeof word, sizeof word);
        return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
    };
    if (n >= 8)
        return same(std::uint64_t{});
    if (n >= 4)
        return same(std::uint32_t{});
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// Whether the `n` bytes at `a` and at `b` are the same, compared in place:
// the markers and the entries compared are mostly a hundred bytes or less,
// where a call to memcmp costs as much as the comparing.
[[nodiscard]] [[gnu::always_inline]] inline bool SameBytes(const char* a, const char* b, std::size_t n)
{
#ifdef __SSE2__
    const auto same16 = [](const char* x, const char* y) {
        const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
        const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
        return _mm_movemask_epi8(_mm_cmpeq_epi8(left, right)) == 0xFFFF;
    };
    if (n >= 16) {
        for (std::size_t i = 0; i + 16 < n; i += 16)
            if (!same16(a + i, b + i))
                return false;
        return same16(a + n - 16, b + n - 16); // the last sixteen, overlapping
    }
#endif
    return SameFewBytes(a, b, n);
}

[[nodiscard]] inline bool StartsWithAt(std::string_view text, std::size_t at, std::string_view marker)
{
    if (at > text.size() || text.size() - at < marker.size())
        return false;
    // Markers are short, and mostly known when this is compiled.
    return marker.size() < 16 ? SameFewBytes(text.data() + at, marker.data(), marker.size())
                              : std::memcmp(text.data() + at, marker.data(), marker.size()) == 0;
}

// A stretch in which markup is text: a comment, a CDATA section or a
// processing instruction, by the markers that open and close it.
struct UnparsedSection {
    std::string_view open;
    std::string_view close;
    const char* what; // "a comment", ... for messages
};

inline constexpr UnparsedSection kUnparsedSections[] = {
    {"<!--", "-->", "a comment"},
    {"<![CDATA[", "]]>", "a character data section"},
    {"<?", "?>", "a processing instruction"},
};

// The unparsed section that opens at `at` (a '<'), if one does.
[[nodiscard]] inline const UnparsedSection* UnparsedSectionAt(std::string_view text, std::size_t at)
{
    // Every section opens with "<!" or "<?": most markup is ruled out by one byte.
    if (text.size() - at < 2 || (text[at + 1] != '!' && text[at + 1] != '?'))
        return nullptr;
    for (const UnparsedSection& section : kUnparsedSections)
        if (StartsWithAt(text, at, section.open))
            return &section;
    return nullptr;
}

// Just past the section opening at `at`; npos when it is not closed.
[[nodiscard]] std::size_t UnparsedSectionEnd(std::string_view text, std::size_t at, const UnparsedSection& section);

// The first `needle` at `from` or later that is not inside an unparsed
// section (where markup is text: a list commented out is no list); npos when
// there is none, or a section before it is not closed. One pass forward, so
// that a part of many megabytes costs no more than reading it.
[[nodiscard]] std::size_t FindOutsideUnparsed(std::string_view text, std::string_view needle, std::size_t from = 0);

// Just past the '>' that closes the tag opening at `from`; a '>' inside a
// quoted attribute value does not close it. npos when the tag is not closed.
[[nodiscard]] std::size_t TagEnd(std::string_view text, std::size_t from);

struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The text without the blanks around it.
[[nodiscard]] std::string_view Trimmed(std::string_view text);

// What ends an element's name in a tag: a blank, '/', '>', or a '<' that
// shows the tag cut short.
[[nodiscard]] constexpr bool EndsElementName(char c) { return IsSpace(c) || c == '/' || c == '>' || c == '<'; }

// An element's name as written in its tag, from `from` (just past "<" or
// "</"): where it ends, and where its local part begins (after the last
// ':', as LocalName takes it).
struct ElementNameRead {
    std::size_t end;
    std::size_t localBegin;
};

[[nodiscard]] inline ElementNameRead ReadElementName(std::string_view text, std::size_t from)
{
    ElementNameRead read{from, from};
    const char* data = text.data();
    for (const std::size_t size = text.size(); read.end < size && !EndsElementName(data[read.end]); ++read.end)
        if (data[read.end] == ':')
            read.localBegin = read.end + 1;
    return read;
}

// The bytes that end an attribute's name, in a table: the scan of the
// attributes is the hot loop of a large style sheet.
inline constexpr std::array<bool, 256> kEndsAttributeName = [] {
    std::array<bool, 256> table{};
    for (const unsigned char c : std::string_view(" \t\r\n=></\"'"))
        table[c] = true;
    return table;
}();

[[nodiscard]] inline bool EndsAttributeName(char c) { return kEndsAttributeName[static_cast<unsigned char>(c)]; }

// One attribute as written, `name = "value"`, from `at` (blanks before it
// allowed) within [at, to).
struct AttributeRead {
    enum Outcome {
        Read,        // name and value are set; `next` is just past the closing quote
        NoAttribute, // blanks, then the tag's end ('/' or '>') or `to`: `next` is there
        NoValue,     // a name without '=' (or no name)
        NoQuotes,    // a value that is not quoted
        NotClosed,   // a quote that is not closed before `to`
    } outcome;
    Range name;
    Range value;
    std::size_t next = 0;
    // The value holds a '<', which XML does not allow there: a strict reader
    // takes it for a value that is not closed, a tolerant one reads on.
    bool lessThanInValue = false;
};

// The first of [i, to) that is `quote` or '<': where an attribute value ends,
// or where a strict reader stops reading it. Sixteen bytes at a time where
// the processor has SSE2: names and numbers of tens of thousands of entries.
[[nodiscard]] inline std::size_t ValueEnd(const char* data, std::size_t i, std::size_t to, char quote)
{
#ifdef __SSE2__
    const __m128i quotes = _mm_set1_epi8(quote);
    const __m128i lessThan = _mm_set1_epi8('<');
    for (; i + 16 <= to; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const int mask =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, quotes), _mm_cmpeq_epi8(bytes, lessThan)));
        if (mask != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    while (i < to && data[i] != quote && data[i] != '<')
        ++i;
    return i;
}

namespace detail {

// The grammar of one attribute, over the caller's locals (the hot loop of a
// large style sheet): `i` moves past what was read, or stays at the name of
// one that cannot be read.
[[nodiscard]] inline AttributeRead::Outcome ScanAttribute(const char* data, std::size_t& i, std::size_t to, Range& name,
                                                          Range& value, bool& lessThan)
{
    while (i < to && IsSpace(data[i]))
        ++i;
    if (i >= to || data[i] == '>' || data[i] == '/')
        return AttributeRead::NoAttribute;
    name.begin = i;
    while (i < to && !EndsAttributeName(data[i]))
        ++i;
    name.end = i;
    while (i < to && IsSpace(data[i]))
        ++i;
    if (name.end == name.begin || i >= to || data[i] != '=') {
        i = name.begin;
        return AttributeRead::NoValue;
    }
    ++i;
    while (i < to && IsSpace(data[i]))
        ++i;
    if (i >= to || (data[i] != '"' && data[i] != '\'')) {
        i = name.begin;
        return AttributeRead::NoQuotes;
    }
    const char quote = data[i];
    value.begin = ++i;
    i = ValueEnd(data, i, to, quote);
    if (i < to && data[i] != quote) {
        // A '<', where a strict reader stops and a tolerant one reads on.
        lessThan = true;
        while (i < to && data[i] != quote)
            ++i;
    }
    if (i >= to) {
        i = name.begin;
        return AttributeRead::NotClosed;
    }
    value.end = i++;
    return AttributeRead::Read;
}

} // namespace detail

// Reads the attribute; a name ends at a blank, '=', '/', '>', '<' or a quote.
[[nodiscard]] inline AttributeRead ReadAttribute(std::string_view text, std::size_t at, std::size_t to)
{
    AttributeRead read{AttributeRead::NoAttribute, {}, {}, at};
    read.outcome = detail::ScanAttribute(text.data(), read.next, to, read.name, read.value, read.lessThanInValue);
    return read;
}

// All attributes of a tag from `at` (just past its name) in one pass:
// `visit(read)` for each one read, up to the first that is not, which is
// returned: NoAttribute at the tag's end, or what stopped the reading.
template <class Visit>
[[nodiscard]] AttributeRead ReadAttributes(std::string_view text, std::size_t at, std::size_t to, Visit&& visit)
{
    const char* data = text.data();
    std::size_t i = at;
    for (;;) {
        Range name;
        Range value;
        bool lessThan = false;
        const AttributeRead::Outcome outcome = detail::ScanAttribute(data, i, to, name, value, lessThan);
        if (outcome != AttributeRead::Read)
            return {outcome, name, {}, i, lessThan};
        visit(AttributeRead{outcome, name, value, i, lessThan});
    }
}

// The value of the attribute `wanted` among the attributes [from, to) of a
// start tag; nothing when it is not there or an attribute before it cannot
// be read.
[[nodiscard]] std::optional<Range> FindAttributeValue(std::string_view text, std::size_t from, std::size_t to,
                                                      std::string_view wanted);

// The part of a qualified name after its prefix (after the last ':', should
// a name that is no qualified name hold more than one).
[[nodiscard]] inline std::string_view LocalName(std::string_view qualifiedName)
{
    const std::size_t colon = qualifiedName.rfind(':');
    return colon == npos ? qualifiedName : qualifiedName.substr(colon + 1);
}

// Whether an attribute value holds a reference: an '&' opens one (or is a
// fault). A reader that does not decode cannot tell what the value means.
[[nodiscard]] inline bool HoldsReference(std::string_view value) { return value.find('&') != npos; }

// An attribute value as text: the five named entities and character
// references decoded (a code that is no scalar value becomes U+FFFD),
// anything else, an unknown or unterminated reference among them, left as
// written.
[[nodiscard]] std::string DecodeReferences(std::string_view value);

} // namespace quendrel::formats::xml
