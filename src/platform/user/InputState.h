#pragma once

// Keyboard, mouse-button and cursor state as the program's windows see it.
// Key and button events reach a filter on the application once any program
// window is registered (TrackInput); keys pressed while another program has
// the focus are not seen, and leaving the program counts as releasing all.

#include <cstdint>

#include "platform/gdi/Types.h"

namespace quendrel::user {

// Installs the application-wide filter that records key and button state;
// further calls do nothing. Needs a QApplication.
void TrackInput();

// The state of a virtual-key code (1 left, 2 right, 4 middle button; 0x41 'A'
// ...): 0x8000 while it is down, | 1 when it was pressed since the previous
// query of that code (the query clears that bit). 0 for unknown codes.
int16_t GetAsyncKeyState(int32_t virtualKey);

// Moves the cursor display counter by one (show true: up) and answers its
// new value. While it is below 0 the cursor is hidden over the program's
// windows.
int ShowCursor(bool show);

// QCursor::pos in screen pixels; false without a screen to ask.
bool GetCursorPos(gdi::POINT* point);

// The virtual-key code of a Qt key, 0 for one that has none.
int32_t VirtualKeyOfQtKey(int qtKey);

} // namespace quendrel::user
