#pragma once

// Qt's event loop as the system time source's event pump: included only by
// code that links Qt (the drawing layer, the test programs), so that the
// kernel library itself needs no window system.

#include <QCoreApplication>

namespace quendrel::kernel {

inline void ProcessQtEvents()
{
    if (QCoreApplication::instance() == nullptr)
        return;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace quendrel::kernel
