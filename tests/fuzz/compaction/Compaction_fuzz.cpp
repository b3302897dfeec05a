// Both compactions on the same bytes: neither may crash; a refused or
// unchanged part comes back empty with the input's size, and a compacted one
// parses again with nothing more to remove or reparent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "formats/CompactCellStyleFormats.h"
#include "formats/CompactCellStyleFormatsBin.h"

namespace {

template <typename Compact>
void Check(std::string_view bytes, Compact compact)
{
    const quendrel::formats::CellStyleFormatCompaction first = compact(bytes);
    if (!first.Changed()) {
        if (!first.bytes.empty() || first.size != bytes.size())
            std::abort();
        return;
    }
    if (first.refusal != quendrel::formats::CompactionRefusal::None || first.size != first.bytes.size())
        std::abort();
    // Removing formats alone only shrinks the part; a reparented reference may grow by a digit, and a
    // pinned cell format by its flags (in .xlsb pinning keeps the size).
    if (first.reparentedCount == 0 && !first.pinning.Pinned() && first.bytes.size() >= bytes.size())
        std::abort();
    const quendrel::formats::CellStyleFormatCompaction second = compact(first.bytes);
    if (second.refusal != quendrel::formats::CompactionRefusal::None || second.Changed())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Check(bytes, quendrel::formats::CompactCellStyleFormatsText);
    Check(bytes, quendrel::formats::CompactCellStyleFormatsBinBytes);
    return 0;
}
