#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "platform/user/PopUpBox.h"
#include "platform/user/Window.h"
#include "support/SteppedClock.h"

namespace quendrel::user {
namespace {

// The box under a clock that moves only when told: while it is up, each leg
// of its timeout is made to pass on the clock (`early` ms short of its end the
// first time) and its timer made due; with no leg running, OK is pressed.
// How close to the real second it closes is measured in bench/popup.
struct SteppedPopUp {
    std::vector<int> legs; // the timer's interval at each step
    int32_t answer = 0;
};

SteppedPopUp RunWithSteppedClock(int32_t seconds, int early)
{
    quendrel::testing::SteppedClock clock;
    PopUpBoxShell shell;
    SteppedPopUp run;
    constexpr size_t kMostLegs = 1001; // beyond the longest timeout's 1000
    QTimer stepper;
    QObject::connect(&stepper, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        auto* timeout = box->findChild<QTimer*>("timeout");
        if (timeout == nullptr || !timeout->isActive() || run.legs.size() == kMostLegs) {
            box->button(QMessageBox::Ok)->click();
            return;
        }
        if (timeout->interval() == 0)
            return; // made due, not yet handled
        run.legs.push_back(timeout->interval());
        clock.Advance(timeout->interval() - (run.legs.size() == 1 ? early : 0));
        timeout->start(0);
    });
    stepper.start(0);
    run.answer = shell.PopUp(u"Đã Thực Hiện Xong", seconds, u"Coded By Brannoc", 64);
    return run;
}

TEST(PopUp, ClosesItselfWhenTheGivenSecondsHavePassedOnTheClock)
{
    constexpr int kLongest = std::numeric_limits<int>::max(); // a timer's longest run, in ms
    struct Case {
        int32_t seconds;
        int early;
        std::vector<int> legs;
        int32_t answer;
    };
    const Case cases[] = {
        {1, 0, {1000}, scripting::WshShell::kTimedOut},
        {1, 1, {1000, 1}, scripting::WshShell::kTimedOut}, // a millisecond short does not close it
        // 4294968 s is 704 ms past 2^32 ms: a product in 32 bits would close at once.
        {4294968, 0, {kLongest, kLongest, 706}, scripting::WshShell::kTimedOut},
        {2147484, 0, {kLongest, 353}, scripting::WshShell::kTimedOut},
        {std::numeric_limits<int32_t>::max(), 0, std::vector<int>(1000, kLongest), scripting::WshShell::kTimedOut},
        {0, 0, {}, scripting::WshShell::kOk}, // never by itself
        {-5, 0, {}, scripting::WshShell::kOk},
    };
    for (const Case& c : cases) {
        const SteppedPopUp run = RunWithSteppedClock(c.seconds, c.early);
        EXPECT_EQ(run.answer, c.answer) << c.seconds << " seconds";
        EXPECT_EQ(run.legs, c.legs) << c.seconds << " seconds";
    }
}

TEST(PopUp, ClosesAtOnceOnOkWithItsTextTitleAndIcon)
{
    quendrel::testing::SteppedClock clock; // still, so that OK is the only way it can close
    PopUpBoxShell shell;
    QString seenText, seenTitle;
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    int seenButtons = 0;
    // Presses OK as soon as the box is up.
    QTimer presser;
    QObject::connect(&presser, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        seenText = box->text();
        seenTitle = box->windowTitle();
        seenIcon = box->icon();
        seenButtons = static_cast<int>(box->buttons().size());
        box->button(QMessageBox::Ok)->click();
    });
    presser.start(10);

    const int32_t answer = shell.PopUp(u"Đã Thực Hiện Xong", 60, u"Coded By Brannoc", 64);
    EXPECT_EQ(answer, scripting::WshShell::kOk);
    EXPECT_EQ(seenText.toStdU16String(), u"Đã Thực Hiện Xong");
    EXPECT_EQ(seenTitle.toStdU16String(), u"Coded By Brannoc");
    EXPECT_EQ(seenIcon, QMessageBox::Information);
    EXPECT_EQ(seenButtons, 1);
}

TEST(DefWindowProcW, SetsTheCaptionOfAKnownWindowOnly)
{
    QWidget widget;
    WindowHandle handle(&widget);
    const std::u16string caption = u"Thông Tin Ứng Dụng ...";
    EXPECT_EQ(DefWindowProcW(handle.value(), WM_SETTEXT, 0, reinterpret_cast<intptr_t>(caption.c_str())), 1);
    EXPECT_EQ(widget.windowTitle().toStdU16String(), caption);
    EXPECT_EQ(DefWindowProcW(handle.value(), WM_GETTEXTLENGTH, 0, 0), 22);
    EXPECT_EQ(DefWindowProcW(handle.value() + 1, WM_SETTEXT, 0, reinterpret_cast<intptr_t>(u"x")), 0);
}

} // namespace
} // namespace quendrel::user
