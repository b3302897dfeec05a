// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

#include "about/frmAboutScreen.h"
#include "app/windows/Deletestyles.h"
#include "app/windows/PlatformObjects.h"
#include "app/windows/WorkbookListTexts.h"
#include "app/windows/WorkbookRuns.h"
#include "cleaning/PackageFixture.h"
#include "support/FileBytes.h"
#include "support/RecordingShell.h"
#include "support/ScratchFolder.h"

namespace quendrel {
namespace {

using namespace quendrel::testing::package;
using quendrel::testing::ReadBytes;
using quendrel::testing::ScratchFolder;

constexpr const char16_t* kDone = u"Đã Thực Hiện Xong";

bool HasCustomStyles(const std::string& path)
{
    return ReadPackage(path).at("xl/styles.xml").find("Custom") != std::string::npos;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Answers the question box the first time it is up with `answer`, keeping its
// text and which button was the default; boxes of another kind are left be.
class QuestionAnswerer {
public:
    explicit QuestionAnswerer(std::function<void(QMessageBox&)> answer) : answer_(std::move(answer))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || box->objectName() != kQuestionBoxName || asked)
                return;
            asked = true;
            text = box->text();
            defaultButton = box->defaultButton() != nullptr ? box->defaultButton()->text() : QString();
            answer_(*box);
        });
        timer_.start(5);
    }
    bool asked = false;
    QString text;
    QString defaultButton;

private:
    std::function<void(QMessageBox&)> answer_;
    QTimer timer_;
};

struct Answer {
    const char* name;
    std::function<void(QMessageBox&)> answer;
    bool cleans;
};

// Started with a workbook (command line, "Open with"), the window asks first;
// every way but Delete styles leaves the file as it was, byte for byte.
TEST(StartedWithWorkbooks, AsksFirstAndOnlyDeleteStylesCleans)
{
    RegisterPlatformObjects();
    const Answer answers[] = {
        {"Escape", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, false},
        {"Cancel", [](QMessageBox& box) { box.button(QMessageBox::Cancel)->click(); }, false},
        {"close box", [](QMessageBox& box) { box.close(); }, false},
        {"Enter", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }, true},
        {"Delete styles", [](QMessageBox& box) { box.findChild<QPushButton*>("DeleteStyles")->click(); }, true},
    };
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.name);
        testing::RecordingShell shell;
        ScratchFolder folder;
        WritePackage(folder / "Book.xlsx", Workbook(StyleSheet(2)));
        const std::string before = ReadBytes(folder / "Book.xlsx");
        Deletestyles window;
        window.Form_Load();

        QuestionAnswerer answerer(a.answer);
        window.OpenWorkbooks({Q(folder / "Book.xlsx")});
        QTRY_VERIFY_WITH_TIMEOUT(answerer.asked && !window.IsCleaning(), 20000);

        EXPECT_EQ(answerer.text.toStdU16String(),
                  u"Xóa styles Rác trong các tệp sau?\n\n" + Q(folder / "Book.xlsx").toStdU16String() + u": 2 styles Rác");
        EXPECT_EQ(answerer.defaultButton, QStringLiteral("Delete styles"));
        if (a.cleans) {
            EXPECT_FALSE(HasCustomStyles(folder / "Book.xlsx"));
            // One workbook: the messages of a single run, exactly.
            EXPECT_EQ(shell.texts(), (std::vector<std::u16string>{u"Đã Xóa Xong:  2 styles Rác", kDone}));
        } else {
            EXPECT_EQ(ReadBytes(folder / "Book.xlsx"), before);
            EXPECT_TRUE(shell.boxes.empty());
        }
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"Book.xlsx"});
    }
}

// A workbook another program has open is cleaned only when the user, told
// why, says so (the command line's --force).
TEST(DroppedWorkbooks, OneOpenElsewhereIsCleanedOnlyWhenTheUserAgrees)
{
    RegisterPlatformObjects();
    for (const bool agree : {false, true}) {
        SCOPED_TRACE(agree ? "Delete styles" : "Cancel");
        testing::RecordingShell shell;
        ScratchFolder folder;
        WritePackage(folder / "Book.xlsx", Workbook(StyleSheet(2)));
        testing::WriteBytes(folder / ".~lock.Book.xlsx#", ",Lan Pham,pc-3,24.12.2026 08:00,file:///home/lan;");
        const std::string before = ReadBytes(folder / "Book.xlsx");
        Deletestyles window;
        window.Form_Load();

        QuestionAnswerer answerer([agree](QMessageBox& box) {
            if (agree)
                box.findChild<QPushButton*>("DeleteStyles")->click();
            else
                box.button(QMessageBox::Cancel)->click();
        });
        window.CleanWorkbooks({Q(folder / "Book.xlsx")});
        QTRY_VERIFY_WITH_TIMEOUT(answerer.asked && !window.IsCleaning(), 20000);

        EXPECT_EQ(answerer.text.toStdU16String(),
                  Q(folder / "Book.xlsx").toStdU16String() +
                      u"\nsổ tính đang mở trong LibreOffice, bởi Lan Pham (.~lock.Book.xlsx#)\n\nVẫn Xóa styles Rác?");
        if (agree) {
            EXPECT_FALSE(HasCustomStyles(folder / "Book.xlsx"));
            EXPECT_EQ(shell.texts(), (std::vector<std::u16string>{u"Đã Xóa Xong:  2 styles Rác", kDone}));
        } else {
            EXPECT_EQ(ReadBytes(folder / "Book.xlsx"), before);
            EXPECT_TRUE(shell.boxes.empty());
        }
    }
}

// Missing files and files that are not workbooks are named in the question;
// only what the box showed to lose is cleaned, and several end in one summary.
TEST(StartedWithWorkbooks, NamesWhatCannotBeCleanedAndSumsUpSeveral)
{
    RegisterPlatformObjects();
    testing::RecordingShell shell;
    ScratchFolder folder;
    WritePackage(folder / "Sổ tay.xlsx", Workbook(StyleSheet(3)));
    WritePackage(folder / "Budget.xlsm", Workbook(StyleSheet(1)));
    WritePackage(folder / "Plain.xlsx", Workbook(StyleSheet(0)));
    testing::WriteBytes(folder / "Damaged.xlsx", "not a zip package");
    testing::WriteBytes(folder / "notes.txt", "hello");
    const std::string plainBefore = ReadBytes(folder / "Plain.xlsx");
    Deletestyles window;
    window.Form_Load();

    QuestionAnswerer answerer([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); });
    const std::string base = folder.Path().string();
    window.OpenWorkbooks({Q(base + "/Sổ tay.xlsx"), Q(base + "/Missing.xlsx"), Q(base + "/notes.txt"),
                          Q(base + "/Plain.xlsx"), Q(base + "/Damaged.xlsx"), Q(base + "/Budget.xlsm"),
                          Q(base + "/Sổ tay.xlsx")});
    QTRY_VERIFY_WITH_TIMEOUT(answerer.asked && !window.IsCleaning(), 20000);

    const QStringList lines = answerer.text.split(u'\n');
    ASSERT_EQ(lines.size(), 8) << answerer.text.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Xóa styles Rác trong các tệp sau?"));
    EXPECT_EQ(lines[2], Q(base) + QStringLiteral("/Sổ tay.xlsx: 3 styles Rác"));
    EXPECT_EQ(lines[3], Q(base) + QStringLiteral("/Missing.xlsx: Không Có Tệp Này"));
    EXPECT_EQ(lines[4], Q(base) + QStringLiteral("/notes.txt: Không Phải Sổ Tính Excel"));
    EXPECT_EQ(lines[5], Q(base) + QStringLiteral("/Plain.xlsx: Không Có styles Rác Nào"));
    EXPECT_TRUE(lines[6].startsWith(Q(base) + QStringLiteral("/Damaged.xlsx: Có lỗi xảy ra: "))) << lines[6].toStdString();
    EXPECT_EQ(lines[7], Q(base) + QStringLiteral("/Budget.xlsm: 1 styles Rác"));

    EXPECT_FALSE(HasCustomStyles(folder / "Sổ tay.xlsx"));
    EXPECT_FALSE(HasCustomStyles(folder / "Budget.xlsm"));
    EXPECT_EQ(ReadBytes(folder / "Plain.xlsx"), plainBefore);
    ASSERT_EQ(shell.boxes.size(), 1u) << "one summary instead of each workbook's messages";
    EXPECT_EQ(shell.boxes[0].text, u"Đã Thực Hiện Xong\n\n" + Q(base).toStdU16String() + u"/Sổ tay.xlsx: Đã Xóa 3 styles Rác\n"
                                       + Q(base).toStdU16String() + u"/Budget.xlsm: Đã Xóa 1 styles Rác");
    EXPECT_EQ(shell.boxes[0].seconds, 0) << "the summary waits for OK";
    EXPECT_EQ(shell.boxes[0].title, u"Coded By Brannoc");
}

// When nothing would go, the box only says so, and nothing is touched.
TEST(StartedWithWorkbooks, NothingToRemoveIsToldWithoutAQuestion)
{
    RegisterPlatformObjects();
    testing::RecordingShell shell;
    ScratchFolder folder;
    WritePackage(folder / "Plain.xlsx", Workbook(StyleSheet(0)));
    const std::string before = ReadBytes(folder / "Plain.xlsx");
    Deletestyles window;
    window.Form_Load();

    QuestionAnswerer answerer([](QMessageBox& box) { box.reject(); });
    window.OpenWorkbooks({Q(folder / "Plain.xlsx"), Q(folder / "Gone.xls")});
    QTRY_VERIFY_WITH_TIMEOUT(!window.IsCleaning(), 20000);

    EXPECT_FALSE(answerer.asked);
    ASSERT_EQ(shell.boxes.size(), 1u);
    EXPECT_EQ(shell.boxes[0].text, u"Không Có styles Rác Nào\n\n" + Q(folder / "Plain.xlsx").toStdU16String()
                                       + u": Không Có styles Rác Nào\n" + Q(folder / "Gone.xls").toStdU16String()
                                       + u": Không Có Tệp Này");
    EXPECT_EQ(shell.boxes[0].type, 64);
    EXPECT_EQ(ReadBytes(folder / "Plain.xlsx"), before);
}

// Asked to end while the question is up (a signal): answered as Cancel.
TEST(StartedWithWorkbooks, EndingWhileAskedCancels)
{
    RegisterPlatformObjects();
    testing::RecordingShell shell;
    ScratchFolder folder;
    WritePackage(folder / "Book.xlsx", Workbook(StyleSheet(2)));
    const std::string before = ReadBytes(folder / "Book.xlsx");
    Deletestyles window;
    window.Form_Load();

    QuestionAnswerer answerer([&window](QMessageBox&) { window.QuitWhenAsked(); });
    window.OpenWorkbooks({Q(folder / "Book.xlsx")});
    QTRY_VERIFY_WITH_TIMEOUT(answerer.asked && !window.IsCleaning(), 20000);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(ReadBytes(folder / "Book.xlsx"), before);
    EXPECT_TRUE(shell.boxes.empty());
}

// Several workbooks picked in the dialog: one summary with each one's count
// or error, the good ones cleaned all the same.
TEST(SeveralWorkbooks, TheDialogTakesSeveralAndOneBoxSumsThemUp)
{
    RegisterPlatformObjects();
    testing::RecordingShell shell;
    ScratchFolder folder;
    WritePackage(folder / "A.xlsx", Workbook(StyleSheet(2)));
    WritePackage(folder / "B.xlsx", Workbook(StyleSheet(0)));
    testing::WriteBytes(folder / "Broken.xlsx", "not a zip package");
    Deletestyles window;
    window.Form_Load();

    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
        dialog->setDirectory(Q(folder.Path().string()));
        dialog->selectFile(QStringLiteral("\"A.xlsx\" \"Broken.xlsx\" \"B.xlsx\""));
        static_cast<QDialog*>(dialog)->accept();
    });
    answerer.start(5);
    QTest::mouseClick(window.deleteStylesButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!shell.boxes.empty() && !window.IsCleaning(), 20000);
    answerer.stop();

    ASSERT_EQ(shell.boxes.size(), 1u);
    const QStringList lines = QString::fromStdU16String(shell.boxes[0].text).split(u'\n');
    ASSERT_EQ(lines.size(), 5) << lines.join(u'|').toStdString();
    EXPECT_EQ(lines[0], QString::fromStdU16String(kDone));
    EXPECT_EQ(lines[2], Q(folder / "A.xlsx") + QStringLiteral(": Đã Xóa 2 styles Rác"));
    EXPECT_TRUE(lines[3].startsWith(Q(folder / "Broken.xlsx") + QStringLiteral(": Có lỗi xảy ra: "))) << lines[3].toStdString();
    EXPECT_EQ(lines[4], Q(folder / "B.xlsx") + QStringLiteral(": Không Có styles Rác Nào"));
    EXPECT_EQ(shell.boxes[0].type, 48) << "a failure among them: the warning icon";
    EXPECT_FALSE(HasCustomStyles(folder / "A.xlsx"));
    EXPECT_EQ(ReadBytes(folder / "Broken.xlsx"), "not a zip package");
}

// The keys: Alt+A opens About; Alt+D and Ctrl+O start Delete styles (its
// dialog); Ctrl+Q closes the window, which ends the program.
TEST(Shortcuts, OpenAboutStartDeleteStylesAndQuit)
{
    RegisterPlatformObjects();
    testing::RecordingShell shell;
    for (const QKeyCombination keys : {Qt::ALT | Qt::Key_D, Qt::CTRL | Qt::Key_O}) {
        Deletestyles window;
        window.Form_Load();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        bool dialogShown = false;
        QTimer canceller;
        QObject::connect(&canceller, &QTimer::timeout, [&] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                dialogShown = true;
                dialog->reject();
            }
        });
        canceller.start(5);
        QTest::keyClick(&window, keys.key(), keys.keyboardModifiers());
        QTRY_VERIFY_WITH_TIMEOUT(dialogShown && !window.IsCleaning(), 20000);
        EXPECT_TRUE(shell.boxes.empty());
    }

    Deletestyles window;
    window.Form_Load();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_A, Qt::AltModifier);
    ASSERT_NE(window.aboutScreen(), nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(window.aboutScreen()->window()->isVisible(), 30000);
    EXPECT_FALSE(window.isVisible());
    QTest::mouseClick(window.aboutScreen()->window()->cmdOk(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window.isVisible(), 30000);

    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 30000);
}

TEST(MainWindow, CarriesTheProgramIcon)
{
    Deletestyles window;
    const QList<QSize> sizes = window.windowIcon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(48, 48))) << sizes.size();
}

} // namespace
} // namespace quendrel
