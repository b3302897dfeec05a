#pragma once

// The one XML tokenizer of the formats library, shared by the style-sheet
// pruner, the compaction and the package relationships. Each reads the
// markup its own way (tolerant or strict), but what a comment, a CDATA
// section, a processing instruction, an attribute and a reference are is
// decided here, once.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quendrel::formats::xml {

inline constexpr std::size_t npos = std::string_view::npos;

[[nodiscard]] constexpr bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

[[nodiscard]] inline bool StartsWithAt(std::string_view text, std::size_t at, std::string_view marker)
{
    return text.size() - at >= marker.size() && text.compare(at, marker.size(), marker) == 0;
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

// The unparsed section that opens at `at`, if one does.
[[nodiscard]] const UnparsedSection* UnparsedSectionAt(std::string_view text, std::size_t at);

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

// One attribute as written, `name = "value"`, from `at` (blanks before it
// allowed) within [at, to).
struct AttributeRead {
    enum Outcome {
        Read,        // name and value are set; `next` is just past the closing quote
        NoAttribute, // blanks, then the tag's end or `to`: `next` is there
        NoValue,     // a name without '=' (or no name)
        NoQuotes,    // a value that is not quoted
        NotClosed,   // a quote that is not closed before `to`
    } outcome;
    Range name;
    Range value;
    std::size_t next = 0;
};

// Reads the attribute; a name ends at a blank, '=', '/' or '>'.
[[nodiscard]] AttributeRead ReadAttribute(std::string_view text, std::size_t at, std::size_t to);

// The value of the attribute `wanted` among the attributes [from, to) of a
// start tag; nothing when it is not there or an attribute before it cannot
// be read.
[[nodiscard]] std::optional<Range> FindAttributeValue(std::string_view text, std::size_t from, std::size_t to,
                                                      std::string_view wanted);

// The part of a qualified name after its prefix.
[[nodiscard]] std::string_view LocalName(std::string_view qualifiedName);

// An attribute value as text: the five named entities and character
// references decoded (a code that is no scalar value becomes U+FFFD),
// anything else, an unknown or unterminated reference among them, left as
// written.
[[nodiscard]] std::string DecodeReferences(std::string_view value);

} // namespace quendrel::formats::xml
