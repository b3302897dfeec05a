// The window's settings: off at first, remembered once toggled, and taken by
// the runs the window starts afterwards.
#include <QApplication>
#include <QContextMenuEvent>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

#include <regex>

#include "app/windows/Deletestyles.h"
#include "app/windows/PlatformObjects.h"
#include "app/windows/WindowSettings.h"
#include "cleaning/PackageFixture.h"
#include "support/RecordingShell.h"
#include "support/ScratchFolder.h"

namespace quendrel {
namespace {

using namespace quendrel::testing::package;
using quendrel::testing::ScratchFolder;

// A custom style on format 1, format 2 the same as 1, format 3 and style
// format 2 used by nothing.
const char* const kStyleSheet =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<fonts count="2"><font><sz val="11"/></font><font><b/><sz val="11"/></font></fonts>)"
    R"(<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>)"
    R"(<borders count="1"><border/></borders>)"
    R"(<cellStyleXfs count="3"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>)"
    R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0"/><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
    R"(<cellXfs count="4"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
    R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="1"/><xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="1"/>)"
    R"(<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="2"/></cellXfs>)"
    R"(<cellStyles count="2"><cellStyle name="Normal" xfId="0" builtinId="0"/><cellStyle name="Custom 1" xfId="1"/></cellStyles>)"
    R"(</styleSheet>)";

std::vector<Entry> TheWorkbook()
{
    std::vector<Entry> entries = Workbook(kStyleSheet);
    entries[0].content = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
                         "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                         "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
                         "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                         "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/"
                         "vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
                         "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/"
                         "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></Types>";
    entries[4].content = "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" s=\"1\"><v>1</v></c>"
                         "<c r=\"B1\" s=\"2\"><v>2</v></c></row></sheetData></worksheet>";
    return entries;
}

// The count of a list of the style part.
int CountOf(const std::string& styles, const std::string& list)
{
    std::smatch match;
    if (!std::regex_search(styles, match, std::regex("<" + list + " count=\"([0-9]+)\"")))
        return -1;
    return std::stoi(match[1]);
}

// Each test keeps its settings in a folder of its own: other tests, running
// beside it in other processes, read the shared ones and expect them off.
class WindowSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QStandardPaths::setTestModeEnabled(true);
        shared_ = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(folder_.Path()));
        RegisterPlatformObjects();
    }
    void TearDown() override { QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, shared_); }

    ScratchFolder folder_;
    QString shared_;
};

TEST_F(WindowSettingsTest, OffAtFirstAndRememberedOnceToggled)
{
    {
        Deletestyles window;
        window.Form_Load();
        WindowSettingsMenu* menu = window.settingsMenu();
        // The right mouse button opens it.
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), window.mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(&window, &click);
        QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 5000);
        for (QAction* action : {menu->mergeFormatsAction(), menu->compactAction()}) {
            EXPECT_TRUE(action->isCheckable());
            EXPECT_FALSE(action->isChecked()) << action->objectName().toStdString();
            EXPECT_FALSE(action->text().isEmpty());
        }
        menu->mergeFormatsAction()->trigger();
        menu->hide();
    }
    EXPECT_TRUE(QSettings().value(kMergeFormatsSetting).toBool());
    EXPECT_FALSE(std::filesystem::is_empty(folder_.Path())) << "kept in the test's own folder";
    EXPECT_FALSE(QSettings().value(kCompactSetting).toBool());

    // The next start shows them as they were left.
    Deletestyles again;
    again.Form_Load();
    EXPECT_TRUE(again.settingsMenu()->mergeFormatsAction()->isChecked());
    EXPECT_FALSE(again.settingsMenu()->compactAction()->isChecked());
    again.settingsMenu()->compactAction()->trigger();
    again.settingsMenu()->mergeFormatsAction()->trigger();
    const WindowSettings saved = WindowSettings::Load();
    EXPECT_FALSE(saved.mergeFormats);
    EXPECT_TRUE(saved.compact);
}

// Each setting as a run uses it: the merge leaves two cell formats of four,
// the compaction one cell-style format of three.
TEST_F(WindowSettingsTest, TheWindowsRunsTakeThem)
{
    const struct {
        const char* what;
        bool merge, compact;
        int cellFormats, styleFormats;
    } cases[] = {
        {"neither", false, false, 4, 3},
        {"the merge", true, false, 2, 3},
        {"the compaction", false, true, 4, 1},
        {"both", true, true, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        WritePackage(folder / "Book.xlsx", TheWorkbook());
        testing::RecordingShell shell;
        Deletestyles window;
        window.Form_Load();
        WindowSettingsMenu* menu = window.settingsMenu();
        // Alt+S opens it from the keyboard, in the window made active at once
        // (the platform's own activation would come later, as an event).
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(window.isActiveWindow());
        QTest::keyClick(&window, Qt::Key_S, Qt::AltModifier);
        ASSERT_TRUE(menu->isVisible());
        if (c.merge)
            menu->mergeFormatsAction()->trigger();
        if (c.compact)
            menu->compactAction()->trigger();
        menu->hide();

        window.CleanWorkbooks({QString::fromStdString(folder / "Book.xlsx")});
        QTRY_VERIFY_WITH_TIMEOUT(!window.IsCleaning(), 20000);
        const std::string styles = ReadPackage(folder / "Book.xlsx").at("xl/styles.xml");
        EXPECT_EQ(CountOf(styles, "cellXfs"), c.cellFormats) << styles;
        EXPECT_EQ(CountOf(styles, "cellStyleXfs"), c.styleFormats) << styles;
        EXPECT_EQ(styles.find("Custom 1"), std::string::npos);
        EXPECT_EQ(shell.texts().size(), 2u + c.merge + c.compact) << "each step says what it did";
        QSettings().clear();
    }
}

} // namespace
} // namespace quendrel
