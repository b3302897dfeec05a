#include "formats/XfRecords.h"

#include <array>

#include "formats/LittleEndian.h"

namespace quendrel::formats {

namespace {

// A group's value lies in up to two fields; `width` 0 marks an unused one.
struct Field {
    std::size_t at = 0;
    std::size_t width = 0;
    std::uint32_t mask = 0;
};

struct Group {
    std::uint8_t usedBit;
    std::array<Field, 2> fields;
};

struct XfLayout {
    std::uint16_t type;
    std::size_t size;     // the body bytes the fields below need
    std::size_t styleAt;  // the byte of the locked (0x01), hidden (0x02) and style (0x04) bits
    std::size_t parentAt; // the 16-bit word whose bits 4-15 name the parent
    std::size_t usedAt;   // the byte whose bits 2-7 are the used-attribute bits
    std::array<Group, 6> groups;
};

constexpr std::uint8_t kStyleBit = 0x04;
constexpr std::uint8_t kNumberFormat = 0x04;
constexpr std::uint8_t kFont = 0x08;
constexpr std::uint8_t kAlignment = 0x10;
constexpr std::uint8_t kBorder = 0x20;
constexpr std::uint8_t kFill = 0x40;
constexpr std::uint8_t kProtection = 0x80;
constexpr std::size_t kNoParent = 0xFFF;

// Reserved bits are left out of the values, so that stray bits a writer
// leaves there do not count as a difference.
constexpr XfLayout kBiff3{0x0243, 12, 2, 4, 3,
                          {{{kNumberFormat, {{{1, 1, 0xFF}}}},
                            {kFont, {{{0, 1, 0xFF}}}},
                            {kAlignment, {{{4, 2, 0x000F}}}}, // horizontal, wrap; the rest is the parent
                            {kBorder, {{{8, 4, 0xFFFFFFFF}}}},
                            {kFill, {{{6, 2, 0xFFFF}}}},
                            {kProtection, {{{2, 1, 0x03}}}}}}};
constexpr XfLayout kBiff4{0x0443, 12, 2, 2, 5,
                          {{{kNumberFormat, {{{1, 1, 0xFF}}}},
                            {kFont, {{{0, 1, 0xFF}}}},
                            {kAlignment, {{{4, 1, 0xFF}}}},
                            {kBorder, {{{8, 4, 0xFFFFFFFF}}}},
                            {kFill, {{{6, 2, 0xFFFF}}}},
                            {kProtection, {{{2, 1, 0x03}}}}}}};
// Excel 5.0/95: the bottom line shares its word with the fill.
constexpr XfLayout kBiff5{0x00E0, 16, 4, 4, 7,
                          {{{kNumberFormat, {{{2, 2, 0xFFFF}}}},
                            {kFont, {{{0, 2, 0xFFFF}}}},
                            {kAlignment, {{{6, 2, 0x03FF}}}}, // alignment, wrap and orientation
                            {kBorder, {{{8, 4, 0xFFC00000}, {12, 4, 0x3FFFFFFF}}}},
                            {kFill, {{{8, 4, 0x003F3FFF}}}},
                            {kProtection, {{{4, 1, 0x03}}}}}}};
// Excel 97-2003: the fill pattern shares its word with the top, bottom and
// diagonal lines, beside the bit that announces an XFEXT record.
constexpr XfLayout kBiff8{0x00E0, 20, 4, 4, 9,
                          {{{kNumberFormat, {{{2, 2, 0xFFFF}}}},
                            {kFont, {{{0, 2, 0xFFFF}}}},
                            {kAlignment, {{{6, 2, 0xFFFF}, {8, 1, 0xDF}}}}, // with rotation, indent, shrink, reading order
                            {kBorder, {{{10, 4, 0xFFFFFFFF}, {14, 4, 0x01FFFFFF}}}},
                            {kFill, {{{14, 4, 0xFC000000}, {18, 2, 0x3FFF}}}},
                            {kProtection, {{{4, 1, 0x03}}}}}}};

const XfLayout* LayoutOf(BiffVersion version)
{
    switch (version) {
    case BiffVersion::Biff2:
        return nullptr;
    case BiffVersion::Biff3:
        return &kBiff3;
    case BiffVersion::Biff4:
        return &kBiff4;
    case BiffVersion::Biff5:
        return &kBiff5;
    case BiffVersion::Biff8:
        break;
    }
    return &kBiff8;
}

// One XF record of the stream, its size checked against its layout.
class Xf {
public:
    Xf(std::string& stream, const XfLayout& layout, const XfRecordSpan& span)
        : stream_(stream), layout_(layout), body_(span.body)
    {
        if (span.size < layout.size)
            throw WorkbookStreamFormatError("the cell format record at byte " + std::to_string(span.body - 4)
                                            + " is too short");
    }

    bool IsStyle() const { return (Byte(layout_.styleAt) & kStyleBit) != 0; }
    std::size_t Parent() const { return Read16(stream_, body_ + layout_.parentAt) >> 4; }
    std::uint8_t Used() const { return Byte(layout_.usedAt); }

    bool SameValue(const Xf& other, const Group& group) const
    {
        for (const Field& field : group.fields)
            if (field.width != 0 && (Value(field) & field.mask) != (other.Value(field) & field.mask))
                return false;
        return true;
    }

    void SetUsed(std::uint8_t used) { stream_[body_ + layout_.usedAt] = static_cast<char>(used); }
    void SetParent(std::size_t parent)
    {
        const std::uint16_t word = Read16(stream_, body_ + layout_.parentAt);
        WriteLittleEndian(stream_, body_ + layout_.parentAt, (word & 0x000Fu) | (parent << 4), 2);
    }

private:
    std::uint8_t Byte(std::size_t at) const { return static_cast<std::uint8_t>(stream_[body_ + at]); }
    std::uint32_t Value(const Field& field) const
    {
        return static_cast<std::uint32_t>(ReadLittleEndian(stream_, body_ + field.at, field.width));
    }

    std::string& stream_;
    const XfLayout& layout_;
    std::size_t body_;
};

} // namespace

std::optional<std::uint16_t> XfRecordType(BiffVersion version)
{
    const XfLayout* layout = LayoutOf(version);
    if (layout == nullptr)
        return std::nullopt;
    return layout->type;
}

XfPinning PinCellFormats(std::string& stream, BiffVersion version, const std::vector<XfRecordSpan>& xfs,
                         const std::vector<bool>& orphanedStyles, std::optional<std::size_t> rebaseOnto)
{
    XfPinning result;
    const XfLayout* layout = LayoutOf(version);
    if (layout == nullptr)
        return result;
    auto isStyleAt = [&](std::size_t index) {
        return index < xfs.size() && Xf(stream, *layout, xfs[index]).IsStyle();
    };
    // Only a style XF can be a parent.
    const std::size_t normal = rebaseOnto.value_or(kNoParent);
    const bool rebase = normal < kNoParent && isStyleAt(normal);
    for (std::size_t index = 0; index < xfs.size(); ++index) {
        Xf cell(stream, *layout, xfs[index]);
        if (cell.IsStyle())
            continue;
        const std::size_t parentIndex = cell.Parent();
        if (parentIndex >= orphanedStyles.size() || !orphanedStyles[parentIndex] || !isStyleAt(parentIndex))
            continue;
        const Xf parent(stream, *layout, xfs[parentIndex]);
        const std::uint8_t styleUsed = parent.Used();
        const std::uint8_t cellUsed = cell.Used();
        std::uint8_t pinned = cellUsed;
        bool differs = false;
        for (const Group& group : layout->groups) {
            if ((styleUsed & group.usedBit) != 0)
                continue; // the style leaves this group out
            pinned |= group.usedBit;
            differs = differs || !cell.SameValue(parent, group);
        }
        if (pinned != cellUsed) {
            cell.SetUsed(pinned);
            ++result.pinning.pinnedFormats;
            result.pinning.pinnedPositions.push_back(static_cast<std::uint32_t>(index));
        }
        if (differs)
            result.pinning.differingFormats.push_back(static_cast<std::uint32_t>(index));
        if (rebase) {
            cell.SetParent(normal);
            ++result.reparentedCount;
        }
    }
    return result;
}

} // namespace quendrel::formats
