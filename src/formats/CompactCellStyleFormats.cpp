#include "formats/CompactCellStyleFormats.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "formats/CellFormatProperties.h"
#include "formats/Xml.h"

namespace quendrel::formats {

namespace {

using xf::Edit;
using xf::Entry;
using xf::List;
using xf::ParentOf;
using xf::Refused;
using xf::StyleLists;
using xml::Range;
using xml::Trimmed;

std::string_view Text(std::string_view text, Range range) { return text.substr(range.begin, range.end - range.begin); }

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

// --- Re-basing onto Normal ----------------------------------------------------
//
// A cell format whose style format no named style refers to (its style was
// removed, in this run or before) leaves readers without a style to show:
// LibreOffice falls back to its default style, openpyxl finds no name at
// the format's position. Such a cell format first states every property
// group it took from its style format (pinning), and then takes Normal's
// format as its parent, so that every cell has a named style again.

// The position of Normal's format: the one named style with builtinId 0.
std::optional<std::uint64_t> NormalFormat(std::string_view text, const List& styles)
{
    std::optional<std::uint64_t> normal;
    int found = 0;
    for (const Entry& entry : styles.entries) {
        const size_t attributesBegin = xml::ReadElementName(text, entry.begin + 1).end;
        const std::optional<Range> builtinId =
            xml::FindAttributeValue(text, attributesBegin, entry.attributesEnd, "builtinId");
        if (builtinId && Trimmed(Text(text, *builtinId)) == "0") {
            ++found;
            if (entry.reference)
                normal = entry.reference->position;
        }
    }
    return found == 1 ? normal : std::nullopt;
}

// The cell formats after pinning and re-basing.
struct CellFormatParents {
    std::vector<std::uint64_t> parent; // each cell format's style format (its own where it keeps it)
    size_t reparentedCount = 0;
    CellFormatPinning pinning;
};

CellFormatParents RebasedCellFormats(std::string_view text, const StyleLists& lists, std::vector<Edit>& edits)
{
    CellFormatParents result;
    const std::vector<Entry>& cellFormats = lists.cellFormats.entries;
    result.parent.reserve(cellFormats.size());
    for (const Entry& entry : cellFormats)
        result.parent.push_back(ParentOf(entry));
    std::vector<bool> nameless(lists.formats.entries.size(), true);
    for (const Entry& style : lists.styles.entries)
        if (style.reference)
            nameless[style.reference->position] = false;
    // Nothing to pin and nothing to re-base while every cell format's style is named.
    if (std::none_of(result.parent.begin(), result.parent.end(), [&](std::uint64_t p) { return nameless[p]; }))
        return result;
    const std::optional<std::uint64_t> normal = NormalFormat(text, lists.styles);
    result.pinning = xf::PinCellFormats(text, lists, nameless, edits, normal);
    if (!normal)
        return result;
    for (std::uint64_t& parent : result.parent) {
        if (nameless[parent]) {
            parent = *normal;
            ++result.reparentedCount;
        }
    }
    return result;
}

CellStyleFormatCompaction Compacted(std::string_view text)
{
    const StyleLists lists = xf::ReadStyleLists(text);
    CheckReferences(lists);
    const std::vector<Entry>& formats = lists.formats.entries;
    if (formats.empty())
        return {{}, text.size(), 0, CompactionRefusal::None, {}, 0, {}};

    std::vector<Edit> edits;
    CellFormatParents cells = RebasedCellFormats(text, lists, edits);
    std::vector<bool> used(formats.size(), false);
    used[0] = true;
    for (const std::uint64_t parent : cells.parent)
        used[parent] = true;
    for (const Entry& entry : lists.styles.entries)
        if (entry.reference)
            used[entry.reference->position] = true;
    const size_t keptCount = static_cast<size_t>(std::count(used.begin(), used.end(), true));
    if (keptCount == formats.size() && cells.reparentedCount == 0 && !cells.pinning.Pinned())
        return {{}, text.size(), 0, CompactionRefusal::None, {}, 0, std::move(cells.pinning)};

    std::vector<std::uint64_t> newPosition(formats.size(), 0);
    const size_t firstRemoval = edits.size(); // the pinning's edits come first
    for (size_t i = 0, next = 0; i < formats.size(); ++i) {
        if (used[i]) {
            newPosition[i] = next++;
        } else if (edits.size() > firstRemoval && edits.back().range.end == formats[i].layoutBegin) {
            edits.back().range.end = formats[i].end; // a run of removed entries is one edit
        } else {
            edits.push_back({{formats[i].layoutBegin, formats[i].end}, {}});
        }
    }
    if (lists.formats.count && keptCount != formats.size())
        edits.push_back({*lists.formats.count, std::to_string(keptCount)});
    const std::vector<Entry>& cellFormats = lists.cellFormats.entries;
    for (size_t i = 0; i < cellFormats.size(); ++i) {
        const Entry& entry = cellFormats[i];
        const std::uint64_t position = newPosition[cells.parent[i]];
        if (entry.reference && position != entry.reference->position)
            edits.push_back({entry.reference->digits, std::to_string(position)});
        else if (!entry.reference && position != 0) // re-based from the first format it stood for
            edits.push_back({{entry.attributesEnd, entry.attributesEnd}, " xfId=\"" + std::to_string(position) + "\""});
    }
    for (const Entry& entry : lists.styles.entries)
        if (entry.reference && newPosition[entry.reference->position] != entry.reference->position)
            edits.push_back({entry.reference->digits, std::to_string(newPosition[entry.reference->position])});
    std::string out = xf::Applied(text, edits);
    const size_t size = out.size();
    return {std::move(out),  size, formats.size() - keptCount, CompactionRefusal::None, {}, cells.reparentedCount,
            std::move(cells.pinning)};
}

} // namespace

CellStyleFormatCompaction CompactCellStyleFormatsText(std::string_view styleSheet)
{
    try {
        return Compacted(styleSheet);
    } catch (const Refused& refused) {
        return {{}, styleSheet.size(), 0, refused.refusal, refused.reason, 0, {}};
    }
}


} // namespace quendrel::formats
