#pragma once

// Menus over a window's QMenuBar: the menu bar and each drop-down menu get a
// handle when first asked for, and each plain item a command identifier
// (kept on its QAction). Bitmaps given to an item are copied into its icon
// (off and on states), so the caller may delete them at once.

#include <cstdint>

#include "platform/gdi/Types.h"

namespace quendrel::user {

using HMENU = int32_t;

inline constexpr uint32_t MF_BYCOMMAND = 0x0000;
inline constexpr uint32_t MF_BYPOSITION = 0x0400;

// The menu bar of a window (a QMenuBar among its children), 0 if it has none.
HMENU GetMenu(gdi::HWND hwnd);
// The drop-down menu at a position, 0 if the item there opens none.
HMENU GetSubMenu(HMENU menu, int position);
// The command identifier of the item at a position; -1 for an item that opens
// a menu, and for no item.
uint32_t GetMenuItemID(HMENU menu, int position);
// The item (by command or position) shows the unchecked bitmap, or the
// checked one while it is checked; both 0 takes the bitmaps away.
bool SetMenuItemBitmaps(HMENU menu, uint32_t item, uint32_t flags, gdi::HBITMAP unchecked, gdi::HBITMAP checked);

} // namespace quendrel::user
