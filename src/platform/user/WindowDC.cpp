#include "platform/user/WindowDC.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <set>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/QtBridge.h"
#include "platform/user/Window.h"
#include "platform/user/Windows.h"

namespace quendrel::user {

namespace {

// The window device contexts handed out and not yet released.
std::set<gdi::HDC>& Given()
{
    static std::set<gdi::HDC> given;
    return given;
}

QImage PictureOfWindow(QWidget& widget, const gdi::RECT& outer)
{
    const QSize size(outer.right - outer.left, outer.bottom - outer.top);
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (QScreen* screen = widget.screen())
            return screen->grabWindow(0, outer.left, outer.top, size.width(), size.height()).toImage();
    }
    QImage picture(size, QImage::Format_RGB32);
    const gdi::COLORREF border = gdi::GetSysColor(gdi::COLOR_ACTIVEBORDER);
    picture.fill(QColor(gdi::GetRValue(border), gdi::GetGValue(border), gdi::GetBValue(border)));
    QPainter painter(&picture);
    const QPoint client = widget.mapToGlobal(QPoint(0, 0));
    painter.drawPixmap(client.x() - outer.left, client.y() - outer.top, widget.grab());
    return picture;
}

} // namespace

gdi::HDC GetWindowDC(gdi::HWND hwnd)
{
    if (hwnd == 0 || hwnd == gdi::GetDesktopWindow())
        return gdi::GetWindowDC(hwnd);
    QWidget* widget = WindowFromHandle(hwnd);
    gdi::RECT outer;
    if (widget == nullptr || !GetWindowRect(hwnd, &outer))
        return 0;
    const QImage picture = PictureOfWindow(*widget, outer).convertToFormat(QImage::Format_RGB32);
    const gdi::HDC dc = gdi::CreateWindowSurfaceDC(picture.width(), picture.height());
    if (dc == 0)
        return 0;
    QImage surface = gdi::SurfaceImage(dc);
    for (int y = 0; y < picture.height(); ++y)
        std::copy_n(picture.constScanLine(y), picture.width() * 4, surface.scanLine(y));
    Given().insert(dc);
    return dc;
}

int ReleaseDC(gdi::HWND hwnd, gdi::HDC hdc)
{
    if (Given().erase(hdc) != 0)
        return gdi::DeleteDC(hdc) ? 1 : 0;
    return gdi::ReleaseDC(hwnd, hdc);
}

} // namespace quendrel::user
