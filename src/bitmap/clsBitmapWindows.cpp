// Pictures of the program's own windows, and bitmaps on their menu items.
#include "bitmap/clsBitmap.h"

#include "platform/gdi/Gdi.h"
#include "platform/user/Menus.h"
#include "platform/user/WindowDC.h"
#include "platform/user/Windows.h"

namespace quendrel {

using runtime::Narrow;

void clsBitmap::GetWindowSnapShot(Long hwnd)
{
    if (hwnd == 0)
        return;
    const gdi::HDC windowDc = user::GetWindowDC(hwnd);
    if (windowDc == 0)
        return;
    // Released however this ends: an edge past the Integer range raises.
    struct Release {
        Long hwnd;
        gdi::HDC dc;
        ~Release() { user::ReleaseDC(hwnd, dc); }
    } release{hwnd, windowDc};
    gdi::RECT outer;
    if (!user::GetWindowRect(hwnd, &outer))
        return;
    rctSurface_ = outer;
    SetBitmap(Narrow<Integer>(outer.bottom), Narrow<Integer>(outer.right), ButtonFaceColour, 0);
    PaintFrom(windowDc);
}

void clsBitmap::SetBmpToMenu(Long hwnd, Long lngTopPos, Long lngSubPos1, Long lngSubPos2, Long lngSubPos3,
                             Long lnghDC)
{
    const user::HMENU bar = user::GetMenu(hwnd);
    user::HMENU menu = user::GetSubMenu(bar, lngTopPos);
    if (lngSubPos2 >= 0) {
        menu = user::GetSubMenu(menu, lngSubPos2);
        if (lngSubPos3 >= 0)
            menu = user::GetSubMenu(menu, lngSubPos3);
    }
    // The menu takes bitmaps, not device contexts: for the surface it gets a
    // copy of the surface's bitmap, which it copies in turn.
    gdi::HBITMAP copy = 0;
    if (lnghDC == 0 && bar != 0 && menu != 0)
        copy = CopyOfSurfaceBitmap();
    const gdi::HBITMAP bitmap = lnghDC != 0 ? lnghDC : copy;
    if (bar != 0 && menu != 0 && bitmap != 0)
        user::SetMenuItemBitmaps(menu, user::GetMenuItemID(menu, lngSubPos1), user::MF_BYCOMMAND, bitmap, bitmap);
    gdi::DeleteObject(copy);
}

} // namespace quendrel
