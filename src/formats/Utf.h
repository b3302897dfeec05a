// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one converter between UTF-8 and UTF-16 for the whole program. What is
// not well-formed (a stray or cut-off byte, an overlong form, a lone
// surrogate) becomes U+FFFD, one for each bad byte or unit, so that a file
// name that is not UTF-8 still shows, and never throws.

#include <string>
#include <string_view>

namespace quendrel::formats {

[[nodiscard]] std::u16string Utf16FromUtf8(std::string_view text);
[[nodiscard]] std::string Utf8FromUtf16(std::u16string_view text);

// Appends `code` (a scalar value; anything else becomes U+FFFD) as UTF-8.
void AppendUtf8(std::string& out, char32_t code);

// Bytes in Windows code page 1252 (the 8-bit text of older workbooks) as UTF-8.
[[nodiscard]] std::string Utf8FromWindows1252(std::string_view text);

} // namespace quendrel::formats
