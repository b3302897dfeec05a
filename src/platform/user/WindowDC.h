#pragma once

// The device context of a whole window, frame and caption included, for the
// program's own windows (the registry of platform/user/Window.h). It holds a
// picture of the window taken when it is asked for: under X11 what the X
// server shows in the window's outer rectangle, elsewhere (offscreen) the
// widget's own drawing inside a frame of the border colour. Drawing into it
// does not reach the window.

#include "platform/gdi/Types.h"

namespace quendrel::user {

// Window 0 and the desktop window give the screen's device context.
gdi::HDC GetWindowDC(gdi::HWND hwnd);
// Releases what GetWindowDC gave (and the screen's, as gdi::ReleaseDC).
int ReleaseDC(gdi::HWND hwnd, gdi::HDC hdc);

} // namespace quendrel::user
