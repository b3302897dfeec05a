#pragma once

// Small surfaces and pixel probes shared by the clsBitmap tests.

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <vector>

#include "bitmap/clsBitmap.h"
#include "platform/gdi/Gdi.h"

namespace quendrel::testing {

inline constexpr int32_t kBlack = 0x000000;
inline constexpr int32_t kWhite = 0xFFFFFF;
inline constexpr int32_t kRed = 0x0000FF;
inline constexpr int32_t kGreen = 0x00FF00;
inline constexpr int32_t kBlue = 0xFF0000;
inline constexpr int32_t kYellow = 0x00FFFF;

inline int32_t Grey(int level) { return level | (level << 8) | (level << 16); }

// A surface of width x height filled with one colour (note: SetBitmap takes
// the height first).
inline clsBitmap Filled(int width, int height, int32_t colour)
{
    clsBitmap surface;
    surface.SetBitmap(static_cast<int16_t>(height), static_cast<int16_t>(width), colour);
    return surface;
}

inline int32_t PixelAt(const clsBitmap& surface, int x, int y) { return gdi::GetPixel(surface.hdc(), x, y); }

// Every pixel of the surface, row by row, to compare whole pictures.
inline std::vector<int32_t> Pixels(const clsBitmap& surface)
{
    std::vector<int32_t> pixels;
    for (int y = 0; y < surface.Height(); ++y)
        for (int x = 0; x < surface.Width(); ++x)
            pixels.push_back(PixelAt(surface, x, y));
    return pixels;
}

struct Bounds {
    int left = 0;
    int top = 0;
    int right = -1; // inclusive; right < left means no pixel differs
    int bottom = -1;
    bool empty() const { return right < left; }
};

inline std::ostream& operator<<(std::ostream& out, const Bounds& b)
{
    return out << "(" << b.left << "," << b.top << ")-(" << b.right << "," << b.bottom << ")";
}

// The smallest rectangle holding every pixel that is not the background.
inline Bounds InkBounds(const clsBitmap& surface, int32_t background)
{
    Bounds bounds{surface.Width(), surface.Height(), -1, -1};
    for (int y = 0; y < surface.Height(); ++y) {
        for (int x = 0; x < surface.Width(); ++x) {
            if (PixelAt(surface, x, y) == background)
                continue;
            bounds.left = std::min(bounds.left, x);
            bounds.top = std::min(bounds.top, y);
            bounds.right = std::max(bounds.right, x);
            bounds.bottom = std::max(bounds.bottom, y);
        }
    }
    if (bounds.right < 0)
        return Bounds{};
    return bounds;
}

// The objects selected into a device context, to check that an operation
// left its pen, brush and font as it found them.
struct Selection {
    gdi::HGDIOBJ pen;
    gdi::HGDIOBJ brush;
    gdi::HGDIOBJ font;
    gdi::HGDIOBJ bitmap;
    bool operator==(const Selection&) const = default;
};

inline Selection SelectionOf(gdi::HDC dc)
{
    return {gdi::GetCurrentObject(dc, gdi::OBJ_PEN), gdi::GetCurrentObject(dc, gdi::OBJ_BRUSH),
            gdi::GetCurrentObject(dc, gdi::OBJ_FONT), gdi::GetCurrentObject(dc, gdi::OBJ_BITMAP)};
}

} // namespace quendrel::testing
