#pragma once

// A memory device context with its own bitmap, released at the end of a test.

#include <cstdint>
#include <random>
#include <vector>

#include "platform/gdi/Gdi.h"

namespace quendrel::gdi::testing {

// The reference for every raster operation, bit by bit: bit i of the index is
// the result for the inputs (P, S, D) that make up i.
inline COLORREF ReferenceRop(uint8_t index, COLORREF p, COLORREF s, COLORREF d)
{
    uint32_t result = 0;
    for (int bit = 0; bit < 24; ++bit) {
        const int row = (((p >> bit) & 1) << 2) | (((s >> bit) & 1) << 1) | ((d >> bit) & 1);
        result |= static_cast<uint32_t>((index >> row) & 1) << bit;
    }
    return static_cast<COLORREF>(result);
}


class TestSurface {
public:
    TestSurface(int width, int height, bool monochrome = false)
        : width_(width), height_(height), dc_(CreateCompatibleDC(0)),
          bitmap_(monochrome ? CreateBitmap(width, height, 1, 1, nullptr) : CreateCompatibleBitmap(0, width, height)),
          previous_(SelectObject(dc_, bitmap_))
    {
    }
    ~TestSurface()
    {
        SelectObject(dc_, previous_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    TestSurface(const TestSurface&) = delete;
    TestSurface& operator=(const TestSurface&) = delete;

    HDC dc() const { return dc_; }
    HBITMAP bitmap() const { return bitmap_; }
    int width() const { return width_; }
    int height() const { return height_; }

    void fill(COLORREF colour)
    {
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                SetPixel(dc_, x, y, colour);
    }
    void randomise(std::mt19937& random)
    {
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                SetPixel(dc_, x, y, static_cast<COLORREF>(random() & 0xFFFFFF));
    }
    COLORREF at(int x, int y) const { return GetPixel(dc_, x, y); }
    std::vector<COLORREF> pixels() const
    {
        std::vector<COLORREF> all;
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                all.push_back(at(x, y));
        return all;
    }
    // Rows of characters for readable expectations: '#' where the pixel is
    // `ink`, '.' elsewhere.
    std::vector<std::string> picture(COLORREF ink) const
    {
        std::vector<std::string> rows;
        for (int y = 0; y < height_; ++y) {
            std::string row;
            for (int x = 0; x < width_; ++x)
                row += at(x, y) == ink ? '#' : '.';
            rows.push_back(row);
        }
        return rows;
    }

private:
    int width_;
    int height_;
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ previous_;
};

// A brush or pen selected for the life of a scope, then deleted.
class Selected {
public:
    Selected(HDC dc, HGDIOBJ object) : dc_(dc), object_(object), previous_(SelectObject(dc, object)) {}
    ~Selected()
    {
        SelectObject(dc_, previous_);
        DeleteObject(object_);
    }
    Selected(const Selected&) = delete;
    Selected& operator=(const Selected&) = delete;

private:
    HDC dc_;
    HGDIOBJ object_;
    HGDIOBJ previous_;
};

} // namespace quendrel::gdi::testing
