// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/windows/DisplayCheck.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace quendrel {

namespace {

std::string Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

bool CanReachXDisplay()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    XCloseDisplay(display);
    return true;
}

} // namespace

std::optional<std::string> MissingDisplay()
{
    const std::string platform = Variable("QT_QPA_PLATFORM");
    const bool wantsX = platform.empty() || platform.find("xcb") != std::string::npos;
    const bool wantsWayland = platform.empty() || platform.find("wayland") != std::string::npos;
    if (!wantsX && !wantsWayland)
        return std::nullopt;
    const std::string x = Variable("DISPLAY");
    const std::string wayland = Variable("WAYLAND_DISPLAY");
    if (wantsWayland && !wayland.empty())
        return std::nullopt;
    if (wantsX && !x.empty()) {
        if (CanReachXDisplay())
            return std::nullopt;
        return "cannot reach the display " + x;
    }
    return "no display: DISPLAY and WAYLAND_DISPLAY are not set";
}

std::string MissingDisplayLine(const std::string& reason)
{
    return "quendrel: the window needs a graphical display (" + reason
           + "); quendrel-clean cleans workbooks from the command line.";
}

} // namespace quendrel
