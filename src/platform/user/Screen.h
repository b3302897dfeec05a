#pragma once

// The primary screen's size as the platform's screen object gives it: twips
// (1/1440 inch) and twips per pixel, from the screen's logical dots per inch.

#include "platform/runtime/Numbers.h"

namespace quendrel::user {

struct ScreenSize {
    runtime::Single widthTwips = 0;
    runtime::Single heightTwips = 0;
    runtime::Single twipsPerPixelX = 15;
    runtime::Single twipsPerPixelY = 15;
};

// A 0 x 0 screen at 15 twips a pixel when there is no screen to ask.
ScreenSize PrimaryScreenSize();

} // namespace quendrel::user
