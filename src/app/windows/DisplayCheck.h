// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

namespace quendrel {

// Why the window could not be shown, found before the toolkit is started
// (it would end the program with an abort): no display named, or an X display
// that cannot be reached. Nothing when there is one, or when QT_QPA_PLATFORM
// names a platform without a display (offscreen, vnc, ...), which is trusted.
std::optional<std::string> MissingDisplay();

// The one line the program ends with when there is no display.
std::string MissingDisplayLine(const std::string& reason);

} // namespace quendrel
