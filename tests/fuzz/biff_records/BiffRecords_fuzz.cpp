// The Workbook stream's record editor on any bytes: it may refuse, never
// crash; what it answers walks again and has nothing more to remove.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "formats/PruneStyleRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    quendrel::formats::StyleRecordPruning pruned;
    try {
        pruned = quendrel::formats::PruneStyleRecords(bytes);
    } catch (const quendrel::formats::FormatError&) {
        return 0; // refused: the expected outcome for most inputs
    }
    if (pruned.removedCount == 0 ? pruned.bytes != bytes : pruned.bytes.size() >= bytes.size())
        std::abort();
    if (pruned.removedCount > 0 && quendrel::formats::PruneStyleRecords(pruned.bytes).removedCount != 0)
        std::abort();
    return 0;
}
