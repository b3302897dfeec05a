#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>

#include "about/frmAboutScreen.h"
#include "app/windows/Deletestyles.h"
#include "app/windows/OpenWorkbookDialog.h"
#include "app/windows/PlatformObjects.h"
#include "support/FileBytes.h"
#include "app/windows/ProgramCommandLine.h"
#include "cleaning/PackageFixture.h"
#include "support/RecordingShell.h"
#include "support/ScratchFolder.h"

namespace quendrel {
namespace {

using namespace quendrel::testing::package;
using quendrel::testing::ScratchFolder;
using quendrel::testing::ReadBytes;
using quendrel::testing::WriteBytes;

constexpr const char16_t* kDone = u"Đã Thực Hiện Xong";

bool HasCustomStyles(const std::string& path)
{
    return ReadPackage(path).at("xl/styles.xml").find("Custom") != std::string::npos;
}

// Drops `files` on `window` as a file manager does.
bool Drop(QWidget& window, const QList<QUrl>& urls)
{
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    return drop.isAccepted();
}

TEST(CommandLine, WorkbooksHelpVersionAndUsageErrors)
{
    struct Case {
        std::vector<std::string> arguments;
        QStringList workbooks;
        std::optional<int> exitStatus;
    } cases[] = {
        {{}, {}, std::nullopt},
        {{"Book.xlsx", "/data/Sổ tay.xls"}, {"Book.xlsx", QStringLiteral("/data/Sổ tay.xls")}, std::nullopt},
        {{"--", "-odd.xlsx"}, {"-odd.xlsx"}, std::nullopt},
        {{"--help"}, {}, 0},
        {{"--version"}, {}, 0},
        {{"--bogus", "Book.xlsx"}, {}, 2},
    };
    for (const Case& c : cases) {
        std::vector<std::string> owned{"quendrel"};
        owned.insert(owned.end(), c.arguments.begin(), c.arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : owned)
            argv.push_back(argument.data());
        const ProgramCommandLine read = ReadProgramCommandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(read.workbooks, c.workbooks) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(read.exitStatus, c.exitStatus) << ::testing::PrintToString(c.arguments);
    }
}

TEST(CommandLine, HelpOrVersionThatCannotBeWrittenIsAFailure)
{
    for (const char* option : {"--help", "--version"}) {
        std::string owned[] = {"quendrel", option};
        char* argv[] = {owned[0].data(), owned[1].data()};
        // Standard output on a full disk, for this call only.
        std::fflush(stdout);
        const int saved = ::dup(STDOUT_FILENO);
        const int full = ::open("/dev/full", O_WRONLY);
        ASSERT_GE(full, 0);
        ::dup2(full, STDOUT_FILENO);
        const ProgramCommandLine read = ReadProgramCommandLine(2, argv);
        std::fflush(stdout);
        std::clearerr(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(full);
        ::close(saved);
        EXPECT_EQ(read.exitStatus, 1) << option;
    }
}

// Workbooks given to the window (dropped, or agreed to at start) are cleaned
// one after the other; other files are passed over without a message, as the
// button does. One workbook has the button's messages; several, one summary.
TEST(CleaningRuns, DroppedWorkbooksAreCleanedInTurn)
{
    RegisterPlatformObjects();
    testing::RecordingShell shell;
    ScratchFolder folder;
    WritePackage(folder / "Book.xlsx", Workbook(StyleSheet(2)));
    WritePackage(folder / "Sổ tay.XLSM", Workbook(StyleSheet(1)));
    WritePackage(folder / "Plain.xlam", Workbook(StyleSheet(0)));
    WritePackage(folder / "Template.xltx", Workbook(StyleSheet(2)));
    Deletestyles window;
    window.Form_Load();

    const QString base = QString::fromStdString(folder.Path().string());
    window.CleanWorkbooks({base + "/Book.xlsx", base + "/Template.xltx"});
    ASSERT_TRUE(Drop(window, {QUrl::fromLocalFile(base + QStringLiteral("/Sổ tay.XLSM")),
                              QUrl::fromLocalFile(base + "/Plain.xlam")}));
    QTRY_VERIFY_WITH_TIMEOUT(!window.IsCleaning(), 20000);

    const std::u16string folderText = base.toStdU16String();
    EXPECT_EQ(shell.texts(), (std::vector<std::u16string>{
                                 u"Đã Xóa Xong:  2 styles Rác", kDone,
                                 std::u16string(kDone) + u"\n\n" + folderText + u"/Sổ tay.XLSM: Đã Xóa 1 styles Rác\n"
                                     + folderText + u"/Plain.xlam: Không Có styles Rác Nào"}));
    EXPECT_FALSE(HasCustomStyles(folder / "Book.xlsx"));
    EXPECT_FALSE(HasCustomStyles(folder / "Sổ tay.XLSM"));
    EXPECT_TRUE(HasCustomStyles(folder / "Template.xltx"));
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"Book.xlsx", "Plain.xlam", "Sổ tay.XLSM", "Template.xltx"}));

    // What is not a local file is not taken.
    EXPECT_FALSE(Drop(window, {QUrl(QStringLiteral("https://example.com/Book.xlsx"))}));
    EXPECT_FALSE(Drop(window, {}));
    EXPECT_FALSE(window.IsCleaning());
}

// A dropped workbook that cannot be cleaned: its box names it once, first,
// and says why in the run's language, whatever the format's own error named.
TEST(CleaningRuns, ADroppedWorkbookThatFailsIsNamedInItsBox)
{
    RegisterPlatformObjects();
    testing::RecordingShell shell;
    ScratchFolder folder;
    WriteBytes(folder / "Old.xls", std::string(600, 'x'));
    Deletestyles window;
    window.Form_Load();

    const QString base = QString::fromStdString(folder.Path().string());
    window.CleanWorkbooks({base + "/Old.xls"});
    QTRY_VERIFY_WITH_TIMEOUT(!window.IsCleaning(), 20000);

    ASSERT_EQ(shell.boxes.size(), 1u);
    EXPECT_EQ(shell.boxes[0].text, u"Có lỗi xảy ra:\n" + base.toStdU16String() +
                                       u"/Old.xls: không phải sổ tính Excel (.xls, .xlsx, .xlsm, .xlsb hoặc .xlam); "
                                       u"tệp được giữ nguyên");
    EXPECT_EQ(shell.boxes[0].type, 16);
    EXPECT_EQ(ReadBytes(folder / "Old.xls"), std::string(600, 'x'));
}

// A pop-up that holds the run (on its own thread) until the test lets it go.
class HeldShell {
public:
    HeldShell()
        : factory_(scripting::kWshShellProgId, [this] { return std::make_unique<Object>(*this); })
    {
    }
    void WaitUntilHeld()
    {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(20), [this] { return held_; }));
    }
    bool IsHeld()
    {
        std::lock_guard lock(mutex_);
        return held_;
    }
    void Release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    class Object final : public scripting::WshShell {
    public:
        explicit Object(HeldShell& owner) : owner_(owner) {}
        int32_t PopUp(const std::u16string&, int32_t, const std::u16string&, int32_t) override
        {
            std::unique_lock lock(owner_.mutex_);
            owner_.held_ = true;
            owner_.changed_.notify_all();
            owner_.changed_.wait(lock, [this] { return owner_.released_; });
            return kOk;
        }

    private:
        HeldShell& owner_;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
    ole::ScopedObjectFactory factory_;
};

TEST(CleaningRuns, TheWindowStaysAliveDuringARun)
{
    RegisterPlatformObjects();
    HeldShell shell;
    ScratchFolder folder;
    WritePackage(folder / "Book.xlsx", Workbook(StyleSheet(2)));
    Deletestyles window;
    window.Form_Load();

    window.CleanWorkbooks({QString::fromStdString(folder / "Book.xlsx")});
    shell.WaitUntilHeld();

    // The run waits on its own thread; this one answers.
    EXPECT_TRUE(window.IsCleaning());
    EXPECT_FALSE(window.deleteStylesButton()->isEnabled());
    EXPECT_EQ(window.cursor().shape(), Qt::WaitCursor);
    EXPECT_TRUE(window.aboutButton()->isEnabled());
    EXPECT_FALSE(window.grab().isNull());
    QTest::mouseClick(window.aboutButton(), Qt::LeftButton);
    ASSERT_NE(window.aboutScreen(), nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(window.aboutScreen()->window()->isVisible(), 30000);
    QTest::mouseClick(window.aboutScreen()->window()->cmdOk(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window.isVisible(), 30000);

    shell.Release();
    QTRY_VERIFY_WITH_TIMEOUT(!window.IsCleaning(), 20000);
    EXPECT_TRUE(window.deleteStylesButton()->isEnabled());
    EXPECT_NE(window.cursor().shape(), Qt::WaitCursor);
    EXPECT_FALSE(HasCustomStyles(folder / "Book.xlsx"));
}

// Closing the window is never refused, but the run under way ends first:
// a workbook is never left half-cleaned. The ones still waiting are dropped.
TEST(CleaningRuns, ClosingDuringARunFinishesItAndDropsTheRest)
{
    RegisterPlatformObjects();
    HeldShell shell;
    ScratchFolder folder;
    WritePackage(folder / "First.xlsx", Workbook(StyleSheet(2)));
    WritePackage(folder / "Second.xlsx", Workbook(StyleSheet(2)));
    Deletestyles window;
    window.Form_Load();

    // Two drops of one workbook each: each has its own messages, the first holds the run.
    window.CleanWorkbooks({QString::fromStdString(folder / "First.xlsx")});
    window.CleanWorkbooks({QString::fromStdString(folder / "Second.xlsx")});
    shell.WaitUntilHeld();
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.IsCleaning());

    shell.Release();
    QTRY_VERIFY_WITH_TIMEOUT(!window.IsCleaning(), 20000);
    EXPECT_FALSE(HasCustomStyles(folder / "First.xlsx"));
    EXPECT_TRUE(HasCustomStyles(folder / "Second.xlsx"));
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"First.xlsx", "Second.xlsx"}));
}

// The real boxes come up on the user-interface thread while the run waits
// for each on its own.
TEST(CleaningRuns, MessageBoxesAreShownOnTheUserInterfaceThread)
{
    RegisterPlatformObjects();
    ScratchFolder folder;
    WritePackage(folder / "Book.xlsx", Workbook(StyleSheet(1)));
    Deletestyles window;
    window.Form_Load();

    QStringList shown;
    bool everyBoxOnThisThread = true;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        shown << box->text();
        everyBoxOnThisThread = everyBoxOnThisThread && box->thread() == QApplication::instance()->thread();
        box->accept();
    });
    answerer.start(5);
    window.CleanWorkbooks({QString::fromStdString(folder / "Book.xlsx")});
    QTRY_VERIFY_WITH_TIMEOUT(!window.IsCleaning(), 20000);
    answerer.stop();

    EXPECT_EQ(shown, (QStringList{QStringLiteral("Đã Xóa Xong:  1 styles Rác"), QString::fromStdU16String(kDone)}));
    EXPECT_TRUE(everyBoxOnThisThread);
}

// The dialog offers "All files" and the standard places, and opens where the
// last workbook was chosen.
TEST(CleaningRuns, TheFileDialogRemembersTheLastFolder)
{
    QSettings().remove(kLastFolderSetting);
    RegisterPlatformObjects();
    testing::RecordingShell shell;
    ScratchFolder folder;
    WritePackage(folder / "Book.xlsx", Workbook(StyleSheet(2)));
    Deletestyles window;
    window.Form_Load();

    struct Seen {
        QStringList filters;
        QList<QUrl> places;
        QString directory;
    };
    std::vector<Seen> seen;
    std::function<void(QFileDialog&)> answer;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        seen.push_back({dialog->nameFilters(), dialog->sidebarUrls(), dialog->directory().absolutePath()});
        answer(*dialog);
    });
    answerer.start(5);

    const QString chosen = QString::fromStdString(folder / "Book.xlsx");
    answer = [&](QFileDialog& dialog) {
        dialog.selectFile(chosen);
        static_cast<QDialog&>(dialog).accept(); // the file dialog's own accept, as its Open button
    };
    QTest::mouseClick(window.deleteStylesButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!window.IsCleaning(), 20000);
    answer = [](QFileDialog& dialog) { dialog.reject(); };
    QTest::mouseClick(window.deleteStylesButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!window.IsCleaning(), 20000);
    answerer.stop();

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].filters, (QStringList{QStringLiteral("Excel Files (*.xls *.xlsx *.xlsm *.xlsb *.xlam)"),
                                            QStringLiteral("All files (*)")}));
    EXPECT_TRUE(seen[0].places.contains(QUrl::fromLocalFile(QDir::homePath())));
    EXPECT_EQ(seen[1].directory, QString::fromStdString(folder.Path().string()));
    EXPECT_EQ(shell.texts(), (std::vector<std::u16string>{u"Đã Xóa Xong:  2 styles Rác", kDone}));
    EXPECT_FALSE(HasCustomStyles(folder / "Book.xlsx"));
    QSettings().remove(kLastFolderSetting);
}

} // namespace
} // namespace quendrel
