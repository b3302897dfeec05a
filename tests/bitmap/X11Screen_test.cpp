// The screen and the desktop of a real X server (Xvfb): the root window's
// colour as xsetroot set it in a screenshot and as the desktop background,
// and a window's snapshot. The checks run in a child of this program on Qt's
// xcb platform; the parent starts the server and the child.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPalette>
#include <QWidget>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "BitmapTestSupport.h"
#include "support/PrivateXServer.h"
#include "platform/user/Window.h"

extern char** environ;

#if defined(__SANITIZE_ADDRESS__)
// On the xcb platform the system's D-Bus and X libraries keep caches until
// the process ends, as scripts/lsan.supp lists for the other programs.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus\nleak:libxcb\nleak:libX11\nleak:libQt6XcbQpa\nleak:libQt6DBus\nleak:libglib\n"
           "leak:libfontconfig\nleak:libfreetype\nleak:libQt6Core\nleak:libQt6Gui\nleak:libQt6Widgets\n";
}
#endif

namespace quendrel {
namespace {

using namespace quendrel::testing;

constexpr int32_t kRoot = 0x563412; // xsetroot -solid '#123456'

bool Have(const char* program)
{
    return std::system((std::string("command -v ") + program + " > /dev/null 2>&1").c_str()) == 0;
}

TEST(X11Screen, ARealRootWindowAndAWindowOnIt)
{
    if (!Have("Xvfb") || !Have("xsetroot"))
        GTEST_SKIP() << "Xvfb or xsetroot is not installed";
    // The server never resets: the root keeps the colour xsetroot gives it after xsetroot leaves.
    const PrivateXServer server({"-screen", "0", "320x240x24"});
    if (server.display().empty())
        GTEST_SKIP() << "Xvfb could not be started";
    const std::string& display = server.display();
    const std::string env = "DISPLAY=" + display + " QT_QPA_PLATFORM=xcb QUENDREL_X11_CHILD=1 ";
    const bool rootSet = std::system(("DISPLAY=" + display + " xsetroot -solid '#123456'").c_str()) == 0;
    const int child = std::system(
        (env + "/proc/" + std::to_string(getpid()) + "/exe --gtest_filter='X11ScreenChild.*' > /dev/null 2>&1").c_str());
    ASSERT_TRUE(rootSet);
    EXPECT_EQ(child, 0) << "run the child by hand to see its failures: " << env
                        << "quendrel_bitmap_tests --gtest_filter='X11ScreenChild.*'";
}

// Waits, handling events, until the window shows in a screenshot.
bool ShownOnScreen(int x, int y, int32_t colour)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000) {
        QGuiApplication::processEvents();
        clsBitmap probe = Filled(1, 1, kBlack);
        probe.GetScreenShot(static_cast<int16_t>(x), static_cast<int16_t>(y));
        if (PixelAt(probe, 0, 0) == colour)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(X11ScreenChild, Checks)
{
    if (!std::getenv("QUENDREL_X11_CHILD"))
        GTEST_SKIP() << "runs in the child that X11Screen starts";
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");

    clsBitmap shot = Filled(20, 10, kBlack);
    shot.GetScreenShot(100, 100);
    EXPECT_EQ(PixelAt(shot, 0, 0), kRoot);
    EXPECT_EQ(PixelAt(shot, 19, 9), kRoot);

    QWidget window;
    window.setWindowFlag(Qt::FramelessWindowHint);
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(0, 0, 255));
    window.setPalette(palette);
    window.setGeometry(50, 40, 100, 80);
    window.show();
    user::WindowHandle handle(&window);
    ASSERT_TRUE(ShownOnScreen(60, 50, kBlue));

    clsBitmap snapshot;
    snapshot.GetWindowSnapShot(handle.value());
    EXPECT_EQ(snapshot.Width(), window.frameGeometry().width());
    EXPECT_EQ(PixelAt(snapshot, 10, 10), kBlue);

    // The desktop's background has no windows on it.
    clsBitmap desktop = Filled(10, 10, kBlack);
    desktop.GetWallpaper(60, 50);
    EXPECT_EQ(PixelAt(desktop, 5, 5), kRoot);
}

} // namespace
} // namespace quendrel
