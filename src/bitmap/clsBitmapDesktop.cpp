// Window, cursor, display and timing utilities: thin layers over the window
// manager and the kernel, with the class's loops, constants and number rules.

#include <QWidget>
#include <cstring>

#include "bitmap/clsBitmap.h"
#include "platform/kernel/Timing.h"
#include "platform/user/DisplayModes.h"
#include "platform/user/InputState.h"
#include "platform/user/Screen.h"
#include "platform/user/Windows.h"

namespace quendrel {

namespace {

using runtime::Narrow;

constexpr int16_t kDownOnly = static_cast<int16_t>(0x8000);
constexpr uint32_t kRequestedModeFields = user::DM_BITSPERPEL | user::DM_PELSWIDTH | user::DM_PELSHEIGHT;
constexpr int kClassNameLength = 256;

// The tick count's difference as the wrapping 32-bit subtraction gives it.
int64_t ElapsedTicks(int32_t start, int32_t now)
{
    return static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(start));
}

// The task bar's notification area, 0 where the desktop has none.
user::HWND FindNotificationArea()
{
    const user::HWND taskBar = user::FindWindowA("Shell_TrayWnd", nullptr);
    if (taskBar == 0)
        return 0;
    char className[kClassNameLength];
    for (user::HWND child = user::GetWindow(taskBar, user::GW_CHILD); child != 0;
         child = user::GetWindow(child, user::GW_HWNDNEXT)) {
        className[0] = '\0';
        user::GetClassNameA(child, className, kClassNameLength);
        if (std::strstr(className, "TrayNotifyWnd") != nullptr)
            return child;
    }
    return 0;
}

// Where there is no notification area the window is only hidden or shown.
void AnimateCaption(QWidget& frm, bool towardsTray)
{
    const user::HWND window = user::HandleOfWindow(&frm);
    const user::HWND tray = FindNotificationArea();
    if (window == 0 || tray == 0)
        return;
    gdi::RECT windowRect;
    gdi::RECT trayRect;
    user::GetWindowRect(window, &windowRect);
    user::GetWindowRect(tray, &trayRect);
    if (towardsTray)
        user::DrawAnimatedRects(window, user::IDANI_CAPTION, &windowRect, &trayRect);
    else
        user::DrawAnimatedRects(window, user::IDANI_CAPTION, &trayRect, &windowRect);
}

} // namespace

clsBitmap::Long clsBitmap::GetTick()
{
    return kernel::GetTickCount();
}

void clsBitmap::Pause(Long lngTicks, bool blnSleep)
{
    if (blnSleep) {
        kernel::Sleep(lngTicks < 0 ? 0u : static_cast<uint32_t>(lngTicks));
        return;
    }
    // The elapsed time, not an end time, is compared: start + lngTicks would
    // overflow near the count's wrap, and a wrapped end time would never come.
    const Long start = kernel::GetTickCount();
    while (ElapsedTicks(start, kernel::GetTickCount()) < lngTicks)
        kernel::ProcessPendingEvents();
}

void clsBitmap::FlashWindow(Long hwnd, Integer intTimes, Long lngIntervalTicks, bool blnInvert)
{
    // A 16-bit counter: after the last turn at 32767 its step overflows.
    for (int32_t counter = 1; counter <= intTimes; counter = Narrow<Integer>(counter + 1)) {
        user::FlashWindow(hwnd, blnInvert);
        Pause(lngIntervalTicks, false);
    }
}

void clsBitmap::TitleToTray(QWidget& frm)
{
    AnimateCaption(frm, true);
    frm.hide();
}

void clsBitmap::TrayToTitle(QWidget& frm)
{
    AnimateCaption(frm, false);
    frm.setVisible(true);
    frm.show();
}

void clsBitmap::LockWindow(QWidget& FormName)
{
    user::LockWindowUpdate(user::HandleOfWindow(&FormName));
}

void clsBitmap::UnLockWindow()
{
    user::LockWindowUpdate(0);
}

bool clsBitmap::IsFormActive(QWidget& frmName)
{
    const user::HWND active = user::GetActiveWindow();
    return user::HandleOfWindow(&frmName) == active;
}

clsBitmap::Long clsBitmap::GetActivehWnd()
{
    return user::GetActiveWindow();
}

void clsBitmap::HideMouse()
{
    user::ShowCursor(false);
}

void clsBitmap::ShowMouse()
{
    user::ShowCursor(true);
}

clsBitmap::Integer clsBitmap::GetKeyCode(Long enmKeyState)
{
    Integer result = -1;
    for (Integer code = 0; code <= 255; ++code) {
        if (user::GetAsyncKeyState(code) == kDownOnly && enmKeyState == 1) {
            result = code;
            break;
        }
    }
    return result;
}

bool clsBitmap::MouseKeyPressed(Long udtKey)
{
    return user::GetAsyncKeyState(udtKey) == kDownOnly;
}

void clsBitmap::MousePosition(Integer& intX, Integer& intY)
{
    gdi::POINT point{0, 0};
    if (user::GetCursorPos(&point)) {
        intX = Narrow<Integer>(point.x);
        intY = Narrow<Integer>(point.y);
    }
}

void clsBitmap::GetScreenRes(Integer& intWidth, Integer& intHeight)
{
    const user::ScreenSize screen = user::PrimaryScreenSize();
    intWidth = runtime::CInt(static_cast<Single>(runtime::Divide(screen.widthTwips, screen.twipsPerPixelX)));
    intHeight = runtime::CInt(static_cast<Single>(runtime::Divide(screen.heightTwips, screen.twipsPerPixelY)));
}

void clsBitmap::SetDisplay(Integer intWidth, Integer intHeight)
{
    user::DEVMODEA mode;
    std::memset(&mode, 0, sizeof mode);
    mode.dmSize = sizeof mode;
    mode.dmDriverExtra = 0;
    user::EnumDisplaySettingsA(nullptr, 0, &mode);
    mode.dmFields = kRequestedModeFields;
    mode.dmBitsPerPel = 32;
    // Widened with their sign: a negative size asks for a huge mode, which fails the test.
    mode.dmPelsWidth = static_cast<uint32_t>(static_cast<int32_t>(intWidth));
    mode.dmPelsHeight = static_cast<uint32_t>(static_cast<int32_t>(intHeight));
    if (user::ChangeDisplaySettingsA(&mode, user::CDS_TEST) == user::DISP_CHANGE_SUCCESSFUL)
        user::ChangeDisplaySettingsA(&mode, user::CDS_FULLSCREEN);
    blnDisplayChanged_ = true;
}

void clsBitmap::ReturnOldDisplay()
{
    if (!blnDisplayChanged_)
        return;
    user::ChangeDisplaySettingsA(nullptr, 0);
    blnDisplayChanged_ = false;
}

} // namespace quendrel
