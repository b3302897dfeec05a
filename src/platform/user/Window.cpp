#include "platform/user/Window.h"

#include <QString>
#include <QWidget>

#include "platform/user/InputState.h"
#include "platform/user/WindowTable.h"

namespace quendrel::user {

namespace detail {

WindowTable& Windows()
{
    static WindowTable table;
    return table;
}

int32_t HandleOf(const QWidget* widget)
{
    if (widget == nullptr)
        return 0;
    for (const auto& [hwnd, window] : Windows().windows) {
        if (window == widget)
            return hwnd;
    }
    return 0;
}

} // namespace detail

namespace {

detail::WindowTable& Table() { return detail::Windows(); }

} // namespace

WindowHandle::WindowHandle(QWidget* widget)
    : hwnd_(Table().next)
{
    Table().next += 4;
    Table().windows[hwnd_] = widget;
    // The key and button state is what the program's windows see.
    TrackInput();
}

WindowHandle::~WindowHandle() { Table().windows.erase(hwnd_); }

QWidget* WindowFromHandle(int32_t hwnd)
{
    auto it = Table().windows.find(hwnd);
    return it == Table().windows.end() ? nullptr : it->second;
}

bool IsWindow(int32_t hwnd) { return WindowFromHandle(hwnd) != nullptr; }

intptr_t DefWindowProcW(int32_t hwnd, uint32_t message, uintptr_t /*wParam*/, intptr_t lParam)
{
    QWidget* window = WindowFromHandle(hwnd);
    if (window == nullptr)
        return 0;
    switch (message) {
    case WM_SETTEXT: {
        const auto* text = reinterpret_cast<const char16_t*>(lParam);
        window->setWindowTitle(text == nullptr ? QString() : QString::fromUtf16(text));
        return 1;
    }
    case WM_GETTEXTLENGTH:
        return window->windowTitle().size();
    default:
        return 0;
    }
}

} // namespace quendrel::user
