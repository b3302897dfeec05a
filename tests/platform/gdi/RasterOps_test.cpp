// Every ternary raster operation against a per-bit reference evaluator, and
// the fast loops against the general one.

#include <gtest/gtest.h>

#include <random>

#include "TestSurface.h"
#include "platform/gdi/Color.h"
#include "platform/gdi/RasterOps.h"

namespace quendrel::gdi {
namespace {

using testing::Selected;
using testing::TestSurface;

using testing::ReferenceRop;

// At 13 x 9 a surface holds one whole 8 x 8 tile and part of the next in both directions, so
// column 8 has to show the pattern's column 0 again.
constexpr int kWidth = 13; // not a multiple of the 8-pixel pattern
constexpr int kHeight = 9;

// The four surfaces have one size, so a single x, y addresses the inputs and the result of a
// pixel. An operation overwrites dest in place, and the reference still needs the old destination,
// hence the copy in before.
struct Scene {
    TestSurface source{kWidth, kHeight};
    TestSurface dest{kWidth, kHeight};
    TestSurface before{kWidth, kHeight};
    TestSurface pattern{kWidth, kHeight}; // the brush as PATCOPY paints it
};

// The order matters: before has to be copied after dest is randomised and ahead of the operation
// under test.
void Prepare(Scene& scene, std::mt19937& random)
{
    scene.source.randomise(random);
    scene.dest.randomise(random);
    BitBlt(scene.before.dc(), 0, 0, kWidth, kHeight, scene.dest.dc(), 0, 0, SRCCOPY);
}

// brushDc has to be the context of scene.dest, because the results are read from there. The caller
// must also have given scene.pattern the same brush, origin and background colour. The pattern is
// painted once, since nothing in the loop writes to it.
void ExpectAllRops(Scene& scene, std::mt19937& random, HDC brushDc)
{
    PatBlt(scene.pattern.dc(), 0, 0, kWidth, kHeight, PATCOPY);
    for (int index = 0; index < 256; ++index) {
        Prepare(scene, random);
        // The index sits in bits 16 to 23 and the low word stays zero: 0xCC becomes 0x00CC0000,
        // while SRCCOPY is 0x00CC0020. The operation must therefore follow from the index alone.
        ASSERT_TRUE(BitBlt(brushDc, 0, 0, kWidth, kHeight, scene.source.dc(), 0, 0, static_cast<uint32_t>(index) << 16));
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const COLORREF expected = ReferenceRop(static_cast<uint8_t>(index), scene.pattern.at(x, y),
                                                       scene.source.at(x, y), scene.before.at(x, y));
                ASSERT_EQ(scene.dest.at(x, y), expected) << "index " << index << " at " << x << "," << y;
            }
    }
}

TEST(RasterOperations, AllIndicesMatchTheReferenceWithASolidBrush)
{
    std::mt19937 random(7);
    Scene scene;
    const COLORREF brushColour = RGB(0x5A, 0xC3, 0x0F);
    Selected destBrush(scene.dest.dc(), CreateSolidBrush(brushColour));
    Selected patternBrush(scene.pattern.dc(), CreateSolidBrush(brushColour));
    ExpectAllRops(scene, random, scene.dest.dc());
}

TEST(RasterOperations, AllIndicesMatchTheReferenceWithAHatchedBrushAtAnOrigin)
{
    std::mt19937 random(11);
    Scene scene;
    // Both contexts need the same settings, or the painted pattern would not be the brush that the
    // operation sees.
    for (HDC dc : {scene.dest.dc(), scene.pattern.dc()}) {
        SetBkColor(dc, RGB(0x12, 0x34, 0x56));
        SetBrushOrgEx(dc, 3, 5, nullptr);
    }
    Selected destBrush(scene.dest.dc(), CreateHatchBrush(HS_DIAGCROSS, RGB(0xF0, 0x0D, 0xA5)));
    Selected patternBrush(scene.pattern.dc(), CreateHatchBrush(HS_DIAGCROSS, RGB(0xF0, 0x0D, 0xA5)));
    ExpectAllRops(scene, random, scene.dest.dc());
}

TEST(RasterOperations, PatBltTakesEveryOperationWithoutSource)
{
    std::mt19937 random(3);
    TestSurface dest(kWidth, kHeight), before(kWidth, kHeight);
    const COLORREF brushColour = RGB(0x81, 0x7E, 0x18);
    Selected brush(dest.dc(), CreateSolidBrush(brushColour));
    for (int index = 0; index < 256; ++index) {
        const Rop3 rop = Rop3::FromIndex(static_cast<uint8_t>(index));
        dest.randomise(random);
        BitBlt(before.dc(), 0, 0, kWidth, kHeight, dest.dc(), 0, 0, SRCCOPY);
        // An operation ignores the source when table bits that differ only in the source input are
        // equal. That leaves four free bits, so 16 of the 256 indices reach the pixel comparison
        // and PatBlt must refuse the rest.
        const bool done = PatBlt(dest.dc(), 0, 0, kWidth, kHeight, static_cast<uint32_t>(index) << 16);
        ASSERT_EQ(done, !rop.usesSource()) << index;
        if (!done)
            continue;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                ASSERT_EQ(dest.at(x, y), ReferenceRop(rop.index(), brushColour, 0, before.at(x, y))) << index;
    }
}

TEST(RasterOperations, FastLoopsAgreeWithTheGeneralLoop)
{
    std::mt19937 random(5);
    const uint32_t codes[] = {SRCCOPY, SRCAND, SRCPAINT, SRCINVERT, MERGEPAINT, NOTSRCCOPY,
                              PATCOPY, BLACKNESS, WHITENESS, DSTINVERT, 0x00AA0029};
    // An odd count leaves a remainder for a loop that takes a power of two words at a time: 37 = 4
    // * 8 + 5.
    constexpr int n = 37;
    for (uint32_t code : codes) {
        uint32_t p[n], s[n], fast[n], general[n];
        for (int i = 0; i < n; ++i) {
            p[i] = random() | Pixel::kOpaque;
            s[i] = random() | Pixel::kOpaque;
            // Both buffers start from the same word, since the destination is an input as well as
            // the output.
            fast[i] = general[i] = random() | Pixel::kOpaque;
        }
        ApplyRop(Rop3(code), fast, s, p, n);
        ApplyRopGeneral(Rop3(code), general, s, p, n);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(fast[i], general[i]) << std::hex << code;
    }
}

TEST(RasterOperations, UsedInputsFollowFromTheTable)
{
    struct Case {
        uint32_t code;
        bool pattern, source, destination;
    };
    // The table index is pattern * 4 + source * 2 + destination, and an input counts as used if
    // changing it alone can change the result. MERGECOPY is 0xC0, with bits 6 and 7 set: pattern
    // and source must both be 1, and the destination makes no difference.
    const Case cases[] = {
        {SRCCOPY, false, true, false},   {PATCOPY, true, false, false},   {DSTINVERT, false, false, true},
        {BLACKNESS, false, false, false}, {MERGEPAINT, false, true, true}, {MERGECOPY, true, true, false},
        {0x00B80000, true, true, true},
    };
    for (const Case& c : cases) {
        const Rop3 rop(c.code);
        EXPECT_EQ(rop.usesPattern(), c.pattern) << std::hex << c.code;
        EXPECT_EQ(rop.usesSource(), c.source) << std::hex << c.code;
        EXPECT_EQ(rop.usesDestination(), c.destination) << std::hex << c.code;
    }
}

} // namespace
} // namespace quendrel::gdi
