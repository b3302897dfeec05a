/*
 * Works out which property groups a cell format must state for itself once its style format no
 * longer supplies them. PinCellFormat walks a table of six groups, skips those the style leaves
 * out, and asks SameValue whether the two records agree on the rest. It writes nothing back: the
 * caller gets the new attribute word and two flags.
 */
#include "formats/BinaryCellFormatPinning.h"

#include <array>

#include "formats/LittleEndian.h"

namespace quendrel::formats {

namespace {

constexpr std::size_t kNumberFormatOffset = 2;
constexpr std::size_t kFontOffset = 4;
constexpr std::size_t kFillOffset = 6;
constexpr std::size_t kBorderOffset = 8;
constexpr std::size_t kRotationOffset = 10;
constexpr std::size_t kIndentOffset = 11;
constexpr std::size_t kAlignmentBitsOffset = 12;

// Of the alignment and protection word: horizontal and vertical alignment,
// wrap, justify-last, shrink to fit and reading order; the merge, pivot-button
// and prefix bits belong to no group.
constexpr std::uint16_t kAlignmentMask = 0x0DFF;
constexpr std::uint16_t kProtectionMask = 0x3000; // locked, hidden

enum class Compared { Id, Alignment, Protection };

struct Group {
    std::uint16_t bit;
    Compared compared;
    std::size_t idOffset; // for Compared::Id
};

// The bits do not follow the field order: border is 0x08 and fill 0x10, though fill comes first in
// the record.
constexpr std::array<Group, 6> kGroups{{
    {0x01, Compared::Id, kNumberFormatOffset},
    {0x02, Compared::Id, kFontOffset},
    {0x04, Compared::Alignment, 0},
    {0x08, Compared::Id, kBorderOffset},
    {0x10, Compared::Id, kFillOffset},
    {0x20, Compared::Protection, 0},
}};

bool SameValue(std::string_view cell, std::string_view style, const Group& group)
{
    // Alignment and protection share one word, so each is masked out: 0x1200 against 0 is alike in
    // alignment but differs in protection.
    const auto bits = [](std::string_view body, std::uint16_t mask) {
        return static_cast<std::uint16_t>(Read16(body, kAlignmentBitsOffset) & mask);
    };
    switch (group.compared) {
    case Compared::Id:
        return Read16(cell, group.idOffset) == Read16(style, group.idOffset);
    case Compared::Alignment:
        return cell[kRotationOffset] == style[kRotationOffset] && cell[kIndentOffset] == style[kIndentOffset]
               && bits(cell, kAlignmentMask) == bits(style, kAlignmentMask);
    case Compared::Protection:
        return bits(cell, kProtectionMask) == bits(style, kProtectionMask);
    }
    return true;
}

} // namespace

std::optional<CellFormatPin> PinCellFormat(std::string_view cell, std::string_view style)
{
    // The attribute word takes bytes 14 and 15, so this check must come before any read.
    if (cell.size() < kXfBodySize || style.size() < kXfBodySize)
        return std::nullopt;
    const std::uint16_t cellAttributes = Read16(cell, kXfUsedAttributesOffset);
    const std::uint16_t styleAttributes = Read16(style, kXfUsedAttributesOffset);
    CellFormatPin pin;
    pin.usedAttributes = cellAttributes;
    for (const Group& group : kGroups) {
        if ((styleAttributes & group.bit) != 0)
            continue; // the style leaves the group out: nothing came from it
        // Tested even when the cell's bit is already set, so a format can differ without being
        // pinned.
        if (!SameValue(cell, style, group))
            pin.differing = true;
        // Bits are only added: cell 0x01 with style 0x3C gains 0x02 and becomes 0x03.
        if ((cellAttributes & group.bit) == 0) {
            pin.usedAttributes = static_cast<std::uint16_t>(pin.usedAttributes | group.bit);
            pin.pinned = true;
        }
    }
    return pin;
}

} // namespace quendrel::formats
