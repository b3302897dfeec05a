#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <vector>

#include "about/Credits.h"
#include "about/CreditsAnimation.h"
#include "about/frmAboutScreen.h"
#include "bitmap/BitmapTestSupport.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/QtBridge.h"
#include "support/SteppedClock.h"

namespace quendrel {
namespace {

using testing::kBlack;
using testing::kYellow;
using testing::SteppedClock;

constexpr int kW = 305;
constexpr int kH = 129;

CreditsPanel AboutPanel()
{
    CreditsPanel panel;
    panel.width = kW;
    panel.height = kH;
    panel.backColour = kBlack;
    panel.foreColour = kYellow;
    panel.font = ole::StdFont(u"Comic Sans MS", 11.25);
    clsBitmap measure;
    panel.lineHeight = measure.GetTextHeight(panel.font);
    return panel;
}

using Frame = std::vector<int32_t>; // kW x kH, row by row

// The animation on the credits text, painting into a window-sized surface,
// on a clock that only sleeps move.
class CreditsScroll : public ::testing::Test {
protected:
    Frame NextFrame()
    {
        clsBitmap bmpFrame;
        animation.ComposeFrame(bmpFrame, panel, text, started, window.hdc());
        animation.PaceFrame();
        return testing::Pixels(window);
    }
    int CycleLength() const { return kH + animation.intTextHeight() + 1; }
    static int32_t At(const Frame& frame, int x, int y) { return frame[static_cast<size_t>(y) * kW + x]; }
    static bool Empty(const Frame& frame)
    {
        for (int32_t pixel : frame)
            if (pixel != kBlack)
                return false;
        return true;
    }
    static int TopInkRow(const Frame& frame)
    {
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (At(frame, x, y) != kBlack)
                    return y;
        return kH;
    }

    SteppedClock clock;
    CreditsPanel panel = AboutPanel();
    std::string text = BuildCreditsText({1, 0, 0}, 2026, "brannoc@quendrel.example", "https://quendrel.example");
    bool started = false;
    CreditsAnimation animation;
    clsBitmap window = testing::Filled(kW, kH, 0x123456);
};

TEST_F(CreditsScroll, ACycleHasHPlusTPlusOneFramesAndStartsAndEndsEmpty)
{
    const Frame first = NextFrame();
    EXPECT_TRUE(Empty(first)) << "the first frame shows an empty panel";
    EXPECT_TRUE(started);
    EXPECT_EQ(animation.intScrollY(), kH);
    EXPECT_EQ(animation.intLineCount(), 14);
    EXPECT_EQ(animation.intTextHeight(), 14 * panel.lineHeight);

    const int cycle = CycleLength();
    Frame thirtieth;
    for (int frame = 2; frame <= cycle; ++frame) {
        const Frame shown = NextFrame();
        if (frame == 30)
            thirtieth = shown;
    }
    EXPECT_EQ(animation.intScrollY(), -animation.intTextHeight());
    EXPECT_TRUE(Empty(testing::Pixels(window))) << "the block has just left at the top";
    ASSERT_FALSE(Empty(thirtieth));

    EXPECT_TRUE(Empty(NextFrame())) << "restart below the panel";
    EXPECT_EQ(animation.intScrollY(), kH);
    for (int frame = 2; frame < 30; ++frame)
        NextFrame();
    EXPECT_EQ(NextFrame(), thirtieth) << "the next cycle repeats the first";
}

TEST_F(CreditsScroll, TheTextEntersAtTheBottomAndRisesOnePixelPerFrame)
{
    // Between the fading bands every row of ink is plain yellow, so a row
    // must come back exactly one row higher in the next frame.
    const int band = 2 * panel.lineHeight + 1;
    Frame previous = NextFrame();
    bool inkSeen = false;
    for (int frame = 2; frame <= CycleLength(); ++frame) {
        const Frame shown = NextFrame();
        if (frame <= kH) {
            ASSERT_GE(TopInkRow(shown), kH - (frame - 1)) << "frame " << frame << " shows text above its top";
        }
        inkSeen = inkSeen || !Empty(shown);
        for (int y = band; y < kH - band; ++y)
            for (int x = 0; x < kW; ++x)
                ASSERT_EQ(At(shown, x, y), At(previous, x, y + 1)) << "frame " << frame << " at " << x << ", " << y;
        previous = shown;
    }
    EXPECT_TRUE(inkSeen);
}

TEST_F(CreditsScroll, TextIsYellowInTheMiddleAndFadesToBlackWithinTwoLinesOfEachEdge)
{
    // Over a whole cycle every row shows ink of one colour only: the back
    // texture's colour of that row.
    std::vector<std::set<int32_t>> inkOfRow(kH);
    for (int frame = 1; frame <= CycleLength(); ++frame) {
        const Frame shown = NextFrame();
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (At(shown, x, y) != kBlack)
                    inkOfRow[y].insert(At(shown, x, y));
    }
    const int band = 2 * panel.lineHeight;
    const auto level = [&](int y) { return inkOfRow[y].empty() ? 0 : (*inkOfRow[y].begin() & 0xFF); };
    for (int y = 0; y < kH; ++y) {
        ASSERT_LE(inkOfRow[y].size(), 1u) << "row " << y;
        for (int32_t colour : inkOfRow[y]) {
            const int red = colour & 0xFF, green = (colour >> 8) & 0xFF, blue = (colour >> 16) & 0xFF;
            EXPECT_EQ(red, green) << "row " << y << ": shades of yellow only";
            EXPECT_EQ(blue, 0) << "row " << y;
            if (y > band && y < kH - 1 - band) {
                EXPECT_EQ(colour, kYellow) << "row " << y << " is in the middle";
            }
        }
    }
    EXPECT_LT(level(1), 64) << "nearly black at the top";
    EXPECT_LT(level(kH - 2), 64) << "nearly black at the bottom";
    for (int y = 1; y <= band; ++y)
        if (!inkOfRow[y].empty() && !inkOfRow[y - 1].empty()) {
            EXPECT_GE(level(y), level(y - 1)) << "brighter away from the top, row " << y;
        }
    for (int y = kH - band; y < kH; ++y)
        if (!inkOfRow[y].empty() && !inkOfRow[y - 1].empty()) {
            EXPECT_LE(level(y), level(y - 1)) << "darker towards the bottom, row " << y;
        }
}

TEST_F(CreditsScroll, FramesEnd50MsApartAndASlowFrameIsFollowedWithoutPause)
{
    struct Case {
        int work;      // ms the frame takes before its pacing
        uint32_t sleep;
    };
    const Case cases[] = {{5, 45}, {0, 50}, {20, 30}, {49, 1}, {50, 0}, {80, 0}, {0, 50}};
    int32_t previousEnd = clock.Now();
    for (const auto& c : cases) {
        clock.sleeps.clear();
        clsBitmap bmpFrame;
        animation.ComposeFrame(bmpFrame, panel, text, started, window.hdc());
        clock.Advance(c.work);
        animation.PaceFrame();
        EXPECT_EQ(clock.sleeps, std::vector<uint32_t>{c.sleep}) << "work " << c.work;
        const int32_t end = animation.lngLastTick();
        EXPECT_EQ(end - previousEnd, std::max(c.work, 50)) << "work " << c.work;
        previousEnd = end;
    }
}

TEST_F(CreditsScroll, TheTickCountsWrapBetweenTwoFramesIsStill50Ms)
{
    SteppedClock nearTheWrap(INT32_MAX - 10);
    clsBitmap bmpFrame;
    animation.ComposeFrame(bmpFrame, panel, text, started, window.hdc());
    nearTheWrap.Advance(20);
    ASSERT_NO_THROW(animation.PaceFrame());
    EXPECT_EQ(nearTheWrap.sleeps, std::vector<uint32_t>{30});
    EXPECT_EQ(animation.lngLastTick(), INT32_MIN + 39);

    nearTheWrap.sleeps.clear();
    clsBitmap next;
    animation.ComposeFrame(next, panel, text, started, window.hdc());
    animation.PaceFrame();
    EXPECT_EQ(nearTheWrap.sleeps, std::vector<uint32_t>{50});
}

TEST(AboutWindow, ItsTimerPaintsTheCreditsAndTheScrollOutlivesTheWindow)
{
    SteppedClock clock;
    QWidget mainWindow;
    frmAboutScreen about(&mainWindow);
    about.Show();
    ASSERT_TRUE(about.window()->timText()->isActive()) << "the timer starts at load";
    const auto panel = [&] {
        return gdi::SurfaceImage(about.window()->hDc()).copy(about.window()->picText()->geometry());
    };
    const auto lit = [&] {
        const QImage image = panel();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if ((image.pixel(x, y) & 0xFFFFFF) != 0)
                    return true;
        return false;
    };
    for (int frame = 0; frame < 60; ++frame)
        about.timText_Timer();
    EXPECT_TRUE(lit());
    EXPECT_EQ(clock.sleeps.size(), 60u);
    const int16_t scroll = about.animation().intScrollY();
    EXPECT_EQ(scroll, 129 - 59);

    about.Unload();
    about.Show();
    about.timText_Timer();
    EXPECT_EQ(about.animation().intScrollY(), scroll - 1) << "a reopened window goes on where it stopped";
    about.Unload();
}

// Each frame ends with its pause (one sleep on the clock); Escape is answered
// once the frame under way has ended, not after some more.
TEST(AboutWindow, AnswersEscapeWithinAFrameWhileScrolling)
{
    SteppedClock clock;
    QWidget mainWindow;
    frmAboutScreen about(&mainWindow);
    about.Show();
    QTRY_VERIFY_WITH_TIMEOUT(clock.sleeps.size() >= 3, 30000);
    ASSERT_TRUE(about.blnStarted());
    const size_t framesBefore = clock.sleeps.size();
    QCoreApplication::postEvent(about.window(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    QTRY_VERIFY_WITH_TIMEOUT(!about.IsLoaded(), 30000);
    EXPECT_LE(clock.sleeps.size() - framesBefore, 1u) << "frames shown after Escape";
    for (const uint32_t pause : clock.sleeps)
        EXPECT_LE(pause, 50u);
    EXPECT_TRUE(mainWindow.isVisible());
}

TEST(AboutWindow, AWindowClosedJustBeforeTheObjectGoesNeitherTicksNorOutlivesIt)
{
    QPointer<QDialog> closed;
    {
        QWidget mainWindow;
        frmAboutScreen about(&mainWindow);
        about.Show();
        closed = about.window();
        about.Unload();
        EXPECT_FALSE(closed->findChild<QTimer*>("timText")->isActive());
    }
    EXPECT_TRUE(closed.isNull()) << "the object deletes the window it closed";
    QTest::qWait(20); // no tick may reach the deleted object
}

} // namespace
} // namespace quendrel
