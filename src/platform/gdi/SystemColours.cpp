// Our table of system colours: the classic standard scheme of the 16-bit era
// desktops (grey 3-D faces, navy captions, teal desktop). Index 25 has no name
// on the platform; it answers a neutral grey.

#include <array>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/HandleTable.h"

namespace quendrel::gdi {

namespace {

constexpr std::array<COLORREF, COLOR_MENUBAR + 1> kSystemColours = {
    RGB(192, 192, 192), // COLOR_SCROLLBAR
    RGB(0, 128, 128),   // COLOR_BACKGROUND (desktop)
    RGB(0, 0, 128),     // COLOR_ACTIVECAPTION
    RGB(128, 128, 128), // COLOR_INACTIVECAPTION
    RGB(192, 192, 192), // COLOR_MENU
    RGB(255, 255, 255), // COLOR_WINDOW
    RGB(0, 0, 0),       // COLOR_WINDOWFRAME
    RGB(0, 0, 0),       // COLOR_MENUTEXT
    RGB(0, 0, 0),       // COLOR_WINDOWTEXT
    RGB(255, 255, 255), // COLOR_CAPTIONTEXT
    RGB(192, 192, 192), // COLOR_ACTIVEBORDER
    RGB(192, 192, 192), // COLOR_INACTIVEBORDER
    RGB(128, 128, 128), // COLOR_APPWORKSPACE
    RGB(0, 0, 128),     // COLOR_HIGHLIGHT
    RGB(255, 255, 255), // COLOR_HIGHLIGHTTEXT
    RGB(192, 192, 192), // COLOR_BTNFACE
    RGB(128, 128, 128), // COLOR_BTNSHADOW
    RGB(128, 128, 128), // COLOR_GRAYTEXT
    RGB(0, 0, 0),       // COLOR_BTNTEXT
    RGB(192, 192, 192), // COLOR_INACTIVECAPTIONTEXT
    RGB(255, 255, 255), // COLOR_BTNHIGHLIGHT
    RGB(0, 0, 0),       // COLOR_3DDKSHADOW
    RGB(223, 223, 223), // COLOR_3DLIGHT
    RGB(0, 0, 0),       // COLOR_INFOTEXT
    RGB(255, 255, 225), // COLOR_INFOBK
    RGB(180, 180, 180), // 25: unnamed
    RGB(0, 0, 255),     // COLOR_HOTLIGHT
    RGB(16, 132, 208),  // COLOR_GRADIENTACTIVECAPTION
    RGB(181, 181, 181), // COLOR_GRADIENTINACTIVECAPTION
    RGB(0, 0, 128),     // COLOR_MENUHILIGHT
    RGB(192, 192, 192), // COLOR_MENUBAR
};

bool KnownIndex(int index)
{
    return index >= 0 && index < static_cast<int>(kSystemColours.size());
}

} // namespace

COLORREF GetSysColor(int index)
{
    return KnownIndex(index) ? kSystemColours[static_cast<size_t>(index)] : 0;
}

HBRUSH GetSysColorBrush(int index)
{
    if (!KnownIndex(index))
        return 0;
    // One brush per colour for the life of the process, as the platform's;
    // deleting it does nothing.
    static std::array<HBRUSH, kSystemColours.size()> brushes{};
    HBRUSH& brush = brushes[static_cast<size_t>(index)];
    if (!Handles().brush(brush)) {
        auto object = std::make_unique<BrushObject>();
        object->stock = true;
        object->colour = ColorRef::FromBgr(kSystemColours[static_cast<size_t>(index)]);
        brush = Handles().add(std::move(object));
    }
    return brush;
}

} // namespace quendrel::gdi
