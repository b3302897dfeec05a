#include <QApplication>
#include <QFileDialog>
#include <QFontInfo>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

#include "about/frmAboutScreen.h"
#include "app/windows/Deletestyles.h"
#include "app/windows/PlatformObjects.h"
#include "app/windows/WorkbookListTexts.h"
#include "platform/excel/ExcelApplication.h"
#include "ui/EventHandler.h"
#include "errors/Errors.h"
#include "support/RecordingShell.h"
#include "ui/Catalog.h"
#include "ui/ShowMessage.h"

namespace quendrel {
namespace {

struct ControlLayout {
    const char* name;
    QRect geometry;
    qreal points;
    bool bold;
    bool underline;
    const char* family;
};

TEST(MainWindow, HasTheMakerCaptionAndItsLayout)
{
    Deletestyles window;
    window.Form_Load();
    ASSERT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Coded By Brannoc"));
    EXPECT_EQ(window.size(), QSize(217, 82));
    EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "the border is fixed";
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);

    const ControlLayout controls[] = {
        {"Delete_styles", {8, 8, 201, 33}, 11.25, true, false, "Arial"},
        {"About", {72, 48, 73, 25}, 8.25, true, true, "Arial"},
    };
    for (const auto& expected : controls) {
        auto* button = window.findChild<QPushButton*>(expected.name);
        ASSERT_NE(button, nullptr) << expected.name;
        EXPECT_EQ(button->geometry(), expected.geometry) << expected.name;
        EXPECT_EQ(button->font().family(), QString(expected.family)) << expected.name;
        EXPECT_DOUBLE_EQ(button->font().pointSizeF(), expected.points) << expected.name;
        EXPECT_EQ(button->font().bold(), expected.bold) << expected.name;
        EXPECT_EQ(button->font().underline(), expected.underline) << expected.name;
        EXPECT_FALSE(button->isDefault()) << expected.name;
    }
    EXPECT_EQ(window.deleteStylesButton()->text(), QStringLiteral("Delete styles Office Excel"));
}

TEST(MainWindow, CaptionIsSetAsUnicodeText)
{
    Deletestyles window;
    const std::u16string vietnamese = u"Đã Thực Hiện Xong";
    window.SetUniText(window.hWnd(), vietnamese);
    EXPECT_EQ(window.windowTitle().toStdU16String(), vietnamese);
}

// Closes the About window in each of the ways a user can.
enum class CloseBy { OkClick, EnterKey, CloseBox };

class AboutSwap : public ::testing::TestWithParam<CloseBy> {};

TEST_P(AboutSwap, ShowsAboutInsteadOfMainAndBackOnClose)
{
    Deletestyles window;
    window.Form_Load();

    for (int round = 0; round < 2; ++round) {
        QTest::mouseClick(window.aboutButton(), Qt::LeftButton);
        frmAboutScreen* about = window.aboutScreen();
        ASSERT_NE(about, nullptr);
        ASSERT_TRUE(about->IsLoaded());
        AboutWindow* aboutWindow = about->window();
        QTRY_VERIFY_WITH_TIMEOUT(aboutWindow->isVisible(), 30000);
        EXPECT_FALSE(window.isVisible()) << "the two windows are never shown together";
        EXPECT_EQ(aboutWindow->windowTitle().toStdU16String(), u"Thông Tin Ứng Dụng ...");
        EXPECT_EQ(about->strCredits().substr(0, 8), "Quendrel");

        QPointer<AboutWindow> watched(aboutWindow);
        switch (GetParam()) {
        case CloseBy::OkClick: QTest::mouseClick(aboutWindow->cmdOk(), Qt::LeftButton); break;
        case CloseBy::EnterKey: QTest::keyClick(aboutWindow, Qt::Key_Return); break;
        case CloseBy::CloseBox: aboutWindow->close(); break;
        }
        QTRY_VERIFY_WITH_TIMEOUT(watched.isNull(), 30000);
        EXPECT_TRUE(window.isVisible());
        EXPECT_FALSE(about->IsLoaded());
        const auto aboutWindows = QApplication::topLevelWidgets();
        for (QWidget* widget : aboutWindows)
            EXPECT_FALSE(widget->objectName() == "frmAboutScreen" && widget->isVisible());
    }
}

INSTANTIATE_TEST_SUITE_P(EveryWay, AboutSwap,
                         ::testing::Values(CloseBy::OkClick, CloseBy::EnterKey, CloseBy::CloseBox));

TEST(AboutWindow, HasItsLayout)
{
    Deletestyles window;
    window.Form_Load();
    window.About_Click();
    AboutWindow* about = window.aboutScreen()->window();
    EXPECT_EQ(about->size(), QSize(305, 171));
    EXPECT_EQ(about->cmdOk()->geometry(), QRect(116, 144, 73, 25));
    EXPECT_EQ(about->cmdOk()->text(), QStringLiteral("&Ok"));
    EXPECT_TRUE(about->cmdOk()->isDefault());
    EXPECT_EQ(about->cmdOk()->font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_FALSE(about->picText()->isVisible());
    EXPECT_EQ(about->picText()->geometry(), QRect(0, 0, 305, 129));
    EXPECT_EQ(about->picText()->palette().color(QPalette::Window), QColor(0, 0, 0));
    EXPECT_EQ(about->picText()->palette().color(QPalette::WindowText), QColor(255, 255, 0));
    EXPECT_EQ(about->picText()->font().family(), QStringLiteral("Comic Sans MS"));
    EXPECT_DOUBLE_EQ(about->picText()->font().pointSizeF(), 11.25);
    EXPECT_EQ(about->timText()->interval(), 1);
    about->cmdOk()->click();
}

TEST(MainWindow, AFailingHandlerIsReportedAndTheProgramGoesOn)
{
    testing::RecordingShell shell;
    RunEventHandler([] { throw PlatformError("The file \"/data/Book.xlsx\" cannot be read: Permission denied"); });
    ASSERT_EQ(shell.boxes.size(), 1u);
    EXPECT_EQ(shell.boxes[0].title, u"Coded By Brannoc");
    EXPECT_EQ(shell.boxes[0].text,
              u"Có lỗi xảy ra:\nThe file \"/data/Book.xlsx\" cannot be read: Permission denied");
    EXPECT_EQ(shell.boxes[0].type, 16);
}

} // namespace
} // namespace quendrel

namespace quendrel {
namespace {

TEST(Fonts, TheLayoutFacesResolveToTheirMetricTwins)
{
    const struct {
        const char* asked;
        const char* resolved;
    } faces[] = {{"Arial", "Liberation Sans"}, {"Comic Sans MS", "Comic Neue"}, {"MS Sans Serif", "Liberation Sans"}};
    for (const auto& face : faces)
        EXPECT_EQ(QFontInfo(QFont(face.asked)).family(), QString(face.resolved)) << face.asked;
}

} // namespace
} // namespace quendrel

namespace quendrel {
namespace {

TEST(DeleteStyles, ACancelledDialogDoesNothingAtAll)
{
    RegisterPlatformObjects();
    testing::RecordingShell shell;
    Deletestyles window;
    window.Form_Load();

    // Cancels the file dialog as soon as it is up, after checking what it offers.
    QStringList offered;
    QTimer canceller;
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        offered = dialog->nameFilters();
        dialog->reject();
    });
    canceller.start(10);
    QTest::mouseClick(window.deleteStylesButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!offered.isEmpty() && !window.IsCleaning(), 30000);
    canceller.stop();

    EXPECT_EQ(offered.first(), QStringLiteral("Excel Files (*.xls *.xlsx *.xlsm *.xlsb *.xlam)"));
    EXPECT_TRUE(shell.boxes.empty());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Coded By Brannoc"));
}

} // namespace
} // namespace quendrel

namespace quendrel {
namespace {

// The window's boxes say an error as the command line does, in the run's
// language on every line: the summary of several workbooks, the question
// before them, and the box of a failing handler name the workbook once,
// first, and keep the layer's detail out.
TEST(MainWindow, ErrorsInTheBoxesInOneLanguageNamingTheWorkbookOnce)
{
    const ErrorFacts damaged{ErrorKind::DamagedWorkbook, "/data/Book.xlsx",
                             "Cannot open the package /data/Book.xlsx: truncated", {}, {}};
    const ErrorFacts denied{ErrorKind::ReadPermissionDenied, "/data/Book.xlsx",
                            "Cannot read \"/data/Book.xlsx\": Permission denied", {}, {}};
    struct Case {
        const char* what;
        std::function<std::u16string()> text;
        std::u16string vietnamese, english;
    } cases[] = {
        {"the summary",
         [&] { return SummaryText({{"/data/Book.xlsx", 0, damaged}, {"/data/Two.xlsx", 2, std::nullopt}}); },
         u"Đã Thực Hiện Xong\n\n/data/Book.xlsx: Có lỗi xảy ra: sổ tính bị hỏng; sổ tính được giữ nguyên\n"
         u"/data/Two.xlsx: Đã Xóa 2 styles Rác",
         u"Done\n\n/data/Book.xlsx: An error occurred: the workbook is damaged; it was left as it was\n"
         u"/data/Two.xlsx: Removed 2 custom styles"},
        {"the question",
         [&] {
             const WorkbookSurvey survey{"/data/Book.xlsx", WorkbookSurvey::Finding::Unreadable, 0, denied};
             return QuestionText({survey});
         },
         u"Không Có styles Rác Nào\n\n/data/Book.xlsx: Có lỗi xảy ra: không có quyền đọc; sổ tính được giữ nguyên",
         u"No custom styles to remove\n\n/data/Book.xlsx: An error occurred: permission denied (reading); it was left "
         u"as it was"},
        {"a failing handler", [&] { return ErrorMessageText(damaged); },
         u"Có lỗi xảy ra:\n/data/Book.xlsx: sổ tính bị hỏng; sổ tính được giữ nguyên",
         u"An error occurred:\n/data/Book.xlsx: the workbook is damaged; it was left as it was"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetRunLanguage(Language::Vietnamese);
        EXPECT_EQ(c.text(), c.vietnamese);
        SetRunLanguage(Language::English);
        EXPECT_EQ(c.text(), c.english);
    }
    SetRunLanguage(Language::Vietnamese);
}

} // namespace
} // namespace quendrel
