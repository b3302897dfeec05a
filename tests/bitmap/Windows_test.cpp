// Pictures of the program's windows and bitmaps on their menu items.
#include <gtest/gtest.h>

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>

#include "BitmapTestSupport.h"
#include "platform/user/Window.h"

namespace quendrel {
namespace {

using namespace quendrel::testing;

TEST(Windows, SnapShotTakesTheWholeWindowAndItsPosition)
{
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(0, 0, 255));
    window.setPalette(palette);
    window.setGeometry(100, 50, 400, 300);
    window.show();
    user::WindowHandle handle(&window);

    clsBitmap surface = Filled(5, 5, kRed);
    surface.GetWindowSnapShot(0);
    EXPECT_EQ(surface.Width(), 5) << "window 0 does nothing";
    surface.GetWindowSnapShot(handle.value() + 2);
    EXPECT_EQ(surface.Width(), 5) << "an unknown window does nothing";

    surface.GetWindowSnapShot(handle.value());
    const QRect frame = window.frameGeometry();
    EXPECT_EQ(surface.Left(), frame.left());
    EXPECT_EQ(surface.Top(), frame.top());
    EXPECT_EQ(surface.Width(), frame.width());
    EXPECT_EQ(surface.Height(), frame.height());
    const QPoint inside = window.mapToGlobal(QPoint(200, 150)) - frame.topLeft();
    EXPECT_EQ(PixelAt(surface, inside.x(), inside.y()), kBlue) << "the window's own colour";
    EXPECT_EQ(surface.BackgroundColour(), gdi::GetSysColor(gdi::COLOR_BTNFACE));
}

TEST(Windows, SetBmpToMenuFindsTheItemByItsPositions)
{
    QMainWindow window;
    QMenu* file = window.menuBar()->addMenu("File");
    QAction* open = file->addAction("Open");
    QAction* save = file->addAction("Save");
    QAction* close = file->addAction("Close");
    QMenu* recent = file->addMenu("Recent");
    QMenu* older = recent->addMenu("Older");
    QAction* first = recent->addAction("first");
    QAction* deep = older->addAction("deep");
    user::WindowHandle handle(&window);

    clsBitmap surface = Filled(4, 4, kGreen);
    surface.SetBmpToMenu(handle.value(), 0, 2);
    ASSERT_FALSE(close->icon().isNull()) << "the third item of the first drop-down menu";
    EXPECT_EQ(close->icon().pixmap(4, 4).toImage().pixel(1, 1), 0xFF00FF00u);
    EXPECT_TRUE(open->icon().isNull());
    EXPECT_TRUE(save->icon().isNull());

    surface.SetBmpToMenu(handle.value(), 0, 1, 3);
    EXPECT_FALSE(first->icon().isNull()) << "into the submenu at position 3";
    surface.SetBmpToMenu(handle.value(), 0, 0, 3, 0);
    EXPECT_FALSE(deep->icon().isNull()) << "two levels down";

    // No menu at a position, no menu bar: nothing.
    surface.SetBmpToMenu(handle.value(), 5, 0);
    QWidget bare;
    user::WindowHandle bareHandle(&bare);
    surface.SetBmpToMenu(bareHandle.value(), 0, 0);
    EXPECT_EQ(PixelAt(surface, 0, 0), kGreen) << "the surface keeps its own bitmap";
}

} // namespace
} // namespace quendrel
