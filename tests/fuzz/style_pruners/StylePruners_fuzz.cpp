// Both style-sheet pruners on the same bytes: neither may crash, the XML one
// leaves the text as it was when it removes nothing (and pins nothing then)
// and shortens it when it removes something without pinning (stating a
// property may lengthen a cell format).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "formats/PruneCellStyles.h"
#include "formats/PruneCellStylesBin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const auto xml = quendrel::formats::PruneCellStylesText(bytes);
    if (xml.removedCount == 0 ? xml.text != bytes || xml.pinning.Pinned() || !xml.pinning.differingFormats.empty()
                              : !xml.pinning.Pinned() && xml.text.size() >= bytes.size())
        std::abort();
    if (!std::is_sorted(xml.pinning.differingFormats.begin(), xml.pinning.differingFormats.end()))
        std::abort();

    try {
        (void)quendrel::formats::PruneCellStylesBinBytes(bytes);
    } catch (const quendrel::formats::FormatError&) {
        // A part that does not parse is refused; that is the expected outcome.
    }
    return 0;
}
