#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "BitmapTestSupport.h"
#include "platform/ole/pictures/StdFont.h"

namespace quendrel {
namespace {

using namespace quendrel::testing;

ole::StdFont Arial(double points)
{
    return ole::StdFont(u"Arial", points);
}

// The line height the platform gives a font record of this height, for
// comparing against what the class asks for.
int LineHeightOf(int32_t lfHeight, const char* face = "Arial")
{
    clsBitmap scratch = Filled(1, 1, kBlack);
    gdi::LOGFONT record;
    record.lfHeight = lfHeight;
    record.lfWeight = gdi::FW_NORMAL;
    record.lfCharSet = gdi::DEFAULT_CHARSET;
    record.lfQuality = gdi::PROOF_QUALITY;
    std::strncpy(record.lfFaceName, face, gdi::LF_FACESIZE - 1);
    const gdi::HFONT font = gdi::CreateFontIndirectA(&record);
    const gdi::HGDIOBJ previous = gdi::SelectObject(scratch.hdc(), font);
    gdi::TEXTMETRIC metrics;
    gdi::GetTextMetricsA(scratch.hdc(), &metrics);
    gdi::SelectObject(scratch.hdc(), previous);
    gdi::DeleteObject(font);
    return metrics.tmHeight;
}

gdi::SIZE ExtentOf(const char* text, int32_t lfHeight)
{
    clsBitmap scratch = Filled(1, 1, kBlack);
    gdi::LOGFONT record;
    record.lfHeight = lfHeight;
    record.lfWeight = gdi::FW_NORMAL;
    std::strcpy(record.lfFaceName, "Arial");
    const gdi::HFONT font = gdi::CreateFontIndirectA(&record);
    const gdi::HGDIOBJ previous = gdi::SelectObject(scratch.hdc(), font);
    gdi::SIZE size;
    gdi::GetTextExtentPoint32A(scratch.hdc(), text, static_cast<int>(std::strlen(text)), &size);
    gdi::SelectObject(scratch.hdc(), previous);
    gdi::DeleteObject(font);
    return size;
}

TEST(FontObject, HoldsItsSizeInTenThousandthsOfAPoint)
{
    ole::StdFont font;
    font.Size(11.25);
    EXPECT_EQ(font.SizeInTenThousandths(), 112500);
    font.Size(8.00005); // half a ten-thousandth: to even
    EXPECT_EQ(font.SizeInTenThousandths(), 80000);
    font.Size(8.00015);
    EXPECT_EQ(font.SizeInTenThousandths(), 80002);
    EXPECT_DOUBLE_EQ(font.Size(), 8.0002);
    font.Bold(true);
    font.Strikethrough(true);
    EXPECT_TRUE(font.Bold());
    EXPECT_FALSE(font.Italic());
    EXPECT_TRUE(font.Strikethrough());
    EXPECT_THROW(font.Size(1e300), PlatformError);
}

// The picture of a text drawn through a font record of this height, filled as
// the class fills it, to compare against what DrawString draws.
std::vector<int32_t> DrawnWithHeight(const char* text, int32_t lfHeight)
{
    clsBitmap surface = Filled(120, 40, kBlack);
    gdi::LOGFONT record;
    record.lfHeight = lfHeight;
    record.lfWeight = gdi::FW_NORMAL;
    record.lfCharSet = gdi::DEFAULT_CHARSET;
    record.lfQuality = gdi::PROOF_QUALITY;
    std::strcpy(record.lfFaceName, "Arial");
    const gdi::HFONT font = gdi::CreateFontIndirectA(&record);
    const gdi::HGDIOBJ previous = gdi::SelectObject(surface.hdc(), font);
    gdi::SetBkMode(surface.hdc(), gdi::TRANSPARENT);
    gdi::SetTextColor(surface.hdc(), kWhite);
    gdi::RECT area{0, 0, 120, 40};
    gdi::DrawTextA(surface.hdc(), text, static_cast<int>(std::strlen(text)), &area, gdi::DT_LEFT);
    gdi::SelectObject(surface.hdc(), previous);
    gdi::DeleteObject(font);
    return Pixels(surface);
}

TEST(FontHeight, PointsAreRoundedBeforeTheyBecomePixels)
{
    struct Case {
        double points;
        int32_t lfHeight;
    } const cases[] = {
        {12, -16},
        {11.25, -15}, // 11 points: 14.67 rounded
        {12.5, -16},  // 12 points, not 16.67
        {11.5, -16},  // 12 points, not 15.33
        {20, -27},    // 26.67
    };
    for (const auto& c : cases) {
        clsBitmap surface = Filled(120, 40, kBlack);
        surface.DrawString(u"WWWWW", 0, 0, 40, 120, Arial(c.points), kWhite, clsBitmap::AlignTopLeft);
        EXPECT_EQ(Pixels(surface), DrawnWithHeight("WWWWW", c.lfHeight)) << c.points << " points";
    }
    ASSERT_NE(DrawnWithHeight("WWWWW", -16), DrawnWithHeight("WWWWW", -17))
        << "the cases above need heights the platform tells apart";
    ASSERT_NE(DrawnWithHeight("WWWWW", -15), DrawnWithHeight("WWWWW", -16));
}

TEST(FontHeight, TextHeightIsTheLineHeightOfTheFont)
{
    clsBitmap surface;
    EXPECT_EQ(surface.GetTextHeight(Arial(12)), LineHeightOf(-16));
    EXPECT_EQ(surface.GetTextHeight(Arial(20)), LineHeightOf(-27));
    EXPECT_GT(surface.GetTextHeight(Arial(20)), surface.GetTextHeight(Arial(12)));
}

TEST(FontHeight, SizesOutsideAByteOverflow)
{
    clsBitmap surface;
    EXPECT_NO_THROW(surface.GetTextHeight(Arial(255.4)));
    EXPECT_THROW(surface.GetTextHeight(Arial(255.5)), runtime::OverflowError);
    EXPECT_THROW(surface.GetTextHeight(Arial(-0.6)), runtime::OverflowError);
}

TEST(FontName, ThirtyOneCharactersFitAndThirtyTwoRaiseBeforeDrawing)
{
    clsBitmap surface = Filled(40, 30, kBlack);
    const std::u16string thirtyOne(31, u'A');
    const std::u16string thirtyTwo(32, u'A');
    EXPECT_NO_THROW(surface.DrawString(u"I", 0, 0, 30, 40, ole::StdFont(thirtyOne, 12), kWhite));
    surface.Cls();
    EXPECT_THROW(surface.DrawString(u"I", 0, 0, 30, 40, ole::StdFont(thirtyTwo, 12), kWhite),
                 runtime::SubscriptOutOfRangeError);
    EXPECT_TRUE(InkBounds(surface, kBlack).empty());
    EXPECT_THROW(surface.DrawString(u"I", 0, 32000, 30, 1000, ole::StdFont(thirtyOne, 12), kWhite),
                 runtime::OverflowError);
    EXPECT_TRUE(InkBounds(surface, kBlack).empty());
}

class DrawStringTest : public ::testing::Test {
protected:
    clsBitmap Drawn(std::u16string_view text, int32_t alignment, int16_t angle = 0)
    {
        clsBitmap surface = Filled(120, 60, kBlack);
        surface.DrawString(text, 0, 0, 60, 120, font_, kWhite, alignment, angle);
        return surface;
    }

    ole::StdFont font_ = Arial(12);
};

TEST_F(DrawStringTest, AlignmentsDifferOnlyHorizontallyAndStartAtTheTop)
{
    const Bounds topLeft = InkBounds(Drawn(u"II", clsBitmap::AlignTopLeft), kBlack);
    const Bounds left = InkBounds(Drawn(u"II", clsBitmap::AlignLeft), kBlack);
    const Bounds centre = InkBounds(Drawn(u"II", clsBitmap::AlignCentre), kBlack);
    const Bounds right = InkBounds(Drawn(u"II", clsBitmap::AlignRight), kBlack);
    const Bounds other = InkBounds(Drawn(u"II", 7), kBlack);
    ASSERT_FALSE(topLeft.empty());
    EXPECT_EQ(Pixels(Drawn(u"II", 0)), Pixels(Drawn(u"II", 1)));
    EXPECT_EQ(Pixels(Drawn(u"II", 0)), Pixels(Drawn(u"II", 7)));
    EXPECT_LT(topLeft.left, 5);
    EXPECT_LT(topLeft.top, 8) << "multi-line formats are not centred vertically";
    for (const Bounds& b : {left, centre, right, other})
        EXPECT_EQ(b.top, topLeft.top) << b;
    EXPECT_LE(std::abs(centre.left - (119 - centre.right)), 4) << centre;
    EXPECT_GT(right.right, 113) << right;
}

TEST_F(DrawStringTest, LinesSeparatedByCrLfAreEachCentredFromTheTop)
{
    const clsBitmap twoLines = Drawn(u"I\r\nIIIII", clsBitmap::AlignCentre);
    const clsBitmap firstLine = Drawn(u"I", clsBitmap::AlignCentre);
    const clsBitmap secondLine = Drawn(u"IIIII", clsBitmap::AlignCentre);
    const Bounds first = InkBounds(firstLine, kBlack);
    const Bounds both = InkBounds(twoLines, kBlack);
    const Bounds wide = InkBounds(secondLine, kBlack);
    EXPECT_EQ(both.top, first.top);
    EXPECT_GT(both.bottom, first.bottom + 5) << "a second line below the first";
    EXPECT_EQ(both.left, wide.left);
    EXPECT_EQ(both.right, wide.right);
    // The first line's ink stands where the single line's does.
    for (int y = first.top; y <= first.bottom; ++y)
        for (int x = 0; x < 120; ++x)
            ASSERT_EQ(PixelAt(twoLines, x, y), PixelAt(firstLine, x, y)) << x << "," << y;
}

TEST_F(DrawStringTest, AnglesAreTakenModulo360)
{
    EXPECT_EQ(Pixels(Drawn(u"Iq", clsBitmap::AlignTopLeft, 450)), Pixels(Drawn(u"Iq", clsBitmap::AlignTopLeft, 90)));
    EXPECT_NE(Pixels(Drawn(u"Iq", clsBitmap::AlignTopLeft, 90)), Pixels(Drawn(u"Iq", clsBitmap::AlignTopLeft, 0)));
    EXPECT_EQ(Pixels(Drawn(u"Iq", clsBitmap::AlignTopLeft, -90)),
              Pixels(Drawn(u"Iq", clsBitmap::AlignTopLeft, -450)));
}

TEST_F(DrawStringTest, TwipsRectangleIsConvertedAndClipsTheText)
{
    clsBitmap inTwips = Filled(120, 60, kBlack);
    inTwips.DrawString(u"WWWWWWWWWWWW", 0, 0, 300, 1500, font_, kWhite, clsBitmap::AlignTopLeft, 0, clsBitmap::Twips);
    clsBitmap inPixels = Filled(120, 60, kBlack);
    inPixels.DrawString(u"WWWWWWWWWWWW", 0, 0, 20, 100, font_, kWhite, clsBitmap::AlignTopLeft);
    EXPECT_EQ(Pixels(inTwips), Pixels(inPixels));
    const Bounds ink = InkBounds(inTwips, kBlack);
    EXPECT_LE(ink.right, 99);
    EXPECT_GE(ink.right, 90);
    EXPECT_LE(ink.bottom, 19);
}

TEST_F(DrawStringTest, LeavesTransparentModeAndTheTextColourButNotTheFont)
{
    clsBitmap surface = Filled(40, 30, kBlack);
    const Selection before = SelectionOf(surface.hdc());
    surface.DrawString(u"I", 0, 0, 30, 40, font_, kYellow);
    EXPECT_EQ(SelectionOf(surface.hdc()), before);
    EXPECT_EQ(gdi::GetBkMode(surface.hdc()), gdi::TRANSPARENT);
    EXPECT_EQ(gdi::GetTextColor(surface.hdc()), kYellow);
    const auto pixels = Pixels(surface);
    EXPECT_NE(std::find(pixels.begin(), pixels.end(), kYellow), pixels.end());
}

TEST_F(DrawStringTest, CharactersOutsideTheCodePageBecomeQuestionMarks)
{
    EXPECT_EQ(Pixels(Drawn(u"\u0111", clsBitmap::AlignTopLeft)), Pixels(Drawn(u"?", clsBitmap::AlignTopLeft)));
    EXPECT_NE(Pixels(Drawn(u"\u00e9", clsBitmap::AlignTopLeft)), Pixels(Drawn(u"?", clsBitmap::AlignTopLeft)));
}

TEST(FontPointSize, WithoutASizeToFitAnswersTheFontsOwnSize)
{
    clsBitmap surface;
    ole::StdFont font = Arial(11.5);
    EXPECT_EQ(surface.GetFontPointSize(&font), 12);
    EXPECT_DOUBLE_EQ(font.Size(), 11.5) << "nothing measured, nothing changed";
    EXPECT_EQ(surface.GetFontPointSize(nullptr, u"W", 20, 0), 0);
}

TEST(FontPointSize, ScalesTheEightPointMeasureAndLeavesTheFontAtEight)
{
    clsBitmap surface = Filled(10, 10, kGreen);
    const gdi::SIZE atEight = ExtentOf("W", -11); // 8 points: 10.67 pixels rounded
    ASSERT_GT(atEight.cy, 0);
    ASSERT_GT(atEight.cx, 0);
    const int byHeight = static_cast<int>(runtime::CInt(20 / (atEight.cy / 8.0)));
    const int byWidth = static_cast<int>(runtime::CInt(40 / (atEight.cx / 8.0)));

    ole::StdFont font = Arial(30);
    EXPECT_EQ(surface.GetFontPointSize(&font, u"W", 20, 0), byHeight);
    EXPECT_DOUBLE_EQ(font.Size(), 8);
    EXPECT_EQ(surface.GetFontPointSize(&font, u"", 0, 40), byWidth) << "an empty text measures \"W\"";
    EXPECT_EQ(surface.GetFontPointSize(&font, u"W", 20, 40), std::min(byHeight, byWidth));
    // 300 twips are 20 pixels.
    EXPECT_EQ(surface.GetFontPointSize(&font, u"W", 300, 0, clsBitmap::Twips), byHeight);
    surface.GetTextHeight(font);
    for (int32_t pixel : Pixels(surface))
        ASSERT_EQ(pixel, kGreen) << "measuring works on scratch surfaces only";
}

} // namespace
} // namespace quendrel
