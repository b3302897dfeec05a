// Bitmap files in and out, checked with an independent program (ImageMagick):
// every layout it writes loads with the right pixels, and what Save writes it
// reads back identically. Also the name rules and the captures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BitmapTestSupport.h"
#include "support/FileBytes.h"
#include "support/ScratchFolder.h"
#include "errors/Errors.h"

namespace quendrel {
namespace {

using namespace quendrel::testing;

bool HaveConvert()
{
    return std::system("convert -version > /dev/null 2>&1") == 0;
}

bool RunQuietly(const std::string& command)
{
    return std::system((command + " > /dev/null 2>&1").c_str()) == 0;
}

// A 5 x 3 picture in six colours, as a binary PPM.
const int32_t kPicture[3][5] = {
    {kRed, kGreen, kBlue, kWhite, kBlack},
    {kYellow, kBlack, kWhite, kRed, kGreen},
    {kBlue, kRed, kYellow, kBlack, kWhite},
};

void WritePpm(const std::filesystem::path& path, bool twoColours)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n5 3\n255\n";
    for (const auto& row : kPicture)
        for (int32_t colour : row) {
            const int32_t c = twoColours ? (colour == kBlack || colour == kBlue || colour == kRed ? kBlack : kWhite)
                                         : colour;
            out.put(static_cast<char>(c & 0xFF)).put(static_cast<char>((c >> 8) & 0xFF)).put(static_cast<char>((c >> 16) & 0xFF));
        }
}

std::u16string U16(const std::filesystem::path& path)
{
    const std::string text = path.string();
    return std::u16string(text.begin(), text.end());
}

TEST(Images, EveryLayoutImageMagickWritesLoadsWithItsPixels)
{
    if (!HaveConvert())
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    ScratchFolder folder;
    WritePpm(folder.Path() / "colours.ppm", false);
    WritePpm(folder.Path() / "two.ppm", true);
    struct Layout {
        const char* name;
        const char* source;
        const char* options; // before the output
        const char* output;  // with its format prefix
    };
    const Layout layouts[] = {
        {"24 bits", "colours.ppm", "-type TrueColor", "BMP3:"},
        {"4 bits with a colour table", "colours.ppm", "-type Palette", "BMP3:"},
        {"1 bit", "two.ppm", "-type Bilevel", "BMP3:"},
        {"16 bits 5-6-5 bit fields", "colours.ppm", "-define bmp:subtype=RGB565", "BMP:"},
        {"16 bits 5-5-5", "colours.ppm", "-define bmp:subtype=RGB555", "BMP:"},
        {"32 bits with alpha, fifth header", "colours.ppm", "-alpha on -type TrueColorAlpha", "BMP:"},
        {"core header", "colours.ppm", "-type TrueColor", "BMP2:"},
    };
    for (const Layout& layout : layouts) {
        const std::filesystem::path file = folder.Path() / "picture.dib"; // no bitmap suffix: read by content
        std::filesystem::remove(file);
        ASSERT_TRUE(RunQuietly("convert " + (folder.Path() / layout.source).string() + " " + layout.options + " "
                        + layout.output + file.string()))
            << layout.name;
        clsBitmap surface = Filled(2, 2, kBlue);
        surface.LoadBitmap(U16(file));
        ASSERT_EQ(surface.Width(), 5) << layout.name;
        ASSERT_EQ(surface.Height(), 3) << layout.name;
        const bool two = std::string(layout.source) == "two.ppm";
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                int32_t expected = kPicture[y][x];
                if (two)
                    expected = expected == kBlack || expected == kBlue || expected == kRed ? kBlack : kWhite;
                EXPECT_EQ(PixelAt(surface, x, y), expected) << layout.name << " at " << x << "," << y;
            }
    }
}

// More than sixteen colours: ImageMagick's colour table takes 8 bits.
TEST(Images, EightBitsWithAColourTable)
{
    if (!HaveConvert())
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    ScratchFolder folder;
    {
        std::ofstream out(folder.Path() / "grey.ppm", std::ios::binary);
        out << "P6\n20 1\n255\n";
        for (int x = 0; x < 20; ++x)
            out.put(static_cast<char>(x * 13)).put(static_cast<char>(x * 13)).put(static_cast<char>(255 - x * 13));
    }
    const std::filesystem::path file = folder.Path() / "grey.bmp";
    ASSERT_TRUE(RunQuietly("convert " + (folder.Path() / "grey.ppm").string() + " -type Palette BMP3:" + file.string()));
    ASSERT_EQ(ReadBytes(file)[28], 8) << "bits per pixel";
    clsBitmap surface;
    surface.LoadBitmap(U16(file));
    ASSERT_EQ(surface.Width(), 20);
    for (int x = 0; x < 20; ++x)
        EXPECT_EQ(PixelAt(surface, x, 0), gdi::RGB(x * 13, x * 13, 255 - x * 13)) << x;
}

TEST(Images, SavedFilesReadBackIdenticallyElsewhere)
{
    if (!HaveConvert())
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    ScratchFolder folder;
    clsBitmap surface = Filled(7, 3, kBlack); // a row of 21 bytes, padded to 24
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x)
            gdi::SetPixel(surface.hdc(), x, y, gdi::RGB(x * 30, y * 80, 255 - x * 7));
    surface.Save(U16(folder.Path() / "out"));
    ASSERT_TRUE(std::filesystem::exists(folder.Path() / "out.bmp"));
    ASSERT_TRUE(RunQuietly("convert " + (folder.Path() / "out.bmp").string() + " -depth 8 rgb:"
                    + (folder.Path() / "out.rgb").string()));
    const std::string rgb = ReadBytes(folder.Path() / "out.rgb");
    ASSERT_EQ(rgb.size(), 7u * 3 * 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x) {
            const size_t at = (static_cast<size_t>(y) * 7 + x) * 3;
            EXPECT_EQ(gdi::RGB(static_cast<uint8_t>(rgb[at]), static_cast<uint8_t>(rgb[at + 1]),
                               static_cast<uint8_t>(rgb[at + 2])),
                      gdi::RGB(x * 30, y * 80, 255 - x * 7))
                << x << "," << y;
        }
    // The surface still draws on its own bitmap and loads what it saved.
    gdi::SetPixel(surface.hdc(), 0, 0, kWhite);
    EXPECT_EQ(PixelAt(surface, 0, 0), kWhite);
    clsBitmap loaded;
    loaded.LoadBitmap(U16(folder.Path() / "out.bmp"));
    EXPECT_EQ(PixelAt(loaded, 6, 2), gdi::RGB(180, 160, 213));
}

TEST(Images, SaveNamesAndWhatCannotBeRead)
{
    ScratchFolder folder;
    clsBitmap surface = Filled(2, 2, kRed);
    struct Case {
        const char* given;
        const char* written;
    };
    for (const Case& c : {Case{"out", "out.bmp"}, {"out.Bmp", "out.Bmp"}, {"out.png", "out.png.bmp"}}) {
        surface.Save(U16(folder.Path() / c.given));
        EXPECT_TRUE(std::filesystem::exists(folder.Path() / c.written)) << c.given;
    }
    EXPECT_EQ(NamesIn(folder.Path()), (std::vector<std::string>{"out.Bmp", "out.bmp", "out.png.bmp"}));
    EXPECT_THROW(surface.Save(U16(folder.Path() / "missing" / "x")), PlatformError);

    // Saved over a file already there: replaced whole, never written into,
    // so another name of the old file keeps the old picture.
    const std::string first = ReadBytes(folder.Path() / "out.bmp");
    std::filesystem::create_hard_link(folder.Path() / "out.bmp", folder.Path() / "kept.bmp");
    Filled(3, 3, kGreen).Save(U16(folder.Path() / "out"));
    EXPECT_EQ(ReadBytes(folder.Path() / "kept.bmp"), first);
    EXPECT_NE(ReadBytes(folder.Path() / "out.bmp"), first);
    std::filesystem::remove(folder.Path() / "kept.bmp");

    // A missing file, and a file that is no image, change nothing.
    std::ofstream(folder.Path() / "text.bmp") << "not a picture";
    for (const char* name : {"nothing.bmp", "text.bmp"}) {
        clsBitmap target = Filled(3, 2, kGreen);
        target.LoadBitmap(U16(folder.Path() / name));
        EXPECT_EQ(target.Width(), 3) << name;
        EXPECT_EQ(target.Height(), 2) << name;
        EXPECT_EQ(PixelAt(target, 2, 1), kGreen) << name;
    }
    EXPECT_EQ(clsBitmap::SupportedFormats(), u"*.bmp");
}

// A bitmap named picture.BMP loads though the type asked for is an icon: the
// ending wins. An icon file becomes a bitmap of its size.
TEST(Images, EndingsChooseTheTypeAndIconsAreDrawn)
{
    if (!HaveConvert())
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    ScratchFolder folder;
    WritePpm(folder.Path() / "colours.ppm", false);
    ASSERT_TRUE(RunQuietly("convert " + (folder.Path() / "colours.ppm").string() + " -type TrueColor BMP3:"
                    + (folder.Path() / "picture.BMP").string()));
    clsBitmap surface;
    surface.LoadBitmap(U16(folder.Path() / "picture.BMP"), clsBitmap::ImageIcon);
    EXPECT_EQ(surface.Width(), 5);
    EXPECT_EQ(PixelAt(surface, 0, 0), kRed);

    ASSERT_TRUE(RunQuietly("convert " + (folder.Path() / "colours.ppm").string() + " -scale 400% "
                    + (folder.Path() / "picture.ico").string()));
    clsBitmap icon;
    icon.LoadBitmap(U16(folder.Path() / "picture.ico"));
    EXPECT_EQ(icon.Width(), 20);
    EXPECT_EQ(icon.Height(), 12);
    EXPECT_EQ(PixelAt(icon, 0, 0), kRed);
    EXPECT_EQ(PixelAt(icon, 19, 11), kWhite);
}

TEST(Images, ScreenShotsAndTheDesktop)
{
    // The screen here is the layer's own image (offscreen platform).
    const gdi::HDC screen = gdi::GetDC(0);
    gdi::SetPixel(screen, 0, 0, kRed);
    gdi::SetPixel(screen, 19, 9, kGreen);
    gdi::SetPixel(screen, 20, 10, kBlue);
    gdi::ReleaseDC(0, screen);

    clsBitmap shot = Filled(300, 150, kBlack);
    shot.GetScreenShot(0, 0, -1, -1, 0, 0, clsBitmap::Twips); // 300 x 150 as twips: 20 x 10 pixels
    EXPECT_EQ(PixelAt(shot, 0, 0), kRed);
    EXPECT_EQ(PixelAt(shot, 19, 9), kGreen);
    EXPECT_EQ(PixelAt(shot, 20, 10), kBlack);

    clsBitmap whole = Filled(30, 20, kBlack);
    whole.GetScreenShot();
    EXPECT_EQ(PixelAt(whole, 20, 10), kBlue);

    clsBitmap desktop = Filled(4, 4, kBlack);
    desktop.GetWallpaper(1, 1);
    EXPECT_EQ(PixelAt(desktop, 3, 3), gdi::GetSysColor(gdi::COLOR_DESKTOP));
}

} // namespace
} // namespace quendrel
