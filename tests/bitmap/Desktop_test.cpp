#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "bitmap/clsBitmap.h"
#include "platform/kernel/Timing.h"
#include "platform/runtime/RuntimeErrors.h"
#include "platform/user/DisplayModes.h"
#include "platform/user/Window.h"
#include "platform/user/Windows.h"
#include "support/SteppedClock.h"

namespace quendrel {
namespace {

using testing::SteppedClock;

TEST(Pause, SleepsOrWaitsBusilyAsAsked)
{
    struct Case {
        const char* name;
        int32_t start;
        int32_t ticks;
        bool sleep;
        std::vector<uint32_t> sleeps;
        int eventTurns;
    };
    const Case cases[] = {
        {"zero returns before any event", 1000, 0, false, {}, 0},
        {"negative returns before any event", 1000, -5, false, {}, 0},
        {"negative sleep sleeps 0 ms", 1000, -5, true, {0}, 0},
        {"sleep handles no events", 1000, 30, true, {30}, 0},
        {"busy wait handles events until the time is up", 1000, 50, false, {}, 50},
        {"busy wait across the tick count's wrap", INT32_MAX - 20, 50, false, {}, 50},
        {"busy wait across the wrap to 0", -20, 50, false, {}, 50},
    };
    for (const auto& c : cases) {
        SteppedClock clock(c.start);
        clsBitmap bitmap;
        EXPECT_NO_THROW(bitmap.Pause(c.ticks, c.sleep)) << c.name;
        EXPECT_EQ(clock.sleeps, c.sleeps) << c.name;
        EXPECT_EQ(clock.eventTurns, c.eventTurns) << c.name;
    }
}

TEST(Pause, BusyWaitDispatchesWaitingEventsOnTheRealClock)
{
    clsBitmap bitmap;
    bool handled = false;
    QTimer::singleShot(0, [&] { handled = true; });
    bitmap.Pause(0);
    EXPECT_FALSE(handled) << "a pause of 0 handles nothing";
    const int32_t start = bitmap.GetTick();
    bitmap.Pause(30);
    const int32_t elapsed = bitmap.GetTick() - start;
    EXPECT_TRUE(handled);
    EXPECT_GE(elapsed, 30);
    // How soon after 30 ms it ends is the machine's load; a pause counted in
    // seconds would take 30 s.
    EXPECT_LT(elapsed, 20000);
}

TEST(FlashWindow, TogglesTheCaptionTimesOverAtTheInterval)
{
    struct Case {
        int16_t times;
        int32_t interval;
        bool invert;
        int flashes;
        bool highlightedAfter;
    };
    const Case cases[] = {
        {6, 400, true, 6, false}, // the defaults: back to the look it had
        {3, 400, true, 3, true},  // an odd count leaves it toggled
        {3, 100, false, 3, false},
        {0, 400, true, 0, false},
        {-4, 400, true, 0, false},
    };
    QWidget widget;
    user::WindowHandle handle(&widget);
    for (const auto& c : cases) {
        user::FlashWindow(handle.value(), false);
        SteppedClock clock;
        clock.stepPerEventTurn = c.interval; // one turn of the busy wait per flash
        const int32_t start = clock.Now();
        clsBitmap bitmap;
        bitmap.FlashWindow(handle.value(), c.times, c.interval, c.invert);
        EXPECT_EQ(clock.eventTurns, c.flashes) << c.times;
        EXPECT_EQ(clock.Now() - start, c.flashes * c.interval) << c.times;
        EXPECT_EQ(user::IsCaptionHighlighted(handle.value()), c.highlightedAfter) << c.times;
    }
}

TEST(FlashWindow, DefaultsFlashSixTimes400MsApart)
{
    QWidget widget;
    user::WindowHandle handle(&widget);
    SteppedClock clock;
    const int32_t start = clock.Now();
    clsBitmap bitmap;
    bitmap.FlashWindow(handle.value());
    EXPECT_GE(clock.Now() - start, 2400);
    EXPECT_FALSE(user::IsCaptionHighlighted(handle.value()));
}

TEST(FlashWindow, ItsSixteenBitCounterOverflowsAfterTheLastOf32767)
{
    QWidget widget;
    user::WindowHandle handle(&widget);
    SteppedClock clock;
    clsBitmap bitmap;
    EXPECT_THROW(bitmap.FlashWindow(handle.value(), 32767, 0), runtime::OverflowError);
    EXPECT_TRUE(user::IsCaptionHighlighted(handle.value())) << "32767 toggles were made";
}

class KeyState : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(50, 50);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Forget what earlier tests left pressed.
        for (int code = 0; code < 256; ++code)
            bitmap.MouseKeyPressed(code);
    }
    void TearDown() override
    {
        for (Qt::Key key : {Qt::Key_A, Qt::Key_B})
            QTest::keyRelease(&window, key);
        QTest::mouseRelease(&window, Qt::LeftButton);
    }

    QWidget window;
    user::WindowHandle handle{&window};
    clsBitmap bitmap;
};

TEST_F(KeyState, GetKeyCodeTakesTheLowestKeyThatWasDownAtTheLastQueryToo)
{
    QTest::keyPress(&window, Qt::Key_B);
    EXPECT_EQ(bitmap.GetKeyCode(), -1) << "B reads 0x8001 on the first query";
    QTest::keyPress(&window, Qt::Key_A);
    EXPECT_EQ(bitmap.GetKeyCode(), 0x42) << "A is new, B is held";
    EXPECT_EQ(bitmap.GetKeyCode(), 0x41) << "both held: the lowest code";
    EXPECT_EQ(bitmap.GetKeyCode(2), -1) << "only key state 1 is recognised";
    QTest::keyRelease(&window, Qt::Key_A);
    QTest::keyRelease(&window, Qt::Key_B);
    EXPECT_EQ(bitmap.GetKeyCode(), -1);
}

TEST_F(KeyState, MouseKeyPressedIsTrueWhileHeldExceptOnItsFirstQuery)
{
    QTest::mousePress(&window, Qt::LeftButton);
    EXPECT_FALSE(bitmap.MouseKeyPressed(1)) << "0x8001: newly pressed";
    EXPECT_TRUE(bitmap.MouseKeyPressed(1));
    EXPECT_TRUE(bitmap.MouseKeyPressed(1));
    EXPECT_FALSE(bitmap.MouseKeyPressed(2));
    QTest::mouseRelease(&window, Qt::LeftButton);
    EXPECT_FALSE(bitmap.MouseKeyPressed(1));
}

TEST(HideMouse, EachCallMovesTheDisplayCounterByOne)
{
    clsBitmap bitmap;
    const auto hidden = [] {
        return QGuiApplication::overrideCursor() != nullptr
               && QGuiApplication::overrideCursor()->shape() == Qt::BlankCursor;
    };
    ASSERT_FALSE(hidden());
    bitmap.HideMouse();
    bitmap.HideMouse();
    EXPECT_TRUE(hidden());
    bitmap.ShowMouse();
    EXPECT_TRUE(hidden()) << "two hides need two shows";
    bitmap.ShowMouse();
    EXPECT_FALSE(hidden());
    bitmap.ShowMouse();
    EXPECT_FALSE(hidden());
    bitmap.HideMouse();
    EXPECT_FALSE(hidden()) << "the counter is back at 0, which shows";
}

TEST(ScreenQueries, GetScreenResAndMousePositionMatchTheScreen)
{
    clsBitmap bitmap;
    int16_t width = 0;
    int16_t height = 0;
    bitmap.GetScreenRes(width, height);
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    EXPECT_EQ(width, screen.width());
    EXPECT_EQ(height, screen.height());

    int16_t x = -7;
    int16_t y = -7;
    bitmap.MousePosition(x, y);
    EXPECT_EQ(x, QCursor::pos().x());
    EXPECT_EQ(y, QCursor::pos().y());
}

TEST(TitleToTray, WithoutANotificationAreaOnlyHidesAndShows)
{
    QWidget form;
    user::WindowHandle handle(&form);
    form.show();
    clsBitmap bitmap;
    bitmap.TitleToTray(form);
    EXPECT_FALSE(form.isVisible());
    bitmap.TrayToTitle(form);
    EXPECT_TRUE(form.isVisible());
}

TEST(LockWindow, SuspendsPaintingUntilUnlocked)
{
    QWidget form;
    user::WindowHandle handle(&form);
    clsBitmap bitmap;
    bitmap.LockWindow(form);
    EXPECT_FALSE(form.updatesEnabled());
    EXPECT_EQ(user::LockedWindow(), handle.value());
    bitmap.UnLockWindow();
    EXPECT_TRUE(form.updatesEnabled());
    EXPECT_EQ(user::LockedWindow(), 0);
}

TEST(IsFormActive, FollowsTheActiveWindow)
{
    QWidget form;
    user::WindowHandle handle(&form);
    QWidget other;
    user::WindowHandle otherHandle(&other);
    clsBitmap bitmap;
    form.show();
    other.show();
    form.activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(form.isActiveWindow(), 30000);
    EXPECT_TRUE(bitmap.IsFormActive(form));
    EXPECT_FALSE(bitmap.IsFormActive(other));
    EXPECT_EQ(bitmap.GetActivehWnd(), handle.value());
}

// Records what reaches the display back end, and accepts one mode.
class RecordingDisplayModes : public user::DisplayModes {
public:
    struct Call {
        bool hasMode;
        uint32_t flags;
        user::DEVMODEA mode;
    };

    bool EnumDisplaySettings(uint32_t modeNumber, user::DEVMODEA& mode) override
    {
        enumerated.push_back(modeNumber);
        mode.dmPelsWidth = 1920;
        mode.dmPelsHeight = 1080;
        mode.dmDisplayFrequency = 75;
        return true;
    }
    int32_t ChangeDisplaySettings(const user::DEVMODEA* mode, uint32_t flags) override
    {
        Call call{mode != nullptr, flags, {}};
        if (mode != nullptr)
            call.mode = *mode;
        calls.push_back(call);
        if (mode == nullptr)
            return user::DISP_CHANGE_SUCCESSFUL;
        return mode->dmPelsWidth == 800 && mode->dmPelsHeight == 600 ? user::DISP_CHANGE_SUCCESSFUL
                                                                      : user::DISP_CHANGE_BADMODE;
    }

    std::vector<uint32_t> enumerated;
    std::vector<Call> calls;
};

class DisplayFlag : public ::testing::Test {
protected:
    void SetUp() override { previous = user::ReplaceDisplayModes(std::unique_ptr<user::DisplayModes>(modes)); }
    void TearDown() override { user::ReplaceDisplayModes(std::move(previous)); }

    std::vector<uint32_t> Flags() const
    {
        std::vector<uint32_t> flags;
        for (const auto& call : modes->calls)
            flags.push_back(call.hasMode ? call.flags : 0xDEAD);
        return flags;
    }

    static constexpr uint32_t kRestore = 0xDEAD; // no record, flags 0
    RecordingDisplayModes* modes = new RecordingDisplayModes;
    std::unique_ptr<user::DisplayModes> previous;
};

TEST_F(DisplayFlag, SetDisplayTestsThenChangesForNowAndRestoresOnce)
{
    clsBitmap bitmap;
    bitmap.SetDisplay(800, 600);
    EXPECT_EQ(modes->enumerated, std::vector<uint32_t>{0});
    EXPECT_EQ(Flags(), (std::vector<uint32_t>{user::CDS_TEST, user::CDS_FULLSCREEN}));
    const user::DEVMODEA& asked = modes->calls[0].mode;
    EXPECT_EQ(asked.dmSize, 124);
    EXPECT_EQ(asked.dmFields, 0x1C0000u);
    EXPECT_EQ(asked.dmBitsPerPel, 32u);
    EXPECT_EQ(asked.dmPelsWidth, 800u);
    EXPECT_EQ(asked.dmPelsHeight, 600u);
    EXPECT_EQ(asked.dmDisplayFrequency, 75u) << "the rest is what the enumeration put there";

    bitmap.ReturnOldDisplay();
    bitmap.ReturnOldDisplay();
    EXPECT_EQ(Flags(), (std::vector<uint32_t>{user::CDS_TEST, user::CDS_FULLSCREEN, kRestore}));
}

TEST_F(DisplayFlag, AModeThatFailsTheTestChangesNothingButStillCountsAsChanged)
{
    clsBitmap bitmap;
    bitmap.SetDisplay(-1, 600);
    EXPECT_EQ(modes->calls.at(0).mode.dmPelsWidth, 0xFFFFFFFFu) << "widened with its sign";
    bitmap.SetDisplay(1024, 768);
    EXPECT_EQ(Flags(), (std::vector<uint32_t>{user::CDS_TEST, user::CDS_TEST}));
    bitmap.ReturnOldDisplay();
    EXPECT_EQ(Flags(), (std::vector<uint32_t>{user::CDS_TEST, user::CDS_TEST, kRestore}));
}

TEST_F(DisplayFlag, TheFlagBelongsToTheObject)
{
    clsBitmap changer;
    clsBitmap other;
    other.ReturnOldDisplay();
    changer.SetDisplay(800, 600);
    other.ReturnOldDisplay();
    EXPECT_EQ(Flags(), (std::vector<uint32_t>{user::CDS_TEST, user::CDS_FULLSCREEN}));
}

TEST(DisplayModes, TheStandInKnowsTheCurrentModeOnlyAndChangesNothing)
{
    user::CurrentModeOnly modes;
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    user::DEVMODEA mode;
    std::memset(&mode, 0, sizeof mode);
    mode.dmSize = sizeof mode;
    ASSERT_TRUE(modes.EnumDisplaySettings(0, mode));
    EXPECT_EQ(mode.dmPelsWidth, static_cast<uint32_t>(screen.width()));
    EXPECT_EQ(mode.dmPelsHeight, static_cast<uint32_t>(screen.height()));
    EXPECT_EQ(mode.dmSize, 124);
    user::DEVMODEA next = mode;
    EXPECT_FALSE(modes.EnumDisplaySettings(1, next));

    mode.dmFields = user::DM_PELSWIDTH | user::DM_PELSHEIGHT;
    EXPECT_EQ(modes.ChangeDisplaySettings(&mode, user::CDS_TEST), user::DISP_CHANGE_SUCCESSFUL);
    mode.dmPelsWidth += 1;
    EXPECT_EQ(modes.ChangeDisplaySettings(&mode, user::CDS_TEST), user::DISP_CHANGE_BADMODE);
    EXPECT_EQ(modes.ChangeDisplaySettings(nullptr, 0), user::DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(QGuiApplication::primaryScreen()->geometry().size(), screen);
}

} // namespace
} // namespace quendrel
