// The cell-format merge and the sheet readers on the same bytes: none may
// crash. A refused merge gives nothing; a merged part gives a map into its
// new list and merges no further; a sheet reads the same whole and in
// chunks of the size the first byte picks, or fails in both.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/FormatError.h"
#include "formats/MergeCellFormats.h"

namespace {

using namespace quendrel::formats;

void CheckMerge(std::string_view bytes, std::uint8_t seed)
{
    CellFormatIndices referenced;
    for (std::uint32_t i = 0; i < 32; ++i)
        if ((seed >> (i % 8)) & 1u)
            referenced.Insert(i);
    const CellFormatMerge merge = MergeStyleSheet(bytes, referenced);
    if (merge.refusal != MergeRefusal::None) {
        if (merge.Changed() || !merge.newPosition.empty() || merge.reason.empty())
            std::abort();
        return;
    }
    if (merge.newPosition.size() != merge.cellFormats.before || merge.cellFormats.after > merge.cellFormats.before)
        std::abort();
    CellFormatIndices kept;
    for (std::uint32_t i = 0; i < merge.newPosition.size(); ++i) {
        const std::uint32_t to = merge.newPosition[i];
        if (to == kDroppedCellFormat) {
            if (i == 0 || referenced.Contains(i))
                std::abort();
            continue;
        }
        if (to >= merge.cellFormats.after || to > i || (i == 0 && to != 0))
            std::abort();
        kept.Insert(to);
    }
    if (!merge.Changed())
        return;
    const CellFormatMerge again = MergeStyleSheet(merge.bytes, kept);
    if (again.refusal != MergeRefusal::None || again.Changed())
        std::abort();
}

std::optional<std::string> Renumbered(std::string_view bytes, std::size_t chunk,
                                      const std::vector<std::uint32_t>& map)
{
    try {
        SheetCellFormatRenumberer renumberer(map);
        std::string out;
        for (std::size_t at = 0; at < bytes.size(); at += chunk)
            renumberer.Feed(bytes.substr(at, chunk), out);
        renumberer.Finish(out);
        return out;
    } catch (const FormatError&) {
        return std::nullopt;
    }
}

void CheckSheet(std::string_view bytes, std::uint8_t seed)
{
    std::vector<std::uint32_t> map(64);
    for (std::uint32_t i = 0; i < map.size(); ++i)
        map[i] = (i * 7 + seed) % 64;
    const std::size_t chunk = 1 + seed % 13;
    const std::optional<std::string> whole = Renumbered(bytes, bytes.size() + 1, map);
    if (whole != Renumbered(bytes, chunk, map))
        std::abort();
    // Only digits change: the identity gives the bytes back.
    std::vector<std::uint32_t> identity(64);
    for (std::uint32_t i = 0; i < identity.size(); ++i)
        identity[i] = i;
    const std::optional<std::string> same = Renumbered(bytes, chunk, identity);
    if (whole.has_value() != same.has_value() || (same && *same != bytes))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::uint8_t seed = size == 0 ? 0 : data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckMerge(bytes, seed);
    CheckSheet(bytes, seed);
    return 0;
}
