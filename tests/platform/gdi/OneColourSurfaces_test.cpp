// Surfaces that are one colour throughout keep the colour instead of the
// words: every way into and out of that state must give the same pixels as
// a surface whose words were written, and a new bitmap is black even where
// its memory held an older bitmap's pixels.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "TestSurface.h"

namespace quendrel::gdi {
namespace {

using testing::Selected;
using testing::TestSurface;

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kBrush = RGB(0x33, 0x66, 0x99);
constexpr COLORREF kFill = RGB(0xC0, 0x30, 0x0F);

using testing::ReferenceRop;

constexpr int kWidth = 21;
constexpr int kHeight = 7;

// How the destination starts: as made, filled by one block operation, or
// with its words written pixel by pixel.
enum class Start { Fresh, FilledByBlock, WrittenByPixel };

COLORREF StartColour(Start start)
{
    return start == Start::Fresh ? kBlack : kFill;
}

void PrepareStart(TestSurface& dest, Start start)
{
    if (start == Start::FilledByBlock) {
        Selected brush(dest.dc(), CreateSolidBrush(kFill));
        ASSERT_TRUE(PatBlt(dest.dc(), 0, 0, kWidth, kHeight, PATCOPY));
    } else if (start == Start::WrittenByPixel) {
        dest.fill(kFill);
    }
}

struct Block {
    const char* name;
    int x, y, width, height;
};

TEST(OneColourSurfaces, BlockOperationsGiveThePixelsOfWrittenWords)
{
    const Block blocks[] = {{"whole surface", 0, 0, kWidth, kHeight},
                            {"full-width band", 0, 2, kWidth, 3},
                            {"inner rectangle", 3, 1, 9, 4}};
    const uint32_t rops[] = {PATCOPY,   PATINVERT, DSTINVERT,  BLACKNESS, WHITENESS, SRCCOPY,
                             SRCAND,    SRCPAINT,  MERGEPAINT, NOTSRCCOPY, SRCINVERT, 0x00B8074A};
    // A source as wide as the block at x 0 is read as one run; one at an
    // offset is read row by row.
    const int sourceOffsets[] = {0, 3};

    std::mt19937 random(11);
    for (const Block& block : blocks)
        for (uint32_t rop : rops)
            for (Start start : {Start::Fresh, Start::FilledByBlock, Start::WrittenByPixel})
                for (int sourceX : sourceOffsets) {
                    const std::string what = std::string(block.name) + " rop " + std::to_string(rop >> 16)
                                           + " start " + std::to_string(static_cast<int>(start)) + " source x "
                                           + std::to_string(sourceX);
                    TestSurface source(block.width + sourceX, block.height + 1);
                    source.randomise(random);
                    TestSurface dest(kWidth, kHeight);
                    PrepareStart(dest, start);
                    Selected brush(dest.dc(), CreateSolidBrush(kBrush));
                    ASSERT_TRUE(BitBlt(dest.dc(), block.x, block.y, block.width, block.height, source.dc(), sourceX,
                                       1, rop))
                        << what;
                    // A partial change afterwards must find every pixel as the block left it.
                    ASSERT_TRUE(PatBlt(dest.dc(), 1, 1, 2, 2, DSTINVERT)) << what;

                    for (int y = 0; y < kHeight; ++y)
                        for (int x = 0; x < kWidth; ++x) {
                            const bool inBlock = x >= block.x && x < block.x + block.width && y >= block.y
                                              && y < block.y + block.height;
                            COLORREF expected = StartColour(start);
                            if (inBlock)
                                expected = ReferenceRop(static_cast<uint8_t>(rop >> 16), kBrush,
                                                        source.at(x - block.x + sourceX, y - block.y + 1), expected);
                            if (x >= 1 && x < 3 && y >= 1 && y < 3)
                                expected = ~expected & 0xFFFFFF;
                            ASSERT_EQ(dest.at(x, y), expected) << what << " at " << x << "," << y;
                        }
                }
}

TEST(OneColourSurfaces, CopiesWithinAOneColourSurfaceAndDrawingOnItKeepItsColour)
{
    TestSurface surface(kWidth, kHeight);
    PrepareStart(surface, Start::FilledByBlock);
    ASSERT_TRUE(BitBlt(surface.dc(), 0, 0, kWidth, kHeight, surface.dc(), 0, 0, SRCINVERT));
    EXPECT_EQ(surface.pixels(), std::vector<COLORREF>(kWidth * kHeight, kBlack)); // x ^ x

    TestSurface drawn(kWidth, kHeight);
    PrepareStart(drawn, Start::FilledByBlock);
    {
        Selected pen(drawn.dc(), CreatePen(PS_SOLID, 1, RGB(255, 255, 255)));
        MoveToEx(drawn.dc(), 0, 0, nullptr);
        LineTo(drawn.dc(), kWidth, 0);
    }
    for (int x = 0; x < kWidth; ++x) {
        EXPECT_EQ(drawn.at(x, 0), RGB(255, 255, 255));
        EXPECT_EQ(drawn.at(x, 1), kFill);
    }
    EXPECT_EQ(drawn.at(kWidth - 1, kHeight - 1), kFill);
}

TEST(OneColourSurfaces, ANewBitmapIsBlackAlsoInTheMemoryOfAFreedOne)
{
    // Large enough for its memory to be kept for the next bitmap of its size.
    constexpr int width = 256, height = 128;
    for (bool monochrome : {false, true}) {
        {
            TestSurface old(width, height, monochrome);
            ASSERT_TRUE(PatBlt(old.dc(), 0, 0, width - 1, height, WHITENESS)); // written words, not one colour
            SetPixel(old.dc(), width - 1, height - 1, RGB(255, 255, 255));
        }
        const TestSurface fresh(width, height, monochrome);
        const std::vector<COLORREF> pixels = fresh.pixels();
        EXPECT_EQ(pixels, std::vector<COLORREF>(pixels.size(), kBlack)) << (monochrome ? "monochrome" : "colour");
    }
}

} // namespace
} // namespace quendrel::gdi
