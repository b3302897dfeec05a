// The Workbook stream's record editor on any bytes: it may refuse, never
// crash; what it answers walks again and has nothing more to remove.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cleaning/PruneStyleRecords.h"
#include "platform/kernel/Errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    quendrel::StyleRecordPruning pruned;
    try {
        pruned = quendrel::PruneStyleRecords(bytes);
    } catch (const quendrel::Error&) {
        return 0; // refused: the expected outcome for most inputs
    }
    if (pruned.removedCount == 0 ? pruned.bytes != bytes : pruned.bytes.size() >= bytes.size())
        std::abort();
    if (pruned.removedCount > 0 && quendrel::PruneStyleRecords(pruned.bytes).removedCount != 0)
        std::abort();
    return 0;
}
