#pragma once

// The display's real modes, as the X server's RandR extension lists them for
// its primary output (or the first connected one). A change is for the time
// being only, as the platform's CDS_FULLSCREEN: the mode the output had
// before the first change comes back with ChangeDisplaySettings(null, 0),
// when this object goes, and, through a watch process that runs xrandr, when
// the program ends in any other way.

#include <memory>

#include "platform/user/DisplayModes.h"

namespace quendrel::user {

// Null when there is no X server to reach or it has no RandR 1.2.
std::unique_ptr<DisplayModes> OpenXRandRModes();

} // namespace quendrel::user
