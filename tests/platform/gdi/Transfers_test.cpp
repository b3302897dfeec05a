// Block transfers on tiny surfaces: clipping, monochrome and colour, the
// stretch modes, mirroring and alpha blending, pixel by pixel.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "TestSurface.h"

namespace quendrel::gdi {
namespace {

using testing::Selected;
using testing::TestSurface;

// Runs each transfer on fresh or repainted memory bitmaps and compares the result with colours
// worked out in the test itself. Most sources carry their coordinates or random colours, so a
// pixel taken from the wrong place shows. Destinations are often filled with blue first:
// coordinate colours have no blue, so an untouched pixel cannot pass for a copied one.
// Expectations usually run backwards, from a destination pixel to the source pixel it should hold.
// Stretch modes and colour adjustments belong to the destination's device context and must be set
// before the transfer.
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);

// A source whose pixel (x, y) is RGB(x, y, 0): every pixel names its origin.
void PaintCoordinates(TestSurface& surface)
{
    for (int y = 0; y < surface.height(); ++y)
        for (int x = 0; x < surface.width(); ++x)
            SetPixel(surface.dc(), x, y, RGB(x, y, 0));
}

TEST(Transfers, BitBltClipsToBothBitmaps)
{
    struct Case {
        const char* name;
        int x, y, width, height, sourceX, sourceY;
    };
    // Clipping must not shift what remains. With x = -3 and width 5, destination columns 0 and 1
    // take source columns 3 and 4; with sourceY = -2, rows 0 and 1 stay blue and row 2 takes
    // source row 0. When nothing is left to copy, the call still succeeds.
    const Case cases[] = {
        {"inside", 2, 3, 4, 4, 1, 1},          {"past the right", 8, 0, 5, 2, 0, 0},
        {"before the left", -3, 0, 5, 2, 0, 0}, {"source before the top", 0, 0, 3, 3, 0, -2},
        {"source past the bottom", 0, 0, 3, 3, 0, 4}, {"nothing left", 0, 0, 3, 3, 20, 0},
    };
    for (const Case& c : cases) {
        TestSurface source(6, 6), dest(10, 10);
        PaintCoordinates(source);
        dest.fill(kBlue);
        ASSERT_TRUE(BitBlt(dest.dc(), c.x, c.y, c.width, c.height, source.dc(), c.sourceX, c.sourceY, SRCCOPY));
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) {
                const int sx = x - c.x + c.sourceX, sy = y - c.y + c.sourceY;
                const bool copied = x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height && sx >= 0
                    && sx < 6 && sy >= 0 && sy < 6;
                ASSERT_EQ(dest.at(x, y), copied ? RGB(sx, sy, 0) : kBlue) << c.name << " " << x << "," << y;
            }
    }
}

// Copies past the size at which helper threads share the work, of sizes that
// do not split evenly, compared pixel by pixel.
TEST(Transfers, ScreenSizedCopiesTakeTheParallelPathAlike)
{
    struct Case {
        int width, height, x, y, sourceX, sourceY, w, h;
    };
    // Each copy covers more than 2^20 pixels. The offsets keep every block inside both bitmaps,
    // for example 5 + 1195 = 1200, so the expectation below needs no test of the source bounds.
    const Case cases[] = {
        {1200, 1000, 0, 0, 0, 0, 1200, 1000}, {1200, 1000, 5, 3, 1, 2, 1195, 997},
        {1025, 1025, 0, 0, 0, 0, 1025, 1025}, {1031, 1021, 0, 0, 0, 0, 1031, 1021},
        {1031, 1021, 0, 1, 0, 0, 1031, 1020},
    };
    for (const Case& c : cases) {
        TestSurface source(c.width, c.height), dest(c.width, c.height);
        PaintCoordinates(source); // RGB(x & 255, y & 255, 0)
        // Coordinate colours repeat every 256 pixels, so the last pixel gets its own colour to
        // expose a shift by a multiple of 256. The second and last cases stop short of it and must
        // not show it.
        SetPixel(source.dc(), c.width - 1, c.height - 1, kRed);
        dest.fill(kBlue);
        ASSERT_TRUE(BitBlt(dest.dc(), c.x, c.y, c.w, c.h, source.dc(), c.sourceX, c.sourceY, SRCCOPY));
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const int sx = x - c.x + c.sourceX, sy = y - c.y + c.sourceY;
                const bool copied = x >= c.x && y >= c.y && x < c.x + c.w && y < c.y + c.h;
                const COLORREF expected = !copied ? kBlue
                    : sx == c.width - 1 && sy == c.height - 1 ? kRed
                                                              : RGB(sx & 0xFF, sy & 0xFF, 0);
                ASSERT_EQ(dest.at(x, y), expected) << c.width << "x" << c.height << " at " << x << "," << y;
            }
    }
}

TEST(Transfers, OverlappingCopiesWithinOneBitmapReadTheOldPixels)
{
    TestSurface surface(10, 10);
    PaintCoordinates(surface);
    // The block moves right and down over itself. A plain forward loop would read pixels it had
    // already replaced, so (9, 9) would not hold the old (7, 8).
    ASSERT_TRUE(BitBlt(surface.dc(), 2, 1, 8, 9, surface.dc(), 0, 0, SRCCOPY));
    EXPECT_EQ(surface.at(9, 9), RGB(7, 8, 0));
    EXPECT_EQ(surface.at(2, 1), RGB(0, 0, 0));
    ASSERT_TRUE(BitBlt(surface.dc(), 0, 0, 8, 8, surface.dc(), 2, 2, NOTSRCCOPY));
    // After the first copy (2, 2) holds the old (0, 1), and this copy inverts that. The mask drops
    // the top byte, which ~ sets but a pixel's colour does not have.
    EXPECT_EQ(surface.at(0, 0), static_cast<COLORREF>(~RGB(0, 1, 0) & 0xFFFFFF));
}

TEST(Transfers, MonochromeAndColourConvertAsThePlatform)
{
    // Monochrome onto colour: black takes the destination's text colour,
    // white its background colour.
    TestSurface mono(2, 1, true), colour(2, 1);
    SetPixel(mono.dc(), 0, 0, kBlack);
    SetPixel(mono.dc(), 1, 0, kWhite);
    // Both colours are set on the destination's context, since that is the one consulted when the
    // source is monochrome.
    SetTextColor(colour.dc(), kRed);
    SetBkColor(colour.dc(), kBlue);
    ASSERT_TRUE(BitBlt(colour.dc(), 0, 0, 2, 1, mono.dc(), 0, 0, SRCCOPY));
    EXPECT_EQ(colour.at(0, 0), kRed);
    EXPECT_EQ(colour.at(1, 0), kBlue);

    // Colour onto monochrome: the source's background colour becomes white,
    // everything else black, however light.
    TestSurface source(3, 1), target(3, 1, true);
    SetPixel(source.dc(), 0, 0, RGB(10, 20, 30));
    SetPixel(source.dc(), 1, 0, kWhite);
    SetPixel(source.dc(), 2, 0, kBlack);
    // In this direction the source's context supplies the colour. White at (1, 0) therefore turns
    // black, because it is not the background colour.
    SetBkColor(source.dc(), RGB(10, 20, 30));
    ASSERT_TRUE(BitBlt(target.dc(), 0, 0, 3, 1, source.dc(), 0, 0, SRCCOPY));
    EXPECT_EQ(target.at(0, 0), kWhite);
    EXPECT_EQ(target.at(1, 0), kBlack);
    EXPECT_EQ(target.at(2, 0), kBlack);
}

TEST(Transfers, TheMaskIdiomOfMergeAndAnd)
{
    // (mask OR fore) AND (NOT mask OR back): fore where the mask is black,
    // back where it is white.
    TestSurface fore(2, 1), back(2, 1), mask(2, 1), a(2, 1), b(2, 1);
    fore.fill(kRed);
    back.fill(kBlue);
    SetPixel(mask.dc(), 0, 0, kBlack);
    SetPixel(mask.dc(), 1, 0, kWhite);
    BitBlt(a.dc(), 0, 0, 2, 1, fore.dc(), 0, 0, SRCCOPY);
    // MERGEPAINT stores NOT source OR destination. b must start out black for this to leave the
    // inverted mask in it: white, black.
    StretchBlt(b.dc(), 0, 0, 2, 1, mask.dc(), 0, 0, 2, 1, MERGEPAINT);
    // Inverting b gives the mask back, so a becomes mask OR fore: red, white.
    BitBlt(a.dc(), 0, 0, 2, 1, b.dc(), 0, 0, MERGEPAINT);
    BitBlt(b.dc(), 0, 0, 2, 1, back.dc(), 0, 0, SRCCOPY);
    // b is now NOT mask OR back: white, blue. The AND that follows keeps red from a and blue from
    // b.
    StretchBlt(b.dc(), 0, 0, 2, 1, mask.dc(), 0, 0, 2, 1, MERGEPAINT);
    BitBlt(a.dc(), 0, 0, 2, 1, b.dc(), 0, 0, SRCAND);
    EXPECT_EQ(a.at(0, 0), kRed);
    EXPECT_EQ(a.at(1, 0), kBlue);
}

// A 4 x 1 source shrunk to 2 x 1 in each mode, and a 2 x 2 source grown to 4 x 4.
TEST(Transfers, StretchModesCombineWhatTheyDrop)
{
    const COLORREF grey = RGB(100, 100, 100), light = RGB(200, 60, 20);
    struct Case {
        int mode;
        COLORREF left, right;
    };
    // Each destination pixel stands for two source pixels. The first two modes AND or OR them, so
    // grey and light give (64, 36, 4) or (236, 124, 116). COLORONCOLOR keeps the second of each
    // pair, and HALFTONE averages them, rounding 127.5 up to 128.
    const Case cases[] = {
        {BLACKONWHITE, grey & light, kBlack & kWhite},
        {WHITEONBLACK, grey | light, kWhite},
        {COLORONCOLOR, light, kWhite},
        {HALFTONE, RGB(150, 80, 60), RGB(128, 128, 128)},
    };
    for (const Case& c : cases) {
        TestSurface source(4, 1), dest(2, 1);
        SetPixel(source.dc(), 0, 0, grey);
        SetPixel(source.dc(), 1, 0, light);
        SetPixel(source.dc(), 2, 0, kBlack);
        SetPixel(source.dc(), 3, 0, kWhite);
        SetStretchBltMode(dest.dc(), c.mode);
        ASSERT_TRUE(StretchBlt(dest.dc(), 0, 0, 2, 1, source.dc(), 0, 0, 4, 1, SRCCOPY));
        EXPECT_EQ(dest.at(0, 0), c.left) << "mode " << c.mode;
        EXPECT_EQ(dest.at(1, 0), c.right) << "mode " << c.mode;
    }
}

TEST(Transfers, StretchingUpRepeatsPixels)
{
    // Growing leaves nothing to combine, so in these modes each source pixel becomes a plain 2 x 2
    // block; HALFTONE does not blend neighbours either.
    for (int mode : {BLACKONWHITE, COLORONCOLOR, HALFTONE}) {
        TestSurface source(2, 2), dest(4, 4);
        PaintCoordinates(source);
        SetStretchBltMode(dest.dc(), mode);
        ASSERT_TRUE(StretchBlt(dest.dc(), 0, 0, 4, 4, source.dc(), 0, 0, 2, 2, SRCCOPY));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                ASSERT_EQ(dest.at(x, y), RGB(x / 2, y / 2, 0)) << mode;
    }
}

TEST(Transfers, NegativeExtentsMirror)
{
    struct Case {
        const char* name;
        int x, y, width, height, sourceX, sourceY, sourceWidth, sourceHeight;
        bool mirrorX, mirrorY;
    };
    // A negative extent runs back from its start, which is exclusive: x = 3 with width -3 covers
    // columns 2, 1 and 0. One negative sign on an axis mirrors it, so column 0 takes source column
    // 2; a negative sign on both source and destination cancels out.
    const Case cases[] = {
        {"destination width", 3, 0, -3, 2, 0, 0, 3, 2, true, false},
        {"destination height", 0, 2, 3, -2, 0, 0, 3, 2, false, true},
        {"source width", 0, 0, 3, 2, 3, 0, -3, 2, true, false},
        {"both widths", 3, 0, -3, 2, 3, 0, -3, 2, false, false},
        {"both axes", 3, 2, -3, -2, 0, 0, 3, 2, true, true},
    };
    for (const Case& c : cases) {
        TestSurface source(3, 2), dest(3, 2);
        PaintCoordinates(source);
        ASSERT_TRUE(StretchBlt(dest.dc(), c.x, c.y, c.width, c.height, source.dc(), c.sourceX, c.sourceY,
                               c.sourceWidth, c.sourceHeight, SRCCOPY));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                ASSERT_EQ(dest.at(x, y), RGB(c.mirrorX ? 2 - x : x, c.mirrorY ? 1 - y : y, 0))
                    << c.name << " " << x << "," << y;
    }
}

TEST(Transfers, StretchBltClipsTheSourceToo)
{
    TestSurface source(2, 2), dest(4, 4);
    PaintCoordinates(source);
    dest.fill(kBlue);
    SetStretchBltMode(dest.dc(), COLORONCOLOR);
    // 4 source columns asked from a bitmap of 2: the right half stays.
    ASSERT_TRUE(StretchBlt(dest.dc(), 0, 0, 4, 2, source.dc(), 0, 0, 4, 1, SRCCOPY));
    EXPECT_EQ(dest.at(0, 0), RGB(0, 0, 0));
    // One source row is stretched over destination rows 0 and 1, so row 1 still shows source row
    // 0.
    EXPECT_EQ(dest.at(1, 1), RGB(1, 0, 0));
    EXPECT_EQ(dest.at(2, 0), kBlue);
    EXPECT_EQ(dest.at(3, 1), kBlue);
    EXPECT_EQ(dest.at(0, 2), kBlue);
}

TEST(Transfers, HalftoneAppliesTheColourAdjustment)
{
    TestSurface source(2, 1), dest(1, 1);
    SetPixel(source.dc(), 0, 0, RGB(100, 100, 100));
    SetPixel(source.dc(), 1, 0, RGB(100, 100, 100));
    SetStretchBltMode(dest.dc(), HALFTONE);
    struct Case {
        COLORADJUSTMENT adjustment;
        COLORREF expected;
    };
    COLORADJUSTMENT neutral;
    neutral.caIlluminantIndex = ILLUMINANT_D65;
    COLORADJUSTMENT negative = neutral, brighter = neutral, gamma = neutral;
    negative.caFlags = CA_NEGATIVE;
    brighter.caBrightness = 20;
    gamma.caRedGamma = 20000;
    // Both source pixels are equal, so averaging leaves 100 and only the adjustment can change it.
    // The negative is 255 - 100 = 155, and a brightness of 20 out of 100 adds a fifth of 255,
    // which is 51. A gamma of 20000 means an exponent of 10000 / 20000.
    const Case cases[] = {
        {neutral, RGB(100, 100, 100)},
        {negative, RGB(155, 155, 155)},
        {brighter, RGB(151, 151, 151)},
        {gamma, RGB(160, 100, 100)}, // (100/255)^(1/2) * 255
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(SetColorAdjustment(dest.dc(), &c.adjustment));
        ASSERT_TRUE(StretchBlt(dest.dc(), 0, 0, 1, 1, source.dc(), 0, 0, 2, 1, SRCCOPY));
        EXPECT_EQ(dest.at(0, 0), c.expected);
    }
}

TEST(Transfers, AlphaBlendRoundsEachChannelToTheNearest)
{
    struct Case {
        uint8_t alpha;
        COLORREF source, dest, expected;
    };
    // The last case tells rounding from truncation in all three channels: 155.88, 82.69 and 67.65
    // must become 156, 83 and 68. Alpha 0 and 255 must give back the destination and the source
    // exactly.
    const Case cases[] = {
        {0, kRed, kBlue, kBlue},
        {255, kRed, kBlue, kRed},
        {128, kRed, kBlue, RGB(128, 0, 127)},        // 255*128/255 = 128; 255*127/255 = 127
        {127, RGB(255, 0, 0), kBlack, RGB(127, 0, 0)},
        {100, RGB(10, 200, 33), RGB(250, 7, 90), RGB(156, 83, 68)}, // 10*100/255+250*155/255 = 155.88
    };
    for (const Case& c : cases) {
        TestSurface source(2, 2), dest(2, 2);
        source.fill(c.source);
        dest.fill(c.dest);
        ASSERT_TRUE(AlphaBlend(dest.dc(), 0, 0, 2, 2, source.dc(), 0, 0, 2, 2, BLENDFUNCTION{AC_SRC_OVER, 0, c.alpha, 0}));
        EXPECT_EQ(dest.at(1, 1), c.expected) << int(c.alpha);
    }
}

TEST(Transfers, AlphaBlendMatchesTheExactFormulaOnRandomPixels)
{
    std::mt19937 random(17);
    TestSurface source(16, 16), dest(16, 16), before(16, 16);
    for (int alpha : {1, 77, 127, 128, 200, 254}) {
        source.randomise(random);
        dest.randomise(random);
        // The blend overwrites dest, so its old pixels are kept here for the formula.
        BitBlt(before.dc(), 0, 0, 16, 16, dest.dc(), 0, 0, SRCCOPY);
        ASSERT_TRUE(AlphaBlend(dest.dc(), 0, 0, 16, 16, source.dc(), 0, 0, 16, 16,
                               BLENDFUNCTION{AC_SRC_OVER, 0, static_cast<uint8_t>(alpha), 0}));
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const COLORREF s = source.at(x, y), d = before.at(x, y), out = dest.at(x, y);
                for (int shift : {0, 8, 16}) {
                    // No sum can fall halfway between two results, because 255 is odd, so rounding
                    // to the nearest has a single answer.
                    const int exact = static_cast<int>(
                        std::lround((((s >> shift) & 0xFF) * alpha + ((d >> shift) & 0xFF) * (255 - alpha)) / 255.0));
                    ASSERT_EQ((out >> shift) & 0xFF, exact) << alpha;
                }
            }
    }
}

TEST(Transfers, AlphaBlendRefusesASourceOutsideItsBitmap)
{
    TestSurface source(2, 2), dest(2, 2);
    // Source columns 1 and 2 are asked from a bitmap of two columns, which is refused rather than
    // clipped as StretchBlt does. A negative width is refused too, but a destination block that
    // hangs over the edge is merely clipped.
    EXPECT_FALSE(AlphaBlend(dest.dc(), 0, 0, 2, 2, source.dc(), 1, 0, 2, 2, BLENDFUNCTION{0, 0, 128, 0}));
    EXPECT_FALSE(AlphaBlend(dest.dc(), 0, 0, -2, 2, source.dc(), 0, 0, 2, 2, BLENDFUNCTION{0, 0, 128, 0}));
    EXPECT_TRUE(AlphaBlend(dest.dc(), 1, 1, 2, 2, source.dc(), 0, 0, 2, 2, BLENDFUNCTION{0, 0, 128, 0}));
}

TEST(Transfers, PatBltPaintsTheBrushAndHollowPaintsNothing)
{
    TestSurface dest(4, 4);
    dest.fill(kBlue);
    {
        // The inner scope puts the old brush back and deletes this one before the hollow brush is
        // selected.
        Selected brush(dest.dc(), CreateSolidBrush(kRed));
        ASSERT_TRUE(PatBlt(dest.dc(), 1, 1, 2, -1, PATCOPY)); // negative height runs upwards
        EXPECT_EQ(dest.at(1, 0), kRed);
        EXPECT_EQ(dest.at(2, 0), kRed);
        EXPECT_EQ(dest.at(1, 1), kBlue);
    }
    const LOGBRUSH hollow{BS_HOLLOW, kRed, 0};
    // Declared after dest, so the brush is deselected and deleted before the context goes.
    Selected brush(dest.dc(), CreateBrushIndirect(&hollow));
    ASSERT_TRUE(PatBlt(dest.dc(), 0, 0, 4, 4, PATCOPY));
    EXPECT_EQ(dest.at(3, 3), kBlue);
}

} // namespace
} // namespace quendrel::gdi

namespace quendrel::gdi {
namespace {

// PlgBlt's quarter turns and mirrors against the mapping of pixel centres,
// pixel by pixel, with the parallelogram partly off the destination and the
// source block partly off its bitmap.
TEST(Transfers, PlgBltTurnsAndMirrorsMapPixelCentres)
{
    struct Case {
        const char* name;
        // Where the source block's top left, top right and bottom left corners land; the fourth
        // corner follows from these.
        POINT p0, p1, p2; // for a 4 x 3 source block
        // destination pixel -> source offset (u, v), or false outside
        bool (*source)(int x, int y, int& u, int& v);
    };
    // Corners are pixel edges, not pixels. Clockwise, the top left corner lands on x = 5, so the
    // first column drawn is 4: pixel (4, 1) has u = 0 and v = 0 and takes source pixel (3, 1).
    const Case cases[] = {
        {"clockwise", {5, 1}, {5, 5}, {2, 1},
         [](int x, int y, int& u, int& v) { u = y - 1; v = 4 - x; return x >= 2 && x < 5 && y >= 1 && y < 5; }},
        {"anticlockwise", {1, 5}, {1, 1}, {4, 5},
         [](int x, int y, int& u, int& v) { u = 4 - y; v = x - 1; return x >= 1 && x < 4 && y >= 1 && y < 5; }},
        {"mirrored", {-1, 2}, {-5, 2}, {-1, 5},
         [](int x, int y, int& u, int& v) { u = -2 - x; v = y - 2; return x >= -5 && x < -1 && y >= 2 && y < 5; }},
        {"upside down", {6, 9}, {10, 9}, {6, 6},
         [](int x, int y, int& u, int& v) { u = x - 6; v = 8 - y; return x >= 6 && x < 10 && y >= 6 && y < 9; }},
    };
    for (const Case& c : cases) {
        TestSurface source(6, 6), dest(8, 8);
        PaintCoordinates(source);
        dest.fill(kBlue);
        const POINT points[3] = {c.p0, c.p1, c.p2};
        ASSERT_TRUE(PlgBlt(dest.dc(), points, source.dc(), 3, 1, 4, 3, 0, 0, 0)) << c.name;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                int u = 0, v = 0;
                // The call must come first, since it fills in u and v for the bounds test.
                const bool inside = c.source(x, y, u, v) && 3 + u < 6; // source columns 6 and 7 do not exist
                ASSERT_EQ(dest.at(x, y), inside ? RGB(3 + u, 1 + v, 0) : kBlue) << c.name << " " << x << "," << y;
            }
    }
    TestSurface source(4, 4), dest(4, 4);
    const POINT points[3] = {{0, 0}, {4, 0}, {0, 4}};
    // A mask bitmap makes the call fail instead of being ignored.
    EXPECT_FALSE(PlgBlt(dest.dc(), points, source.dc(), 0, 0, 4, 4, source.bitmap(), 0, 0)) << "masks";
}

TEST(Transfers, PlgBltScalesAndShearsByNearestPixel)
{
    TestSurface source(2, 2), dest(4, 4);
    PaintCoordinates(source);
    dest.fill(kBlue);
    const POINT twice[3] = {{0, 0}, {4, 0}, {0, 4}};
    ASSERT_TRUE(PlgBlt(dest.dc(), twice, source.dc(), 0, 0, 2, 2, 0, 0, 0));
    // Pixel centres decide: column 2 has its centre at 2.5, which halves to 1.25 and so takes
    // source column 1.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            ASSERT_EQ(dest.at(x, y), RGB(x / 2, y / 2, 0)) << x << "," << y;
}

// Mirrors at unit scale take the direct loops; within one bitmap they read
// the old picture.
TEST(Transfers, UnitMirrorsWithinOneBitmapReadTheOldPixels)
{
    TestSurface surface(5, 3);
    PaintCoordinates(surface);
    // Column 1 takes column 3 and column 3 takes column 1. Copied in place from left to right,
    // column 3 would get its own old pixel back from column 1.
    ASSERT_TRUE(StretchBlt(surface.dc(), 5, 0, -5, 3, surface.dc(), 0, 0, 5, 3, SRCCOPY));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            ASSERT_EQ(surface.at(x, y), RGB(4 - x, y, 0)) << x << "," << y;
}

} // namespace
} // namespace quendrel::gdi

namespace quendrel::gdi {
namespace {

// The four ways the axes can swap, over blocks of odd sizes that the 4 x 4
// transposes cover only in part, against each pixel's own mapping.
TEST(Transfers, PlgBltSwapsAxesInEveryDirection)
{
    // Divided by 4, the sides leave 1 and 2 over, so strips remain at both edges of the block. The
    // bitmaps are larger than the block, and the blue border would show a write outside it.
    constexpr int w = 37, h = 22; // the source block
    TestSurface source(w + 3, h + 2), dest(h + 5, w + 4);
    std::mt19937 random(7);
    source.randomise(random);
    struct Case {
        const char* name;
        POINT p0, p1, p2;
        bool uBackward, vBackward; // u runs down the destination, v across
    };
    // All four cases cover the same rectangle, x from 2 to 23 and y from 1 to 37; only the corner
    // where the source's top left lands differs.
    const Case cases[] = {
        {"transpose", {2, 1}, {2, 1 + w}, {2 + h, 1}, false, false},
        {"clockwise", {2 + h, 1}, {2 + h, 1 + w}, {2, 1}, false, true},
        {"anticlockwise", {2, 1 + w}, {2, 1}, {2 + h, 1 + w}, true, false},
        {"both backward", {2 + h, 1 + w}, {2 + h, 1}, {2, 1 + w}, true, true},
    };
    for (const Case& c : cases) {
        dest.fill(kBlue);
        const POINT points[3] = {c.p0, c.p1, c.p2};
        ASSERT_TRUE(PlgBlt(dest.dc(), points, source.dc(), 3, 2, w, h, 0, 0, 0)) << c.name;
        for (int y = 0; y < dest.height(); ++y)
            for (int x = 0; x < dest.width(); ++x) {
                const bool inside = x >= 2 && x < 2 + h && y >= 1 && y < 1 + w;
                // Backward along u, the lowest row, y = 37, gives u = 0. Outside the block u and v
                // may be out of range, but the source is read only when inside is true.
                const int u = c.uBackward ? w - 1 - (y - 1) : y - 1;
                const int v = c.vBackward ? h - 1 - (x - 2) : x - 2;
                ASSERT_EQ(dest.at(x, y), inside ? source.at(3 + u, 2 + v) : kBlue) << c.name << " " << x << "," << y;
            }
    }
}

} // namespace
} // namespace quendrel::gdi
