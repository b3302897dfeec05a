#pragma once

// Qt's event loop as the kernel clock's event pump. It lives with the windows,
// the one stand-in that links Qt, so that the kernel needs no window system;
// the windows set it, and so do the test programs.

#include <QCoreApplication>

namespace quendrel::user {

inline void ProcessQtEvents()
{
    if (QCoreApplication::instance() == nullptr)
        return;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace quendrel::user
