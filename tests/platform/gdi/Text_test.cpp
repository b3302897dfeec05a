// Fonts and text: metrics of a known font, DrawTextA's alignment, lines,
// clipping and background, rotated text, and the narrow code page.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>

#include "TestSurface.h"
#include "platform/gdi/QtBridge.h"

namespace quendrel::gdi {
namespace {

using testing::Selected;
using testing::TestSurface;

constexpr COLORREF kInk = RGB(180, 0, 40);
constexpr COLORREF kPaper = RGB(255, 255, 255);
constexpr COLORREF kBack = RGB(0, 60, 0);

HFONT MakeFont(const char* face, int height, int escapement = 0, int weight = FW_NORMAL)
{
    LOGFONT record;
    record.lfHeight = height;
    record.lfEscapement = escapement;
    record.lfWeight = weight;
    std::strncpy(record.lfFaceName, face, LF_FACESIZE - 1);
    return CreateFontIndirectA(&record);
}

struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1; // inclusive
    bool empty() const { return right < 0; }
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
    bool operator==(const Box&) const = default;
};

void PrintTo(const Box& box, std::ostream* out)
{
    *out << "{" << box.left << ", " << box.top << ", " << box.right << ", " << box.bottom << "}";
}

Box InkBox(const TestSurface& surface, COLORREF ink = kInk)
{
    Box box;
    for (int y = 0; y < surface.height(); ++y)
        for (int x = 0; x < surface.width(); ++x)
            if (surface.at(x, y) == ink) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
    return box;
}

struct TextCanvas {
    TestSurface surface;
    TextCanvas(int width, int height, int fontHeight = -16, int escapement = 0)
        : surface(width, height), font(surface.dc(), MakeFont("Arial", fontHeight, escapement))
    {
        surface.fill(kPaper);
        SetTextColor(surface.dc(), kInk);
        SetBkMode(surface.dc(), TRANSPARENT);
    }
    HDC dc() const { return surface.dc(); }
    Selected font;
};

TEST(Text, ArialAtMinusSixteenHasAnEmOfSixteenPixels)
{
    TextCanvas canvas(1, 1);
    TEXTMETRIC metrics;
    ASSERT_TRUE(GetTextMetricsA(canvas.dc(), &metrics));
    EXPECT_EQ(metrics.tmHeight - metrics.tmInternalLeading, 16);
    EXPECT_EQ(metrics.tmAscent + metrics.tmDescent, metrics.tmHeight);
    EXPECT_GE(metrics.tmHeight, 17);
    EXPECT_LE(metrics.tmHeight, 19);
    EXPECT_EQ(metrics.tmWeight, FW_NORMAL);
}

TEST(Text, APositiveHeightAsksForTheCell)
{
    TextCanvas canvas(1, 1, 30);
    TEXTMETRIC metrics;
    ASSERT_TRUE(GetTextMetricsA(canvas.dc(), &metrics));
    EXPECT_NEAR(metrics.tmHeight, 30, 1);
    SIZE extent;
    ASSERT_TRUE(GetTextExtentPoint32A(canvas.dc(), "WWW", -1, &extent));
    EXPECT_EQ(extent.cy, metrics.tmHeight);
    SIZE one;
    GetTextExtentPoint32A(canvas.dc(), "WWW", 1, &one);
    EXPECT_NEAR(extent.cx, 3 * one.cx, 2);
}

TEST(Text, DrawTextAlignsEachLine)
{
    struct Case {
        uint32_t format;
        const char* name;
    };
    for (const Case c : {Case{DT_LEFT, "left"}, Case{DT_CENTER, "centre"}, Case{DT_RIGHT, "right"}}) {
        TextCanvas canvas(120, 30);
        RECT rect{10, 5, 110, 30};
        SIZE extent;
        GetTextExtentPoint32A(canvas.dc(), "Hello", -1, &extent);
        const int height = DrawTextA(canvas.dc(), "Hello", -1, &rect, c.format);
        EXPECT_EQ(height, extent.cy) << c.name;
        const Box ink = InkBox(canvas.surface);
        ASSERT_FALSE(ink.empty()) << c.name;
        const int expectedLeft = c.format == DT_LEFT ? 10 : c.format == DT_CENTER ? 10 + (100 - extent.cx) / 2 : 110 - extent.cx;
        EXPECT_NEAR(ink.left, expectedLeft, 2) << c.name;
        EXPECT_NEAR(ink.width(), extent.cx, 3) << c.name;
        EXPECT_GE(ink.top, 5) << c.name;
    }
}

TEST(Text, GlyphsAreExactlyTheTextColour)
{
    TextCanvas canvas(80, 20);
    RECT rect{0, 0, 80, 20};
    DrawTextA(canvas.dc(), "Quendrel", -1, &rect, DT_LEFT);
    int inked = 0;
    for (COLORREF pixel : canvas.surface.pixels()) {
        ASSERT_TRUE(pixel == kInk || pixel == kPaper) << std::hex << pixel;
        inked += pixel == kInk;
    }
    EXPECT_GT(inked, 20);
}

TEST(Text, CrLfStartsANewLineAndSingleLineCentresVertically)
{
    TextCanvas canvas(60, 60);
    TEXTMETRIC metrics;
    GetTextMetricsA(canvas.dc(), &metrics);
    RECT rect{0, 0, 60, 60};
    EXPECT_EQ(DrawTextA(canvas.dc(), "A\r\nB\r\nC", -1, &rect, DT_LEFT), 3 * metrics.tmHeight);
    const Box ink = InkBox(canvas.surface);
    EXPECT_GT(ink.height(), 2 * metrics.tmHeight);
    EXPECT_LT(ink.width(), metrics.tmMaxCharWidth + 2); // one letter a line

    TextCanvas centred(60, 60);
    RECT box{0, 0, 60, 60};
    const int offset = DrawTextA(centred.dc(), "A", -1, &box, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    EXPECT_EQ(offset, (60 - metrics.tmHeight) / 2 + metrics.tmHeight);
    const Box letter = InkBox(centred.surface);
    EXPECT_NEAR((letter.top + letter.bottom) / 2, 30, 4);

    // Without DT_SINGLELINE, DT_VCENTER does not move the text down.
    TextCanvas top(60, 60);
    RECT topBox{0, 0, 60, 60};
    DrawTextA(top.dc(), "A", -1, &topBox, DT_VCENTER | DT_CENTER);
    EXPECT_LT(InkBox(top.surface).top, metrics.tmHeight);
}

TEST(Text, DrawTextClipsToTheRectangleUnlessTold)
{
    for (bool noClip : {false, true}) {
        TextCanvas canvas(100, 30);
        RECT rect{0, 0, 20, 30};
        DrawTextA(canvas.dc(), "WWWWWWWW", -1, &rect, DT_LEFT | (noClip ? DT_NOCLIP : 0));
        const Box ink = InkBox(canvas.surface);
        if (noClip)
            EXPECT_GT(ink.right, 40);
        else
            EXPECT_LT(ink.right, 20);
    }
}

TEST(Text, CalcRectMeasuresWithoutDrawing)
{
    TextCanvas canvas(50, 50);
    SIZE extent;
    GetTextExtentPoint32A(canvas.dc(), "Longer", -1, &extent);
    RECT rect{3, 4, 5, 6};
    const int height = DrawTextA(canvas.dc(), "ab\r\nLonger", -1, &rect, DT_CALCRECT);
    EXPECT_EQ(height, 2 * extent.cy);
    EXPECT_EQ(rect.right, 3 + extent.cx);
    EXPECT_EQ(rect.bottom, 4 + 2 * extent.cy);
    EXPECT_TRUE(InkBox(canvas.surface).empty());
}

TEST(Text, OpaqueModeFillsTheTextBackground)
{
    for (int mode : {OPAQUE, TRANSPARENT}) {
        TextCanvas canvas(60, 30);
        SetBkMode(canvas.dc(), mode);
        SetBkColor(canvas.dc(), kBack);
        RECT rect{0, 0, 60, 30};
        DrawTextA(canvas.dc(), "ab", 2, &rect, DT_LEFT);
        SIZE extent;
        GetTextExtentPoint32A(canvas.dc(), "ab", 2, &extent);
        const Box back = InkBox(canvas.surface, kBack);
        if (mode == OPAQUE) {
            EXPECT_EQ(back.left, 0);
            EXPECT_EQ(back.top, 0);
            EXPECT_EQ(back.bottom, extent.cy - 1);
            EXPECT_LE(back.right, extent.cx - 1);
        } else {
            EXPECT_TRUE(back.empty());
        }
    }
}

TEST(Text, AnEscapementOfNinetyDegreesRunsUpwards)
{
    TextCanvas canvas(60, 100, -16, 900);
    RECT rect{10, 90, 60, 100};
    DrawTextA(canvas.dc(), "WWWW", -1, &rect, DT_LEFT | DT_NOCLIP);
    const Box ink = InkBox(canvas.surface);
    ASSERT_FALSE(ink.empty());
    EXPECT_GT(ink.height(), 2 * ink.width());
    EXPECT_LE(ink.bottom, 91);
    EXPECT_GE(ink.left, 10);
}

// Where the ink lands, to the pixel, in Arial at -16 (Liberation Sans through
// the fonts' aliases): TextOutA's point is the top-left of the text's cell and
// DrawTextA places each line in its rectangle.
TEST(Text, TheInkBoxOfEachDrawingIsExact)
{
    struct Case {
        const char* name;
        int width, height, escapement;
        std::function<void(HDC)> draw;
        Box ink;
    };
    const auto drawText = [](const char* text, RECT rect, uint32_t format) {
        return [=](HDC dc) mutable { DrawTextA(dc, text, -1, &rect, format); };
    };
    const Case cases[] = {
        {"TextOutA at 0, 0", 40, 24, 0, [](HDC dc) { TextOutA(dc, 0, 0, "Ix", 2); }, {1, 3, 10, 13}},
        {"TextOutA at 20, 15", 60, 40, 0, [](HDC dc) { TextOutA(dc, 20, 15, "Ix", 2); }, {21, 18, 30, 28}},
        {"TextOutA's count", 60, 40, 0, [](HDC dc) { TextOutA(dc, 20, 15, "Ix", 1); }, {21, 18, 21, 28}},
        {"left", 120, 30, 0, drawText("Hello", {10, 5, 110, 30}, DT_LEFT), {11, 7, 44, 18}},
        {"centre", 120, 30, 0, drawText("Hello", {10, 5, 110, 30}, DT_CENTER), {43, 7, 76, 18}},
        {"right", 120, 30, 0, drawText("Hello", {10, 5, 110, 30}, DT_RIGHT), {75, 7, 108, 18}},
        {"second line", 40, 50, 0, drawText("\r\nA", {3, 2, 40, 50}, DT_LEFT), {3, 22, 13, 32}},
        {"single line, centred both ways", 60, 60, 0, drawText("A", {0, 0, 60, 60}, DT_SINGLELINE | DT_VCENTER | DT_CENTER),
         {24, 24, 34, 34}},
        {"single line at the bottom", 60, 60, 0, drawText("A", {0, 0, 60, 60}, DT_SINGLELINE | DT_BOTTOM), {0, 46, 10, 56}},
        {"clipped to the rectangle", 60, 30, 0, drawText("WWWW", {0, 0, 20, 30}, DT_LEFT), {0, 3, 19, 13}},
        {"turned by 90 degrees", 40, 100, 900, drawText("WWWW", {10, 90, 40, 100}, DT_LEFT | DT_NOCLIP), {13, 30, 23, 89}},
    };
    for (const Case& c : cases) {
        TextCanvas canvas(c.width, c.height, -16, c.escapement);
        c.draw(canvas.dc());
        EXPECT_EQ(InkBox(canvas.surface), c.ink) << c.name;
    }
}

TEST(Text, AFreshDcDrawsInTheSystemFont)
{
    TestSurface surface(80, 30);
    surface.fill(kPaper);
    TEXTMETRIC metrics;
    ASSERT_TRUE(GetTextMetricsA(surface.dc(), &metrics));
    EXPECT_NEAR(metrics.tmHeight, 16, 1);
    EXPECT_EQ(metrics.tmWeight, FW_BOLD);
    RECT rect{0, 0, 80, 30};
    SetTextColor(surface.dc(), kInk);
    EXPECT_EQ(DrawTextA(surface.dc(), "Sys", -1, &rect, DT_LEFT), metrics.tmHeight);
    EXPECT_FALSE(InkBox(surface).empty());
}

TEST(Text, NarrowTextIsWindows1252)
{
    struct Case {
        const char* text;
        const char16_t* expected;
    };
    const Case cases[] = {
        {"abc", u"abc"}, {"\x80", u"\u20AC"}, {"\x93q\x94", u"\u201Cq\u201D"}, {"\xE9\xFF", u"\u00E9\u00FF"},
        {"\x81", u"\u0081"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FromAnsi(c.text, -1), QString::fromUtf16(c.expected)) << c.text;
    EXPECT_EQ(FromAnsi("abcdef", 3), QStringLiteral("abc"));
}

} // namespace
} // namespace quendrel::gdi
