#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <limits>

#include "platform/user/PopUpBox.h"
#include "platform/user/Window.h"

namespace quendrel::user {
namespace {

// Only tells "by itself" from "never": how close to the second it closes is
// measured in bench/popup.
TEST(PopUp, ClosesItselfAfterTheGivenSeconds)
{
    PopUpBoxShell shell;
    QElapsedTimer clock;
    clock.start();
    const int32_t answer = shell.PopUp(u"Đã Thực Hiện Xong", 1, u"Coded By Brannoc", 64);
    EXPECT_EQ(answer, scripting::WshShell::kTimedOut);
    EXPECT_GE(clock.elapsed(), 950);
    EXPECT_LT(clock.elapsed(), 10000);
}

TEST(PopUp, WaitsBeyondTheLongestTimerForLongTimeouts)
{
    // 4294968 s is 704 ms past 2^32 ms: a product in 32 bits would close at once.
    for (const int32_t seconds : {4294968, 2147484, std::numeric_limits<int32_t>::max()}) {
        PopUpBoxShell shell;
        QElapsedTimer shown;
        QTimer presser;
        QObject::connect(&presser, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr)
                return;
            if (!shown.isValid())
                shown.start();
            else if (shown.elapsed() >= 1200)
                box->button(QMessageBox::Ok)->click();
        });
        presser.start(10);
        EXPECT_EQ(shell.PopUp(u"Đã Thực Hiện Xong", seconds, u"Coded By Brannoc", 64), scripting::WshShell::kOk)
            << seconds << " seconds";
    }
}

TEST(PopUp, ClosesAtOnceOnOkWithItsTextTitleAndIcon)
{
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

    // The timeout is far off, so OK is the only way it can close.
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
