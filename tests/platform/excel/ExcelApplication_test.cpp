#include "platform/excel/ExcelApplication.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/kernel/Clock.h"
#include "errors/Errors.h"
#include "support/FileBytes.h"
#include "support/ScratchFolder.h"
#include "support/SteppedClock.h"

namespace quendrel::excel {
namespace {

using testing::ReadBytes;
using testing::ScratchFolder;
using testing::SteppedClock;
using testing::WriteBytes;

constexpr const char* kWorkbookFilterText = "Excel Files, *.xls; *.xlsx;*.xlsm;*.xlsb;*.xlam";

TEST(ExcelFilterText, BecomesDialogNameFilters)
{
    const struct {
        const char* filterText;
        const char* nameFilter;
    } cases[] = {
        {kWorkbookFilterText, "Excel Files (*.xls *.xlsx *.xlsm *.xlsb *.xlam)"},
        {"Text Files,*.txt,All Files, *.*", "Text Files (*.txt);;All Files (*.*)"},
        {" Books , *.xls ;; *.xlsx ", "Books (*.xls *.xlsx)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NameFilterFromFilterText(c.filterText), c.nameFilter) << c.filterText;
}

TEST(ExcelOpenFilename, AnswersThroughTheDialogSeam)
{
    auto application = CreateExcelApplication();

    SetOpenFilenameDialog(nullptr);
    EXPECT_EQ(application->GetOpenFilename(kWorkbookFilterText), OpenFilenameAnswer(false));

    std::string offered;
    SetOpenFilenameDialog([&](const std::string& nameFilter) -> std::optional<std::string> {
        offered = nameFilter;
        return "/data/Book.xls";
    });
    EXPECT_EQ(application->GetApplication().GetOpenFilename(kWorkbookFilterText), OpenFilenameAnswer(std::string("/data/Book.xls")));
    EXPECT_EQ(offered, "Excel Files (*.xls *.xlsx *.xlsm *.xlsb *.xlam)");

    SetOpenFilenameDialog([](const std::string&) -> std::optional<std::string> { return std::nullopt; });
    const OpenFilenameAnswer cancelled = application->GetOpenFilename(kWorkbookFilterText);
    EXPECT_EQ(cancelled, OpenFilenameAnswer(false));
    EXPECT_EQ(AnswerText(cancelled), "False");
    SetOpenFilenameDialog(nullptr);
}

// MultiSelect:=True answers a list even for one file, and false on cancel.
TEST(ExcelOpenFilename, MultiSelectAnswersEveryChosenPath)
{
    auto application = CreateExcelApplication();
    using Paths = std::vector<std::string>;
    const struct {
        std::optional<Paths> chosen;
        OpenFilenamesAnswer answer;
    } cases[] = {
        {Paths{"/data/A.xlsx", "/data/B.xls"}, Paths{"/data/A.xlsx", "/data/B.xls"}},
        {Paths{"/data/A.xlsx"}, Paths{"/data/A.xlsx"}},
        {Paths{}, false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        std::string offered;
        SetOpenFilenamesDialog([&](const std::string& nameFilter) {
            offered = nameFilter;
            return c.chosen;
        });
        EXPECT_EQ(application->GetApplication().GetOpenFilenameMultiSelect(kWorkbookFilterText), c.answer);
        EXPECT_EQ(offered, "Excel Files (*.xls *.xlsx *.xlsm *.xlsb *.xlam)");
    }
    SetOpenFilenamesDialog(nullptr);
    EXPECT_EQ(application->GetOpenFilenameMultiSelect(kWorkbookFilterText), OpenFilenamesAnswer(false));
}

// On a clock that only sleeps move; how close WAIT comes to the real time is
// measured in bench/excel.
TEST(ExcelWait, SleepsUntilTheGivenLocalTimeInSlicesThatFollowTheClock)
{
    auto application = CreateExcelApplication();
    {
        SteppedClock clock;
        EXPECT_TRUE(application->WAIT(kernel::Now() + 0.000005)); // 0.432 s
        ASSERT_EQ(clock.sleeps.size(), 2u);
        EXPECT_EQ(clock.sleeps[0], 250u);
        EXPECT_NEAR(clock.sleeps[1], 182, 1);
    }
    {
        // A time already past, a day ago: no wait at all, not a day's.
        SteppedClock clock;
        EXPECT_TRUE(application->WAIT(kernel::Now() - 1.0));
        EXPECT_TRUE(clock.sleeps.empty());
    }
}

// Workbooks are cleaned where they are: the real application converts none,
// and says so rather than starting a program.
TEST(ExcelWorkbooks, NoneIsOpenedOrSaved)
{
    ScratchFolder folder;
    WriteBytes(folder / "Book.xls", "legacy");
    auto application = CreateExcelApplication();
    EXPECT_FALSE(application->CanSaveFormat(xlOpenXMLWorkbookMacroEnabled));
    EXPECT_FALSE(application->CanSaveFormat(xlExcel12));
    try {
        application->GetWorkbooks().Open((folder / "Book.xls").string());
        ADD_FAILURE() << "a workbook was opened";
    } catch (const PlatformError& error) {
        EXPECT_NE(std::string(error.what()).find("never converted"), std::string::npos) << error.what();
    }
    EXPECT_EQ(ReadBytes(folder / "Book.xls"), "legacy");
}

} // namespace
} // namespace quendrel::excel
