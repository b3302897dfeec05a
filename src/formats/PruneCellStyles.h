#pragma once

// Removes the custom named cell styles from a style sheet (styles.xml), the
// pure core. The text is edited as bytes: the entries of the cellStyles list
// that carry no "builtinId" go, the list's count follows, and every other
// byte stays as it was.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/CellFormatPinning.h"
#include "formats/FormatError.h"

namespace quendrel::formats {

// Larger style sheets are refused before they are read (the package handling
// refuses to inflate one beyond it as well).
inline constexpr std::uint64_t kMaxStyleSheetBytes = std::uint64_t{256} << 20;

// The style sheet is larger than kMaxStyleSheetBytes; it was left unchanged.
QUENDREL_FORMAT_ERROR(StyleSheetTooLargeError, TooLarge);

struct CellStylePruning {
    std::string text;         // the style sheet with the custom entries taken out
    std::size_t removedCount; // entries removed; 0: `text` equals the input
    std::vector<std::string> removedNames; // their names, entities decoded, in list order
    CellFormatPinning pinning;             // the cell formats of the removed styles
    std::size_t unchangedBytes = 0;        // the text's first bytes left exactly as they were
};

// One pass over the bytes. Entries of the first cellStyles list (any
// namespace prefix; not one inside a comment, a CDATA section or a
// processing instruction) from its first entry with a `name` attribute
// (wherever it stands among the attributes) on are kept when they contain
// "builtinId" (case-sensitive, anywhere in the entry), else dropped with the
// whitespace before them. The list's count attribute becomes the number of
// entries kept; a list left with none is removed whole. No list, or one not
// closed: nothing removed.
// `names`: whether removedNames is filled (a batch that prints no name need
// not build 60,000 strings).
[[nodiscard]] CellStylePruning PruneCellStylesText(std::string_view styleSheet, bool names = true);

struct CellStylesRemoved {
    std::size_t removedCount = 0;          // entries removed; 0: the text is as it was
    std::vector<std::string> removedNames; // their names, entities decoded, in list order
    CellFormatPinning pinning;             // the cell formats of the removed styles
    std::size_t unchangedBytes = 0;        // the text's first bytes left exactly as they were
};

// The same pruning made within `styleSheet` itself, so that a style part
// takes no second copy of its size: the bytes that stay move towards the
// front (the buffer grows at its end only when pinning adds more than the
// pruning takes away).
[[nodiscard]] CellStylesRemoved PruneCellStylesInPlace(std::string& styleSheet, bool names = true);

} // namespace quendrel::formats
