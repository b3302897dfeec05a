// SPDX-License-Identifier: GPL-3.0-or-later
// The readers of the lock files other programs (and co-workers) put beside a
// workbook, on any bytes: they never crash, and what they give to be shown
// is short and holds no control character.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fs/WorkbookClaim.h"

namespace {

void CheckShown(const std::string& name)
{
    if (name.size() > 64 * 4)
        std::abort();
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckShown(quendrel::fs::LibreOfficeLockHolder(bytes));
    CheckShown(quendrel::fs::ExcelOwner(bytes));
    return 0;
}
