// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The converter between UTF-8 and UTF-16 is the formats library's (workbook
// text is where the bad bytes come from); the rest of the program names it here.
#include "formats/Utf.h"

namespace quendrel {

using formats::AppendUtf8;
using formats::Utf16FromUtf8;
using formats::Utf8FromUtf16;
using formats::Utf8FromWindows1252;

} // namespace quendrel
