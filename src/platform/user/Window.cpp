#include "platform/user/Window.h"

#include <QString>
#include <QWidget>
#include <unordered_map>

namespace quendrel::user {

namespace {

struct HandleTable {
    std::unordered_map<int32_t, QWidget*> windows;
    // Handles look like the platform's: small, even, never reused soon.
    int32_t next = 0x000A0010;
};

HandleTable& Table()
{
    static HandleTable table;
    return table;
}

} // namespace

WindowHandle::WindowHandle(QWidget* widget)
    : hwnd_(Table().next)
{
    Table().next += 4;
    Table().windows[hwnd_] = widget;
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
