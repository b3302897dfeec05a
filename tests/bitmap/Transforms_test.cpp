// Flips and quarter turns: exact pixels of a 3 x 2 picture from another
// surface and from the surface itself, odd values of the modes, twips.
#include <gtest/gtest.h>

#include <string>

#include "BitmapTestSupport.h"

namespace quendrel {
namespace {

using namespace quendrel::testing;

constexpr int32_t A = 0x000001, B = 0x000002, C = 0x000003, D = 0x000004, E = 0x000005, F = 0x000006;
constexpr int32_t kBack = 0x00AA00;

// A B C over D E F at (1, 1) of a 5 x 4 surface in kBack.
clsBitmap Letters()
{
    clsBitmap surface = Filled(5, 4, kBack);
    const int32_t letters[2][3] = {{A, B, C}, {D, E, F}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            gdi::SetPixel(surface.hdc(), 1 + x, 1 + y, letters[y][x]);
    return surface;
}

// The block at (x, y) of w x h as letters, rows separated by '/'; '.' for kBack.
std::string Read(const clsBitmap& surface, int x, int y, int w, int h)
{
    std::string text;
    for (int row = 0; row < h; ++row) {
        if (row > 0)
            text += '/';
        for (int column = 0; column < w; ++column) {
            const int32_t pixel = PixelAt(surface, x + column, y + row);
            text += pixel >= A && pixel <= F ? static_cast<char>('A' + pixel - 1) : pixel == kBack ? '.' : '?';
        }
    }
    return text;
}

struct Turn {
    const char* name;
    bool flip;   // FlipBitmap, else RotateBitmap
    int32_t mode;
    int w, h;    // of the result
    const char* expected;
};

const Turn kTurns[] = {
    {"flip horizontal", true, clsBitmap::FlipHorizontal, 3, 2, "CBA/FED"},
    {"flip vertical", true, clsBitmap::FlipVertical, 3, 2, "DEF/ABC"},
    {"clockwise", false, clsBitmap::RotateClockwise, 2, 3, "DA/EB/FC"},
    {"anticlockwise", false, clsBitmap::RotateAntiClockwise, 2, 3, "CF/BE/AD"},
    {"by flips", false, clsBitmap::RotateByFlips, 3, 2, "FED/CBA"},
};

void Apply(clsBitmap& target, const Turn& turn, int32_t sourceDc, int destX, int destY)
{
    if (turn.flip)
        target.FlipBitmap(destX, destY, 3, 2, sourceDc, 1, 1, turn.mode);
    else
        target.RotateBitmap(sourceDc, turn.mode, destX, destY, 1, 1, 3, 2);
}

TEST(Transforms, ThreeByTwoFromAnotherSurface)
{
    for (const Turn& turn : kTurns) {
        const clsBitmap source = Letters();
        clsBitmap target = Filled(6, 6, kBack);
        Apply(target, turn, source.hdc(), 2, 1);
        EXPECT_EQ(Read(target, 2, 1, turn.w, turn.h), turn.expected) << turn.name;
        EXPECT_EQ(Read(target, 0, 0, 6, 1), "......") << turn.name << ": nothing outside the block";
        EXPECT_EQ(Read(target, 0, 0, 2, 6), "../../../../../..") << turn.name;
    }
}

// The source is the surface itself and the blocks overlap: the result is as
// from a separate copy.
TEST(Transforms, OverlappingSourceAndDestinationReadTheOldPicture)
{
    for (const Turn& turn : kTurns) {
        clsBitmap surface = Letters();
        Apply(surface, turn, surface.hdc(), 2, 1);
        EXPECT_EQ(Read(surface, 2, 1, turn.w, turn.h), turn.expected) << turn.name;
        EXPECT_EQ(Read(surface, 1, 1, 1, 2), "A/D") << turn.name << ": the column left of the block";
    }
}

// A source block reaching past its bitmap: the parts a flip cannot copy keep
// what the scratch surface was cleared to (the background colour).
TEST(Transforms, ASourceBlockPastItsBitmapLeavesTheBackground)
{
    const clsBitmap source = Letters();
    clsBitmap target = Filled(6, 6, kBlack);
    target.BackgroundColour(kBack);
    target.FlipBitmap(0, 0, 3, 2, source.hdc(), 3, 2, clsBitmap::FlipHorizontal);
    EXPECT_EQ(Read(target, 0, 0, 3, 2), "..F/...");
}

TEST(Transforms, OddModesAndEmptySizes)
{
    const clsBitmap source = Letters();
    {
        clsBitmap target = Filled(6, 6, kBlack);
        target.BackgroundColour(kBack);
        target.FlipBitmap(0, 0, 3, 2, source.hdc(), 1, 1, 2);
        EXPECT_EQ(Read(target, 0, 0, 3, 2), "ABC/...") << "orientation 2: the first row only";
        target.FlipBitmap(0, 2, 3, 2, source.hdc(), 1, 1, -1);
        EXPECT_EQ(Read(target, 0, 2, 3, 2), "ABC/...") << "orientation -1";
    }
    for (int32_t rotate : {3, -1}) {
        clsBitmap target = Filled(6, 6, kBlack);
        target.BackgroundColour(kBack);
        target.RotateBitmap(source.hdc(), rotate, 0, 0, 1, 1, 3, 2);
        EXPECT_EQ(Read(target, 0, 0, 2, 3), "../../..") << rotate;
        EXPECT_EQ(PixelAt(target, 2, 0), kBlack) << rotate;
    }
    for (int size : {0, -2}) {
        clsBitmap target = Filled(6, 6, kBlue);
        target.FlipBitmap(0, 0, size, 2, source.hdc(), 1, 1);
        target.FlipBitmap(0, 0, 3, size, source.hdc(), 1, 1, clsBitmap::FlipVertical);
        target.RotateBitmap(source.hdc(), clsBitmap::RotateClockwise, 0, 0, 1, 1, size, 2);
        for (int32_t pixel : Pixels(target))
            ASSERT_EQ(pixel, kBlue) << size;
    }
}

TEST(Transforms, TwipsAreDividedAndRounded)
{
    // 15 twips per pixel: 45 -> 3, 30 -> 2, 15 -> 1, 7 -> 0 (0.47 rounds down).
    const clsBitmap source = Letters();
    clsBitmap target = Filled(6, 6, kBack);
    target.FlipBitmap(7, 7, 45, 30, source.hdc(), 15, 15, clsBitmap::FlipHorizontal, clsBitmap::Twips);
    EXPECT_EQ(Read(target, 0, 0, 3, 2), "CBA/FED");
    target.RotateBitmap(source.hdc(), clsBitmap::RotateClockwise, 45, 0, 15, 15, 45, 30, clsBitmap::Twips);
    EXPECT_EQ(Read(target, 3, 0, 2, 3), "DA/EB/FC");
}

TEST(Transforms, IndicesPastTheIntegerRangeOverflow)
{
    const clsBitmap source = Letters();
    clsBitmap target = Filled(6, 6, kBlue);
    EXPECT_THROW(target.FlipBitmap(0, 0, 3, 2, source.hdc(), 32766, 0), runtime::OverflowError);
    EXPECT_THROW(target.RotateBitmap(source.hdc(), clsBitmap::RotateClockwise, 0, 0, 0, 32767, 3, 2),
                 runtime::OverflowError);
    for (int32_t pixel : Pixels(target))
        ASSERT_EQ(pixel, kBlue);
}

} // namespace
} // namespace quendrel
