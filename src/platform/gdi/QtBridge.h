#pragma once

// Where the device-context layer meets Qt: pictures of its bitmaps as QImage
// (for windows to show and for QPainter to draw in), bitmaps made from
// QImage, and the platform's narrow text as QString. The layer's own headers
// name only its own types; code that works with Qt includes this one.

#include <QImage>
#include <QString>

#include "platform/gdi/Types.h"

namespace quendrel::gdi {

class Surface;

// A view (no copy) of the pixels of the bitmap selected into hdc, or of a
// bitmap handle, in QImage::Format_RGB32. A null image for an invalid handle.
// The view is valid while the bitmap lives and is not resized.
QImage SurfaceImage(HDC hdc);
QImage BitmapImage(HBITMAP bitmap);
// The same view of a surface, with a pending colour written out first.
QImage ImageOf(Surface& surface);
// A new 32-bit colour bitmap holding a copy of image.
HBITMAP CreateBitmapFromImage(const QImage& image);

// Narrow text of the platform's ANSI calls: Windows-1252. count -1 means
// zero-terminated.
QString FromAnsi(const char* text, int count);

} // namespace quendrel::gdi
