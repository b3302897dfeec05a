#include "platform/user/Windows.h"

#include <QApplication>
#include <QByteArray>
#include <QWidget>
#include <cstring>
#include <string>

#include "platform/user/QtEventPump.h"
#include "platform/kernel/Timing.h"
#include "platform/user/Window.h"
#include "platform/user/WindowTable.h"

namespace quendrel::user {

namespace {

// A program with windows processes their events while it waits (the
// kernel's own time source knows no window system).
[[maybe_unused]] const bool eventPumpSet = (kernel::SetEventPump(user::ProcessQtEvents), true);

const char* kHighlightedProperty = "quendrelCaptionHighlighted";

std::string ClassNameOf(const QWidget& widget)
{
    const QString name = widget.objectName();
    return name.isEmpty() ? std::string(widget.metaObject()->className()) : name.toStdString();
}

// The nearest registered ancestor, 0 for a top-level window.
HWND ParentOf(const QWidget& widget)
{
    for (const QWidget* ancestor = widget.parentWidget(); ancestor != nullptr;
         ancestor = ancestor->parentWidget()) {
        if (const HWND hwnd = detail::HandleOf(ancestor); hwnd != 0)
            return hwnd;
    }
    return 0;
}

HWND& Locked()
{
    static HWND locked = 0;
    return locked;
}

} // namespace

HWND FindWindowA(const char* className, const char* windowName)
{
    for (const auto& [hwnd, widget] : detail::Windows().windows) {
        if (ParentOf(*widget) != 0)
            continue;
        if (className != nullptr && ClassNameOf(*widget) != className)
            continue;
        if (windowName != nullptr && widget->windowTitle().toStdString() != windowName)
            continue;
        return hwnd;
    }
    return 0;
}

HWND GetWindow(HWND hwnd, uint32_t command)
{
    const QWidget* widget = WindowFromHandle(hwnd);
    if (widget == nullptr)
        return 0;
    const auto& windows = detail::Windows().windows;
    const HWND parent = command == GW_CHILD ? hwnd : ParentOf(*widget);
    HWND found = 0;
    for (const auto& [candidate, window] : windows) {
        if (ParentOf(*window) != parent)
            continue;
        switch (command) {
        case GW_CHILD:
        case GW_HWNDFIRST:
            return candidate;
        case GW_HWNDLAST:
            found = candidate;
            break;
        case GW_HWNDNEXT:
            if (candidate > hwnd)
                return candidate;
            break;
        case GW_HWNDPREV:
            if (candidate < hwnd)
                found = candidate;
            break;
        default:
            return 0;
        }
    }
    return found;
}

int GetClassNameA(HWND hwnd, char* className, int maxCount)
{
    const QWidget* widget = WindowFromHandle(hwnd);
    if (widget == nullptr || className == nullptr || maxCount <= 0)
        return 0;
    const std::string name = ClassNameOf(*widget);
    const size_t copied = std::min(name.size(), static_cast<size_t>(maxCount - 1));
    std::memcpy(className, name.data(), copied);
    className[copied] = '\0';
    return static_cast<int>(copied);
}

bool GetWindowRect(HWND hwnd, gdi::RECT* rect)
{
    const QWidget* widget = WindowFromHandle(hwnd);
    if (widget == nullptr || rect == nullptr)
        return false;
    QRect frame = widget->frameGeometry();
    if (widget->parentWidget() != nullptr)
        frame.moveTopLeft(widget->parentWidget()->mapToGlobal(frame.topLeft()));
    *rect = gdi::RECT{frame.left(), frame.top(), frame.left() + frame.width(), frame.top() + frame.height()};
    return true;
}

bool DrawAnimatedRects(HWND hwnd, int32_t /*animation*/, const gdi::RECT* from, const gdi::RECT* to)
{
    return IsWindow(hwnd) && from != nullptr && to != nullptr;
}

bool LockWindowUpdate(HWND hwnd)
{
    HWND& locked = Locked();
    if (hwnd == 0) {
        if (QWidget* widget = WindowFromHandle(locked))
            widget->setUpdatesEnabled(true);
        const bool wasLocked = locked != 0;
        locked = 0;
        return wasLocked;
    }
    QWidget* widget = WindowFromHandle(hwnd);
    if (widget == nullptr || (locked != 0 && locked != hwnd && IsWindow(locked)))
        return false;
    widget->setUpdatesEnabled(false);
    locked = hwnd;
    return true;
}

HWND LockedWindow()
{
    return IsWindow(Locked()) ? Locked() : 0;
}

HWND GetActiveWindow()
{
    return detail::HandleOf(QApplication::activeWindow());
}

HWND HandleOfWindow(const QWidget* widget)
{
    return detail::HandleOf(widget);
}

bool FlashWindow(HWND hwnd, bool invert)
{
    QWidget* widget = WindowFromHandle(hwnd);
    if (widget == nullptr)
        return false;
    const bool before = widget->property(kHighlightedProperty).toBool();
    const bool after = invert ? !before : false;
    widget->setProperty(kHighlightedProperty, after);
    if (after && !before)
        QApplication::alert(widget);
    return before;
}

bool IsCaptionHighlighted(HWND hwnd)
{
    const QWidget* widget = WindowFromHandle(hwnd);
    return widget != nullptr && widget->property(kHighlightedProperty).toBool();
}

} // namespace quendrel::user
