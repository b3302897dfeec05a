// The desktop's background under X11: the root window's wallpaper pixmap
// where a wallpaper setter published one (_XROOTPMAP_ID), else the root
// window's own background (what xsetroot set), sampled through a one-pixel
// window that shows its parent's background. Without an X server (the
// offscreen platform) the desktop is the desktop system colour.

#include <QGuiApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <optional>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/HandleTable.h"

namespace quendrel::gdi {

namespace {

struct CloseDisplay {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
struct DestroyImage {
    void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, DestroyImage>;

// A pixel of a true-colour image as our word.
uint32_t WordOf(XImage& image, int x, int y)
{
    const unsigned long value = XGetPixel(&image, x, y);
    const auto channel = [value](unsigned long mask) -> uint32_t {
        if (mask == 0)
            return 0;
        int shift = 0;
        while (!((mask >> shift) & 1))
            ++shift;
        const unsigned long most = mask >> shift;
        return static_cast<uint32_t>(((value & mask) >> shift) * 255 / most);
    };
    return Pixel::kOpaque | channel(image.red_mask) << 16 | channel(image.green_mask) << 8 | channel(image.blue_mask);
}

// The wallpaper pixmap, tiled over the surface; false when there is none.
bool PaintWallpaper(Display* display, Window root, Surface& surface)
{
    const Atom property = XInternAtom(display, "_XROOTPMAP_ID", True);
    if (property == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, root, property, 0, 1, False, XA_PIXMAP, &type, &format, &count, &after, &data)
            != Success
        || data == nullptr)
        return false;
    const Pixmap pixmap = count == 1 && format == 32 ? *reinterpret_cast<Pixmap*>(data) : None;
    XFree(data);
    Window ignored;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (pixmap == None || !XGetGeometry(display, pixmap, &ignored, &x, &y, &width, &height, &border, &depth))
        return false;
    width = std::min<unsigned>(width, static_cast<unsigned>(surface.width()));
    height = std::min<unsigned>(height, static_cast<unsigned>(surface.height()));
    const ImagePtr image(XGetImage(display, pixmap, 0, 0, width, height, AllPlanes, ZPixmap));
    if (!image)
        return false;
    for (int row = 0; row < surface.height(); ++row) {
        uint32_t* out = surface.row(row);
        for (int column = 0; column < surface.width(); ++column)
            out[column] = WordOf(*image, column % static_cast<int>(width), row % static_cast<int>(height));
    }
    return true;
}

// The root window's background colour, read where no window covers it.
std::optional<uint32_t> RootBackground(Display* display, Window root)
{
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = ParentRelative;
    attributes.override_redirect = True;
    const Window probe = XCreateWindow(display, root, 0, 0, 1, 1, 0, CopyFromParent, InputOutput, CopyFromParent,
                                       CWBackPixmap | CWOverrideRedirect, &attributes);
    XMapRaised(display, probe);
    XClearWindow(display, probe);
    XSync(display, False);
    std::optional<uint32_t> word;
    if (const ImagePtr image{XGetImage(display, probe, 0, 0, 1, 1, AllPlanes, ZPixmap)})
        word = WordOf(*image, 0, 0);
    XDestroyWindow(display, probe);
    XSync(display, False);
    return word;
}

bool PaintFromXServer(Surface& surface)
{
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    const std::unique_ptr<Display, CloseDisplay> display(XOpenDisplay(nullptr));
    if (!display)
        return false;
    const Window root = DefaultRootWindow(display.get());
    if (PaintWallpaper(display.get(), root, surface))
        return true;
    const std::optional<uint32_t> background = RootBackground(display.get(), root);
    if (!background)
        return false;
    surface.fillWithWord(surface.representable(Pixel::FromWord(*background)).word());
    return true;
}

} // namespace

bool PaintDesktop(HDC hdc)
{
    DeviceContext* dc = Handles().dc(hdc);
    Surface* surface = dc ? dc->surface() : nullptr;
    if (!surface)
        return false;
    if (!PaintFromXServer(*surface))
        surface->fill(ToPixel(ColorRef::FromBgr(GetSysColor(COLOR_DESKTOP))));
    return true;
}

} // namespace quendrel::gdi
