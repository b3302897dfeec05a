#pragma once

// Window handles and the default window procedure of the window manager.
// The program's windows are Qt widgets; each registers itself for the
// lifetime of its widget and is then reachable by a 32-bit handle.

#include <cstdint>

class QWidget;

namespace quendrel::user {

inline constexpr uint32_t WM_SETTEXT = 0x000C;
inline constexpr uint32_t WM_GETTEXTLENGTH = 0x000E;

// Registers `widget` under a fresh handle and unregisters it on destruction.
class WindowHandle {
public:
    explicit WindowHandle(QWidget* widget);
    ~WindowHandle();
    WindowHandle(const WindowHandle&) = delete;
    WindowHandle& operator=(const WindowHandle&) = delete;

    int32_t value() const { return hwnd_; }

private:
    int32_t hwnd_;
};

// The widget behind a handle, or nullptr when none is registered under it.
QWidget* WindowFromHandle(int32_t hwnd);

bool IsWindow(int32_t hwnd);

// WM_SETTEXT: lParam points at a zero-terminated UTF-16 text that becomes the
// window's caption; answers 1 when it was set, 0 for an unknown window.
// WM_GETTEXTLENGTH: the caption's length in UTF-16 units.
intptr_t DefWindowProcW(int32_t hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);

} // namespace quendrel::user
