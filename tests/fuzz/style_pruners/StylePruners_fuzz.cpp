// Both style-sheet pruners on the same bytes: neither may crash, and a second
// pass over a pruned XML sheet finds nothing more to remove.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cleaning/PruneCellStyles.h"
#include "cleaning/PruneCellStylesBin.h"
#include "platform/kernel/Errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const auto xml = quendrel::PruneCellStylesText(bytes);
    if (xml.removedCount > 0 && quendrel::PruneCellStylesText(xml.text).removedCount != 0)
        std::abort();

    try {
        (void)quendrel::PruneCellStylesBinBytes(bytes);
    } catch (const quendrel::Error&) {
        // A part that does not parse is refused; that is the expected outcome.
    }
    return 0;
}
