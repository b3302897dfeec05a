// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

namespace quendrel {

// Runs `quit` on the user-interface thread when the program is asked to end
// by SIGINT (Ctrl+C in its terminal), SIGTERM or SIGHUP, so that it ends as
// when its window is closed instead of being cut off. Call once, after the
// application object exists.
void QuitOnSignals(std::function<void()> quit);

} // namespace quendrel
