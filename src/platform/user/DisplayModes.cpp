#include "platform/user/DisplayModes.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

#include "platform/user/XRandRModes.h"

namespace quendrel::user {

namespace {

// The X server's modes where the program shows on one that has RandR.
std::unique_ptr<DisplayModes> SystemDisplayModes()
{
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (auto modes = OpenXRandRModes())
            return modes;
    }
    return std::make_unique<CurrentModeOnly>();
}

std::unique_ptr<DisplayModes>& Current()
{
    static std::unique_ptr<DisplayModes> modes = SystemDisplayModes();
    return modes;
}

struct Mode {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 32;
    uint32_t frequency = 60;
};

bool ScreenMode(Mode& mode)
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        return false;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return false;
    mode.width = static_cast<uint32_t>(screen->geometry().width());
    mode.height = static_cast<uint32_t>(screen->geometry().height());
    // A depth of 24 is stored in 32-bit pixels, which is what a mode names.
    mode.bitsPerPixel = screen->depth() >= 24 ? 32 : static_cast<uint32_t>(screen->depth());
    if (screen->refreshRate() > 0)
        mode.frequency = static_cast<uint32_t>(std::lround(screen->refreshRate()));
    return true;
}

} // namespace

bool CurrentModeOnly::EnumDisplaySettings(uint32_t modeNumber, DEVMODEA& mode)
{
    if (modeNumber != 0 && modeNumber != ENUM_CURRENT_SETTINGS && modeNumber != ENUM_REGISTRY_SETTINGS)
        return false;
    Mode current;
    if (!ScreenMode(current))
        return false;
    mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
    mode.dmBitsPerPel = current.bitsPerPixel;
    mode.dmPelsWidth = current.width;
    mode.dmPelsHeight = current.height;
    mode.dmDisplayFlags = 0;
    mode.dmDisplayFrequency = current.frequency;
    return true;
}

int32_t CurrentModeOnly::ChangeDisplaySettings(const DEVMODEA* mode, uint32_t /*flags*/)
{
    if (mode == nullptr)
        return DISP_CHANGE_SUCCESSFUL; // never changed, so already the stored mode
    Mode current;
    if (!ScreenMode(current))
        return DISP_CHANGE_FAILED;
    // Only the fields the record names are asked for.
    if ((mode->dmFields & DM_BITSPERPEL) != 0 && mode->dmBitsPerPel != current.bitsPerPixel)
        return DISP_CHANGE_BADMODE;
    if ((mode->dmFields & DM_PELSWIDTH) != 0 && mode->dmPelsWidth != current.width)
        return DISP_CHANGE_BADMODE;
    if ((mode->dmFields & DM_PELSHEIGHT) != 0 && mode->dmPelsHeight != current.height)
        return DISP_CHANGE_BADMODE;
    if ((mode->dmFields & DM_DISPLAYFREQUENCY) != 0 && mode->dmDisplayFrequency != current.frequency)
        return DISP_CHANGE_BADMODE;
    return DISP_CHANGE_SUCCESSFUL;
}

std::unique_ptr<DisplayModes> ReplaceDisplayModes(std::unique_ptr<DisplayModes> modes)
{
    std::swap(Current(), modes);
    return modes;
}

bool EnumDisplaySettingsA(const char* deviceName, uint32_t modeNumber, DEVMODEA* mode)
{
    if (deviceName != nullptr || mode == nullptr)
        return false;
    return Current()->EnumDisplaySettings(modeNumber, *mode);
}

int32_t ChangeDisplaySettingsA(DEVMODEA* mode, uint32_t flags)
{
    return Current()->ChangeDisplaySettings(mode, flags);
}

} // namespace quendrel::user
