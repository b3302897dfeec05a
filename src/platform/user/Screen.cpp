#include "platform/user/Screen.h"

#include <QGuiApplication>
#include <QScreen>

namespace quendrel::user {

ScreenSize PrimaryScreenSize()
{
    ScreenSize size;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        return size;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return size;
    const double dpiX = screen->logicalDotsPerInchX();
    const double dpiY = screen->logicalDotsPerInchY();
    if (dpiX > 0)
        size.twipsPerPixelX = static_cast<runtime::Single>(1440.0 / dpiX);
    if (dpiY > 0)
        size.twipsPerPixelY = static_cast<runtime::Single>(1440.0 / dpiY);
    const QSize pixels = screen->geometry().size();
    size.widthTwips = static_cast<runtime::Single>(pixels.width() * static_cast<double>(size.twipsPerPixelX));
    size.heightTwips = static_cast<runtime::Single>(pixels.height() * static_cast<double>(size.twipsPerPixelY));
    return size;
}

} // namespace quendrel::user
