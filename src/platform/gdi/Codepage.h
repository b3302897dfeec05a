#pragma once

#include <QString>

namespace quendrel::gdi {

// Narrow text of the platform's ANSI calls: Windows-1252. count -1 means
// zero-terminated.
QString FromAnsi(const char* text, int count);

} // namespace quendrel::gdi
