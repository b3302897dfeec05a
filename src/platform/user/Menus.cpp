#include "platform/user/Menus.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <map>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/QtBridge.h"
#include "platform/user/Window.h"

namespace quendrel::user {

namespace {

const char* kCommandProperty = "quendrelCommandId";

struct MenuTable {
    std::map<HMENU, QPointer<QWidget>> menus; // a QMenuBar or a QMenu
    HMENU next = 0x00030010;
    uint32_t nextCommand = 1000;
};

MenuTable& Menus()
{
    static MenuTable table;
    return table;
}

HMENU HandleOf(QWidget* menu)
{
    MenuTable& table = Menus();
    for (const auto& [handle, widget] : table.menus)
        if (widget == menu)
            return handle;
    const HMENU handle = table.next;
    table.next += 4;
    table.menus.emplace(handle, menu);
    return handle;
}

QWidget* MenuOf(HMENU handle)
{
    const auto found = Menus().menus.find(handle);
    return found == Menus().menus.end() ? nullptr : found->second.data();
}

QAction* ActionAt(HMENU menu, int position)
{
    QWidget* widget = MenuOf(menu);
    if (widget == nullptr || position < 0)
        return nullptr;
    const QList<QAction*> actions = widget->actions();
    return position < actions.size() ? actions[position] : nullptr;
}

uint32_t CommandOf(QAction& action)
{
    const QVariant kept = action.property(kCommandProperty);
    if (kept.isValid())
        return kept.toUInt();
    const uint32_t command = Menus().nextCommand++;
    action.setProperty(kCommandProperty, command);
    return command;
}

QAction* ActionWithCommand(QWidget& menu, uint32_t command)
{
    for (QAction* action : menu.actions()) {
        if (action->menu() != nullptr) {
            if (QAction* inner = ActionWithCommand(*action->menu(), command))
                return inner;
        } else if (action->property(kCommandProperty).isValid() && CommandOf(*action) == command) {
            return action;
        }
    }
    return nullptr;
}

QPixmap PixmapOf(gdi::HBITMAP bitmap)
{
    const QImage image = gdi::BitmapImage(bitmap);
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image.copy());
}

} // namespace

HMENU GetMenu(gdi::HWND hwnd)
{
    QWidget* window = WindowFromHandle(hwnd);
    QMenuBar* bar = window ? window->findChild<QMenuBar*>() : nullptr;
    return bar ? HandleOf(bar) : 0;
}

HMENU GetSubMenu(HMENU menu, int position)
{
    QAction* action = ActionAt(menu, position);
    return action && action->menu() ? HandleOf(action->menu()) : 0;
}

uint32_t GetMenuItemID(HMENU menu, int position)
{
    QAction* action = ActionAt(menu, position);
    return action && action->menu() == nullptr ? CommandOf(*action) : 0xFFFFFFFFu;
}

bool SetMenuItemBitmaps(HMENU menu, uint32_t item, uint32_t flags, gdi::HBITMAP unchecked, gdi::HBITMAP checked)
{
    QWidget* widget = MenuOf(menu);
    if (widget == nullptr)
        return false;
    QAction* action = (flags & MF_BYPOSITION) ? ActionAt(menu, static_cast<int>(item))
                                              : ActionWithCommand(*widget, item);
    if (action == nullptr)
        return false;
    QIcon icon;
    const QPixmap off = PixmapOf(unchecked), on = PixmapOf(checked);
    if (!off.isNull())
        icon.addPixmap(off, QIcon::Normal, QIcon::Off);
    if (!on.isNull())
        icon.addPixmap(on, QIcon::Normal, QIcon::On);
    action->setIcon(icon);
    return true;
}

} // namespace quendrel::user
