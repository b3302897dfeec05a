// Bitmap and icon files built byte by byte: the layouts an outside program
// does not write (top-down rows, 4 and 8 bits, masks after a 40-byte header,
// 16 bits without masks), and hostile headers that must be refused without
// a large allocation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi/BitmapFiles.h"

namespace quendrel::gdi {
namespace {

// A bitmap file: file header, a 40-byte header, extra bytes (masks or a
// colour table) and rows as given (each already padded).
struct Bmp {
    int32_t width = 2, height = 2;
    uint16_t bitsPerPixel = 24;
    uint32_t compression = 0, colours = 0;
    std::vector<uint8_t> extra, rows;
    int32_t pixelOffset = -1; // -1: right after the extra bytes

    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> out(54, 0);
        const auto put = [&](size_t at, uint32_t v, int n) {
            for (int i = 0; i < n; ++i)
                out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
        };
        out[0] = 'B';
        out[1] = 'M';
        put(10, pixelOffset >= 0 ? static_cast<uint32_t>(pixelOffset) : static_cast<uint32_t>(54 + extra.size()), 4);
        put(14, 40, 4);
        put(18, static_cast<uint32_t>(width), 4);
        put(22, static_cast<uint32_t>(height), 4);
        put(26, 1, 2);
        put(28, bitsPerPixel, 2);
        put(30, compression, 4);
        put(46, colours, 4);
        out.insert(out.end(), extra.begin(), extra.end());
        out.insert(out.end(), rows.begin(), rows.end());
        put(2, static_cast<uint32_t>(out.size()), 4);
        return out;
    }
};

std::vector<uint32_t> Read(const Bmp& bmp)
{
    const std::vector<uint8_t> bytes = bmp.bytes();
    const auto pixels = ReadBitmapFile(bytes);
    return pixels ? pixels->words : std::vector<uint32_t>{};
}

std::vector<uint8_t> Le32(std::initializer_list<uint32_t> values)
{
    std::vector<uint8_t> out;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

constexpr uint32_t R = 0xFFFF0000, G = 0xFF00FF00, B = 0xFF0000FF, W = 0xFFFFFFFF, K = 0xFF000000, Y = 0xFFFFFF00;

TEST(BitmapFiles, LayoutsReadWithTheirPixels)
{
    struct Case {
        const char* name;
        Bmp bmp;
        std::vector<uint32_t> expected; // rows top-down
    };
    const std::vector<uint8_t> table = Le32({0x000000, 0xFF0000, 0x00FF00, 0x0000FF}); // K R G B (as BGR0)
    std::vector<Case> cases = {
        {"24 bits bottom-up", {2, 2, 24, 0, 0, {}, {0, 0, 255, 255, 0, 0, 0, 0, 0, 255, 0, 0, 255, 255, 0, 0}},
         {G, Y, R, B}},
        {"24 bits top-down", {2, -2, 24, 0, 0, {}, {0, 0, 255, 255, 0, 0, 0, 0, 0, 255, 0, 0, 255, 255, 0, 0}},
         {R, B, G, Y}},
        {"8 bits with a short table", {2, 1, 8, 0, 4, table, {3, 1, 0, 0}}, {B, R}},
        {"4 bits", {3, 1, 4, 0, 4, table, {0x21, 0x30, 0, 0}}, {G, R, B}},
        {"1 bit", {3, 1, 1, 0, 2, Le32({0x000000, 0xFFFFFF}), {0xA0, 0, 0, 0}}, {W, K, W}},
        {"an index past the table is black", {1, 1, 8, 0, 2, Le32({0xFF0000, 0xFF0000}), {7, 0, 0, 0}}, {K}},
        {"16 bits 5-5-5 without masks", {2, 1, 16, 0, 0, {}, {0x00, 0x7C, 0x1F, 0x00}}, {R, B}},
        {"32 bits, masks after a 40-byte header",
         {1, 1, 32, 3, 0, Le32({0x0000FF00, 0x00FF0000, 0xFF000000}), {0, 0x11, 0x22, 0x33}},
         {0xFF112233}},
        {"run-length coded 8 bits: runs, end of line, a literal run", {3, 2, 8, 1, 4, table, {2, 1, 0, 0, 0, 3, 3, 2, 1, 0, 0, 1}},
         {B, G, R, R, R, K}},
        {"run-length coded 8 bits: a move", {3, 2, 8, 1, 4, table, {0, 2, 1, 1, 1, 3, 0, 1}}, {K, B, K, K, K, K}},
        {"run-length coded 4 bits", {3, 1, 4, 2, 4, table, {3, 0x12, 0, 1}}, {R, G, R}},
        {"run-length coding cut short", {2, 1, 8, 1, 4, table, {1, 2}}, {G, K}},
        {"pixels at an offset of their own", {1, 1, 24, 0, 0, {9, 9, 9, 9}, {1, 2, 3, 0}, 58}, {0xFF030201}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Read(c.bmp), c.expected) << c.name;
}

TEST(BitmapFiles, HostileHeadersAreRefused)
{
    const Bmp good{1, 1, 24, 0, 0, {}, {1, 2, 3, 0}};
    ASSERT_FALSE(Read(good).empty());
    struct Case {
        const char* name;
        Bmp bmp;
    };
    const Case cases[] = {
        {"a size that claims gigabytes", {60000, 60000, 24, 0, 0, {}, {1, 2, 3, 0}}},
        {"more pixels than any bitmap", {1 << 20, 1 << 20, 1, 0, 0, {}, {}}},
        {"zero width", {0, 1, 24, 0, 0, {}, {1, 2, 3, 0}}},
        {"negative width", {-1, 1, 24, 0, 0, {}, {1, 2, 3, 0}}},
        {"zero height", {1, 0, 24, 0, 0, {}, {1, 2, 3, 0}}},
        {"the most negative height", {1, INT32_MIN, 24, 0, 0, {}, {1, 2, 3, 0}}},
        {"a depth that does not exist", {1, 1, 7, 0, 0, {}, {1, 2, 3, 0}}},
        {"a compression that does not exist", {1, 1, 24, 9, 0, {}, {1, 2, 3, 0}}},
        {"run-length coding at 24 bits", {1, 1, 24, 1, 0, {}, {1, 2, 3, 0}}},
        {"run-length coding top-down", {1, -1, 8, 1, 2, Le32({0, 0}), {1, 1, 0, 1}}},
        {"run-length coding of more pixels than bytes allow", {10000, 10000, 8, 1, 2, Le32({0, 0}), {0, 1}}},
        {"a colour table past the end", {1, 1, 8, 0, 200, {0, 0, 0, 0}, {0, 0, 0, 0}}},
        {"a colour table larger than the depth allows", {1, 1, 1, 0, 3, Le32({0, 0, 0}), {0, 0, 0, 0}}},
        {"rows past the end", {2, 2, 24, 0, 0, {}, {1, 2, 3, 0}}},
        {"pixels past the end", {1, 1, 24, 0, 0, {}, {1, 2, 3, 0}, 1 << 30}},
        {"masks past the end", {1, 1, 32, 3, 0, {}, {}}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(Read(c.bmp).empty()) << c.name;
    for (size_t cut = 0; cut < good.bytes().size(); ++cut) {
        std::vector<uint8_t> truncated = good.bytes();
        truncated.resize(cut);
        EXPECT_FALSE(ReadBitmapFile(truncated)) << "cut at " << cut;
    }
}

TEST(BitmapFiles, WrittenFilesReadBack)
{
    const uint32_t words[] = {R, G, B, W, K, 0xFF123456, R, G, B, W, K, 0xFF654321};
    for (auto [width, height] : {std::pair{3, 4}, {4, 3}, {1, 12}}) {
        const std::vector<uint8_t> file = WriteBitmapFile(words, width, height, static_cast<size_t>(width));
        const auto back = ReadBitmapFile(file);
        ASSERT_TRUE(back) << width;
        EXPECT_EQ(back->words, std::vector<uint32_t>(words, words + 12)) << width;
    }
}

// An icon directory with one 2 x 1 32-bit image and its mask; a cursor keeps
// its hotspot.
TEST(BitmapFiles, IconsAndCursorsWithTheirMasks)
{
    std::vector<uint8_t> image = Le32({40, 2, 2}); // header: size, width, height (doubled)
    image.insert(image.end(), {1, 0, 24, 0});       // planes, 24 bits
    image.resize(40, 0);
    image.insert(image.end(), {0, 0, 255, 255, 0, 0, 0, 0}); // red, blue, padded to 8
    image.insert(image.end(), {0x40, 0, 0, 0});               // mask: the second pixel clear
    for (uint8_t type : {1, 2}) {
        std::vector<uint8_t> file = {0, 0, type, 0, 1, 0, 2, 1, 0, 0, 5, 0, 1, 0};
        const std::vector<uint8_t> sizeAndOffset = Le32({static_cast<uint32_t>(image.size()), 22});
        file.insert(file.end(), sizeAndOffset.begin(), sizeAndOffset.end());
        file.insert(file.end(), image.begin(), image.end());
        ASSERT_EQ(ImageFileKindOf(file), type == 1 ? ImageFileKind::Icon : ImageFileKind::Cursor);
        const auto icon = ReadIconFile(file);
        ASSERT_TRUE(icon) << int{type};
        EXPECT_EQ(icon->words, (std::vector<uint32_t>{R, K}));
        EXPECT_EQ(icon->transparent, (std::vector<bool>{false, true}));
        EXPECT_EQ(icon->hotspotX, type == 2 ? 5 : 0);
        file.resize(file.size() - 3); // the mask cut short
        EXPECT_FALSE(ReadIconFile(file));
    }
}

} // namespace
} // namespace quendrel::gdi
