#pragma once

// The cell formats of a style sheet (styles.xml) as the pruner and the
// compaction both read them: the cellStyleXfs, cellXfs and cellStyles lists
// of the root element, what a format says about each of its six property
// groups, and the pinning of the cell formats whose style format no named
// style names any more. One reading, so that what the pruner pins and what
// the compaction re-bases are judged alike.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/CellFormatPinning.h"
#include "formats/CompactCellStyleFormats.h"
#include "formats/Xml.h"

namespace quendrel::formats::xf {

// A style sheet whose lists cannot be read, carried to the one place that
// reports it (the compaction) or falls back (the pruner).
struct Refused {
    CompactionRefusal refusal;
    std::string reason;
};

// An xfId's digits within its attribute value (blanks around them are
// allowed by the value's type and stay as they are).
struct Reference {
    xml::Range digits;
    std::uint64_t position = 0;
};

// One entry of a list: the whole element, the whitespace before it, and its
// xfId when it has one.
struct Entry {
    std::size_t layoutBegin = 0;   // start of the whitespace before the element
    std::size_t begin = 0;         // its start tag's '<'
    std::size_t end = 0;           // just past the element
    std::size_t attributesEnd = 0; // just past its start tag's last attribute (or its name)
    std::optional<Reference> reference;
};

struct List {
    bool found = false;
    std::size_t begin = 0;           // the list's start tag's '<'
    std::optional<xml::Range> count; // the count attribute's value
    std::vector<Entry> entries;
};

// The three lists of the root element.
struct StyleLists {
    List formats;     // cellStyleXfs
    List cellFormats; // cellXfs
    List styles;      // cellStyles
};

// One pass over the whole document, strict: throws Refused (Malformed) for
// markup these lists cannot be read from with certainty.
[[nodiscard]] StyleLists ReadStyleLists(std::string_view text);

// The style format a cell format is based on: its xfId, the first format
// when it has none.
[[nodiscard]] inline std::uint64_t ParentOf(const Entry& cellFormat)
{
    return cellFormat.reference ? cellFormat.reference->position : 0;
}

// The six property groups a format's apply flags speak of.
enum PropertyGroup { kNumberFormat, kFont, kFill, kBorder, kAlignment, kProtection, kGroupCount };

// A text edit: the bytes of `range` become `replacement`.
struct Edit {
    xml::Range range;
    std::string replacement;
};

// The text with the edits made; edits may come in any order but must not
// overlap (edits at one point apply in the order given).
[[nodiscard]] std::string Applied(std::string_view text, std::vector<Edit>& edits);

// Pinning of every cell format whose style format is marked in `orphaned`
// (by position in cellStyleXfs): each group it takes from that format (the
// cell format does not apply it, the style format includes it) gets its
// flag set to "1", in place or as a new attribute after the start tag's
// last one. The edits are appended to `edits`. A cell format or style format
// that cannot be judged is left as it is.
//
// `normalFormat`, when given, is Normal's style format (that of the one
// named style with builtinId 0), which the cell formats take as their parent
// next. A group Normal's format includes with the style format's value needs
// no flag: LibreOffice, which takes a group the cell format does not apply
// from the parent when the values are equal, finds the same value there. A
// group the old style format leaves out and Normal's includes gets the flag
// where the cell format's value equals Normal's: LibreOffice took the group
// for the cell format's own under the old parent, and would inherit it from
// Normal without the flag; a differing value it keeps as the cell's own.
[[nodiscard]] CellFormatPinning PinCellFormats(std::string_view text, const StyleLists& lists,
                                               const std::vector<bool>& orphaned, std::vector<Edit>& edits,
                                               std::optional<std::uint64_t> normalFormat = std::nullopt);

// A piece of the pruning's own editing: the bytes of `range` become
// `replacement`.
struct Splice {
    xml::Range range;
    std::string_view replacement;
};

struct PinnedStyleSheet {
    std::string text;
    CellFormatPinning pinning;
};

// The pruning's splices (ascending, not overlapping, none inside the cell
// formats) made together with the pinning of every cell format whose style
// format is marked in `orphaned`, judged as PinCellFormats does (a group
// Normal's style format, at `normalFormat`, includes with the style's value
// needs no flag; the cell formats keep their parent), in one forward pass
// into one buffer. The document is read strictly, once, except
// for the content of the root's cellStyles list starting at `styleListBegin`
// when `trustedStyleContent` is given: the pruner has read that with
// certainty already. Nothing when the lists cannot be read with certainty or
// the root's cellStyles list does not start at `styleListBegin`.
[[nodiscard]] std::optional<PinnedStyleSheet> PinnedWithSplices(std::string_view text,
                                                                const std::vector<bool>& orphaned,
                                                                std::optional<std::size_t> normalFormat,
                                                                std::size_t styleListBegin,
                                                                std::optional<xml::Range> trustedStyleContent,
                                                                const std::vector<Splice>& splices);

// The same made within `text` itself (grown at its end only when the edits
// add more than the splices take away): the pinning, or nothing with `text`
// untouched. `unchangedBytes`, when given, is told how many of the text's
// first bytes stayed as they were. `onlyTheFirstNamed`: nothing either when
// an element named cellStyles, at any depth, comes before the list.
[[nodiscard]] std::optional<CellFormatPinning> PinnedInPlace(std::string& text, const std::vector<bool>& orphaned,
                                                             std::optional<std::size_t> normalFormat,
                                                             std::size_t styleListBegin,
                                                             std::optional<xml::Range> trustedStyleContent,
                                                             const std::vector<Splice>& splices,
                                                             std::size_t* unchangedBytes = nullptr,
                                                             bool onlyTheFirstNamed = false);

// The splices (ascending, not overlapping, their replacements not within
// `text`) made within `text` itself; how many of its first bytes stayed as
// they were.
std::size_t SplicedInPlace(std::string& text, const std::vector<Splice>& splices);

} // namespace quendrel::formats::xf
