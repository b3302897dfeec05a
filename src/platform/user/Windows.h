#pragma once

// Window-manager queries over the program's own windows (the registry of
// window handles, platform/user/Window.h). Names, parameters and results are
// the platform's.
//
// Where this desktop differs:
// - Only the program's windows are known: there is no task bar window
//   ("Shell_TrayWnd") and no notification area, so FindWindowA finds those
//   never and callers take their fallback.
// - A window's class name is its widget's object name, or the widget's class
//   when it has none.
// - A window's parent in GetWindow is its nearest registered ancestor widget;
//   siblings come in the order in which they were registered.
// - DrawAnimatedRects draws nothing: the window managers here animate a
//   window's hiding and showing themselves, if at all.

#include <cstdint>

#include "platform/gdi/Types.h"

class QWidget;

namespace quendrel::user {

using gdi::HWND;

inline constexpr uint32_t GW_HWNDFIRST = 0;
inline constexpr uint32_t GW_HWNDLAST = 1;
inline constexpr uint32_t GW_HWNDNEXT = 2;
inline constexpr uint32_t GW_HWNDPREV = 3;
inline constexpr uint32_t GW_CHILD = 5;
inline constexpr int32_t IDANI_CAPTION = 3;

// The first top-level window whose class (when className is given) and caption
// (when windowName is given, compared as UTF-8) match; 0 if none.
HWND FindWindowA(const char* className, const char* windowName);
HWND GetWindow(HWND hwnd, uint32_t command);
// Copies the class name, cut to maxCount - 1 characters and zero-terminated;
// answers the characters copied, 0 for an unknown window or no room.
int GetClassNameA(HWND hwnd, char* className, int maxCount);
// The outer rectangle, frame included, in screen pixels.
bool GetWindowRect(HWND hwnd, gdi::RECT* rect);
bool DrawAnimatedRects(HWND hwnd, int32_t animation, const gdi::RECT* from, const gdi::RECT* to);

// Suspends painting of hwnd until LockWindowUpdate(0). One window at a time:
// locking a second one while another is locked fails.
bool LockWindowUpdate(HWND hwnd);
// The window whose painting is suspended, 0 if none.
HWND LockedWindow();

// The program's active window, 0 when another program is active.
HWND GetActiveWindow();
// The handle of a registered widget, 0 when it has none.
HWND HandleOfWindow(const QWidget* widget);

// invert true toggles the caption between its normal and its highlighted
// look, false returns it to normal; answers whether it was highlighted before.
// Highlighting also asks the window manager for attention (on X11 the
// urgency hint).
bool FlashWindow(HWND hwnd, bool invert);
bool IsCaptionHighlighted(HWND hwnd);

} // namespace quendrel::user
