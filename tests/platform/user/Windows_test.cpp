#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <string>

#include "platform/user/Window.h"
#include "platform/user/Windows.h"

namespace quendrel::user {
namespace {

// A top-level window with two registered children and one that is not.
struct Forms {
    Forms()
    {
        form.setObjectName("ThunderRT6FormDC");
        form.setWindowTitle("Coded By Brannoc");
        form.setGeometry(40, 30, 200, 100);
        first.setObjectName("ThunderRT6CommandButton");
        second.setObjectName("TrayNotifyWnd");
        second.setGeometry(10, 20, 50, 25);
        form.show();
    }

    QWidget form;
    WindowHandle formHandle{&form};
    QPushButton unregistered{&form};
    QPushButton first{&form};
    WindowHandle firstHandle{&first};
    QWidget second{&form};
    WindowHandle secondHandle{&second};
};

TEST(WindowRegistry, FindsTheProgramsTopLevelWindowsByClassAndCaption)
{
    Forms forms;
    const HWND form = forms.formHandle.value();
    struct Case {
        const char* className;
        const char* caption;
        HWND expected;
    };
    const Case cases[] = {
        {"ThunderRT6FormDC", nullptr, form},
        {"ThunderRT6FormDC", "Coded By Brannoc", form},
        {nullptr, "Coded By Brannoc", form},
        {"ThunderRT6FormDC", "Another caption", 0},
        {"ThunderRT6CommandButton", nullptr, 0}, // a child is no top-level window
        {"Shell_TrayWnd", nullptr, 0},           // no task bar here
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindWindowA(c.className, c.caption), c.expected)
            << (c.className ? c.className : "-") << " / " << (c.caption ? c.caption : "-");
}

TEST(WindowRegistry, WalksChildrenInRegistrationOrderAndNamesTheirClasses)
{
    Forms forms;
    const HWND child = GetWindow(forms.formHandle.value(), GW_CHILD);
    EXPECT_EQ(child, forms.firstHandle.value());
    const HWND next = GetWindow(child, GW_HWNDNEXT);
    EXPECT_EQ(next, forms.secondHandle.value());
    EXPECT_EQ(GetWindow(next, GW_HWNDNEXT), 0);
    EXPECT_EQ(GetWindow(next, GW_CHILD), 0);
    EXPECT_EQ(GetWindow(0x7FFF0000, GW_CHILD), 0);

    char buffer[32];
    EXPECT_EQ(GetClassNameA(next, buffer, sizeof buffer), 13);
    EXPECT_EQ(std::string(buffer), "TrayNotifyWnd");
    EXPECT_EQ(GetClassNameA(next, buffer, 5), 4) << "cut to the buffer, zero-terminated";
    EXPECT_EQ(std::string(buffer), "Tray");
    EXPECT_EQ(GetClassNameA(0x7FFF0000, buffer, sizeof buffer), 0);
}

TEST(WindowRegistry, GetWindowRectGivesTheOuterRectangleOnTheScreen)
{
    Forms forms;
    gdi::RECT rect;
    ASSERT_TRUE(GetWindowRect(forms.formHandle.value(), &rect));
    const QRect frame = forms.form.frameGeometry();
    EXPECT_EQ(rect.left, frame.left());
    EXPECT_EQ(rect.top, frame.top());
    EXPECT_EQ(rect.right - rect.left, frame.width());
    EXPECT_EQ(rect.bottom - rect.top, frame.height());

    ASSERT_TRUE(GetWindowRect(forms.secondHandle.value(), &rect));
    const QPoint origin = forms.form.mapToGlobal(QPoint(10, 20));
    EXPECT_EQ(rect.left, origin.x());
    EXPECT_EQ(rect.top, origin.y());
    EXPECT_EQ(rect.right - rect.left, 50);
    EXPECT_EQ(rect.bottom - rect.top, 25);

    EXPECT_FALSE(GetWindowRect(0x7FFF0000, &rect));
}

TEST(WindowRegistry, LocksOneWindowAtATime)
{
    Forms forms;
    const HWND form = forms.formHandle.value();
    const HWND child = forms.firstHandle.value();
    EXPECT_TRUE(LockWindowUpdate(form));
    EXPECT_FALSE(LockWindowUpdate(child)) << "another window is locked";
    EXPECT_TRUE(LockWindowUpdate(0));
    EXPECT_TRUE(forms.form.updatesEnabled());
    EXPECT_FALSE(LockWindowUpdate(0)) << "nothing left to lift";
}

TEST(WindowRegistry, FlashWindowTogglesOrResetsTheCaption)
{
    Forms forms;
    const HWND form = forms.formHandle.value();
    EXPECT_FALSE(FlashWindow(form, true));
    EXPECT_TRUE(IsCaptionHighlighted(form));
    EXPECT_TRUE(FlashWindow(form, true));
    EXPECT_FALSE(IsCaptionHighlighted(form));
    FlashWindow(form, true);
    EXPECT_TRUE(FlashWindow(form, false));
    EXPECT_FALSE(IsCaptionHighlighted(form));
    EXPECT_FALSE(FlashWindow(0x7FFF0000, true));
}

} // namespace
} // namespace quendrel::user
