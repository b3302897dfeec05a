#pragma once

// Text handed to the platform's narrow-character calls: each UTF-16 unit
// becomes one byte of the system's ANSI code page (Windows-1252), so the
// byte count equals the character count; a unit the code page lacks becomes
// '?', as the platform's conversion does.

#include <string>
#include <string_view>

namespace quendrel::runtime {

// The code of one character in the ANSI code page, '?' when it has none.
unsigned char ToAnsiCode(char16_t unit);

std::string ToAnsi(std::u16string_view text);

} // namespace quendrel::runtime
