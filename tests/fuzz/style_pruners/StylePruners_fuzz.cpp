// Both style-sheet pruners on the same bytes: neither may crash, the XML one
// leaves the text as it was when it removes nothing and shortens it when it
// removes something.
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
    if (xml.removedCount == 0 ? xml.text != bytes : xml.text.size() >= bytes.size())
        std::abort();

    try {
        (void)quendrel::formats::PruneCellStylesBinBytes(bytes);
    } catch (const quendrel::formats::FormatError&) {
        // A part that does not parse is refused; that is the expected outcome.
    }
    return 0;
}
