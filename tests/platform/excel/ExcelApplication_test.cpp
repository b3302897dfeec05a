#include "platform/excel/ExcelApplication.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include <sys/stat.h>

#include "platform/excel/LibreOfficeEngine.h"
#include "platform/excel/LibreOfficeFixture.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Errors.h"
#include "support/FileBytes.h"
#include "support/ScratchFolder.h"
#include "support/ZipArchive.h"

namespace quendrel::excel {
namespace {

using testing::ReadBytes;
using testing::ScratchFolder;
using testing::WriteBytes;
namespace fs = std::filesystem;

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
    auto application = CreateLibreOfficeApplication();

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
    auto application = CreateLibreOfficeApplication();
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

// The bounds only tell "until then" from "never" and "at once" from "until
// then"; how close WAIT comes to the time is measured in bench/excel.
TEST(ExcelWait, SleepsUntilTheGivenLocalTime)
{
    auto application = CreateLibreOfficeApplication();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(application->WAIT(kernel::Now() + 0.000005)); // 0.432 s
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 0.40);
    EXPECT_LT(waited, 4.32);

    // A time already past, a day ago: no wait at all, not a day's.
    const auto again = std::chrono::steady_clock::now();
    EXPECT_TRUE(application->WAIT(kernel::Now() - 1.0));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - again).count(), 0.40);
}

TEST(ExcelSaveFormats, XlsbCannotBeWrittenAndSaysSo)
{
    ScratchFolder folder;
    WriteBytes(folder / "Book.xlsm", "PK\x03\x04");
    auto application = CreateLibreOfficeApplication();
    EXPECT_TRUE(application->CanSaveFormat(xlOpenXMLWorkbookMacroEnabled));
    EXPECT_TRUE(application->CanSaveFormat(xlExcel8));
    EXPECT_FALSE(application->CanSaveFormat(xlExcel12));

    auto workbook = application->GetWorkbooks().Open((folder / "Book.xlsm").string());
    try {
        workbook->SaveAs((folder / "Book.xlsb").string(), xlExcel12);
        FAIL() << "an .xlsb was written";
    } catch (const PlatformError& error) {
        EXPECT_NE(std::string(error.what()).find("cannot write .xlsb"), std::string::npos) << error.what();
    }
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"Book.xlsm"});
}

TEST(ExcelOpen, MissingWorkbookIsAnError)
{
    ScratchFolder folder;
    auto application = CreateLibreOfficeApplication();
    EXPECT_THROW(application->GetWorkbooks().Open((folder / "Missing.xls").string()), PlatformError);
}

// A stand-in soffice: records its arguments, then does what `action` says
// with the output folder ($out) and the input's stem ($stem).
class FakeSofficeTest : public ::testing::Test {
protected:
    fs::path InstallFakeSoffice(const std::string& action)
    {
        const fs::path program = tools / "soffice";
        WriteBytes(program, "#!/bin/sh\n"
                            "printf '%s\\n' \"$@\" > '"
                                + (tools / "arguments").string()
                                + "'\n"
                                  "prev=''; for a in \"$@\"; do [ \"$prev\" = --outdir ] && out=\"$a\"; prev=\"$a\"; input=\"$a\"; done\n"
                                  "name=$(basename \"$input\"); stem=\"${name%.*}\"\n"
                                + action + "\n");
        ::chmod(program.c_str(), 0755);
        return program;
    }

    std::vector<std::string> RecordedArguments() const
    {
        std::vector<std::string> lines;
        std::istringstream in(ReadBytes(tools / "arguments"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    ScratchFolder toolFolder;
    ScratchFolder folder;
    const fs::path& tools = toolFolder.Path();
};

TEST_F(FakeSofficeTest, CreatingOpeningAndClosingStartNothing)
{
    const fs::path program = InstallFakeSoffice("touch \"$out/$stem.xlsm\"");
    WriteBytes(folder / "Book.xls", "workbook");
    const int started = LibreOfficeEngine::StartedConversions();
    {
        auto application = CreateLibreOfficeApplication(EngineSettings{program.string()});
        application->SetScreenUpdating(false);
        application->SetDisplayAlerts(false);
        application->SetAskToUpdateLinks(false);
        application->WAIT(kernel::Now());
        auto workbook = application->GetWorkbooks().Open((folder / "Book.xls").string());
        workbook->Close(true);
    }
    EXPECT_EQ(LibreOfficeEngine::StartedConversions(), started);
    EXPECT_FALSE(fs::exists(tools / "arguments"));
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"Book.xls"});
}

TEST_F(FakeSofficeTest, SaveAsRunsTheEngineOnPrivateCopiesAndReplacesTheTarget)
{
    const fs::path program = InstallFakeSoffice("printf 'PK\\003\\004converted' > \"$out/$stem.xlsm\"");
    // A name that a shell or an option parser would misread.
    const std::string awkwardName = "-rf $(touch pwned) 'x'.xls";
    WriteBytes(folder / awkwardName, "legacy");
    WriteBytes(folder / "Target.xlsm", "old target");

    fs::path profile;
    {
        auto application = CreateLibreOfficeApplication(EngineSettings{program.string()});
        auto workbook = application->GetWorkbooks().Open((folder / awkwardName).string());
        // Nobody can be asked whether to replace the target while alerts are on.
        EXPECT_THROW(workbook->SaveAs((folder / "Target.xlsm").string(), xlOpenXMLWorkbookMacroEnabled), PlatformError);
        EXPECT_FALSE(fs::exists(tools / "arguments"));
        application->SetDisplayAlerts(false);
        workbook->SaveAs((folder / "Target.xlsm").string(), xlOpenXMLWorkbookMacroEnabled);
        workbook->Close(true);

        const std::vector<std::string> arguments = RecordedArguments();
        ASSERT_GE(arguments.size(), 5u);
        for (const std::string& argument : arguments)
            EXPECT_EQ(argument.find(folder.Path().string()), std::string::npos) << argument;
        EXPECT_NE(std::find(arguments.begin(), arguments.end(), "--headless"), arguments.end());
        EXPECT_NE(std::find(arguments.begin(), arguments.end(), "xlsm:Calc MS Excel 2007 VBA XML"), arguments.end());
        EXPECT_EQ(arguments.back().front(), '/');
        const auto profileArgument = std::find_if(arguments.begin(), arguments.end(), [](const std::string& a) {
            return a.rfind("-env:UserInstallation=file:///", 0) == 0;
        });
        ASSERT_NE(profileArgument, arguments.end());
        profile = profileArgument->substr(std::string("-env:UserInstallation=file://").size());
        EXPECT_TRUE(fs::exists(profile.parent_path())) << "the profile's folder lives as long as the application";
    }
    EXPECT_FALSE(fs::exists(profile.parent_path())) << "the private profile outlived the application";
    EXPECT_EQ(ReadBytes(folder / "Target.xlsm"), std::string("PK\x03\x04") + "converted");
    EXPECT_EQ(ReadBytes(folder / awkwardName), "legacy");
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{awkwardName, "Target.xlsm"}));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST_F(FakeSofficeTest, FailedConversionsLeaveTheTargetAndCarryTheReason)
{
    const struct {
        const char* action;
        const char* reason;
    } cases[] = {
        {"echo 'Error: source file could not be loaded'", "Error: source file could not be loaded"},
        {"exit 3", "ended with code 3"},
        {"printf 'not a zip' > \"$out/$stem.xlsm\"", "is not a .xlsm workbook"},
        {"printf 'PK\\003\\004' > \"$out/other.xlsm\"", "without writing a result"},
    };
    for (const auto& c : cases) {
        const fs::path program = InstallFakeSoffice(c.action);
        WriteBytes(folder / "Book.xls", "legacy");
        WriteBytes(folder / "Book.xlsm", "the user's own");
        auto application = CreateLibreOfficeApplication(EngineSettings{program.string()});
        application->SetDisplayAlerts(false);
        auto workbook = application->GetWorkbooks().Open((folder / "Book.xls").string());
        try {
            workbook->SaveAs((folder / "Book.xlsm").string(), xlOpenXMLWorkbookMacroEnabled);
            ADD_FAILURE() << "no error for: " << c.action;
        } catch (const PlatformError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
            EXPECT_NE(message.find((folder / "Book.xls").string()), std::string::npos) << message;
        }
        EXPECT_EQ(ReadBytes(folder / "Book.xlsm"), "the user's own") << c.action;
        EXPECT_EQ(folder.Names(), (std::vector<std::string>{"Book.xls", "Book.xlsm"})) << c.action;
    }
}

bool ProcessIsGone(pid_t pid)
{
    // Killed orphans may linger as zombies until the system reaps them.
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(file, stat) || stat.empty())
        return true;
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

TEST_F(FakeSofficeTest, AConversionOverTheTimeLimitIsStoppedWithItsHelpers)
{
    const fs::path pidFile = tools / "helper.pid";
    const fs::path program = InstallFakeSoffice("sleep 120 & echo $! > '" + pidFile.string() + "'; wait");
    WriteBytes(folder / "Book.xls", "legacy");
    auto application = CreateLibreOfficeApplication(EngineSettings{program.string(), std::chrono::milliseconds(500)});
    auto workbook = application->GetWorkbooks().Open((folder / "Book.xls").string());

    const auto start = std::chrono::steady_clock::now();
    try {
        workbook->SaveAs((folder / "Book.xlsm").string(), xlOpenXMLWorkbookMacroEnabled);
        FAIL() << "a hanging engine was not stopped";
    } catch (const PlatformError& error) {
        EXPECT_NE(std::string(error.what()).find("did not finish"), std::string::npos) << error.what();
    }
    // Stopped, not left to run its 120 s; how soon is measured in bench/excel.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    const pid_t helper = std::stoi(ReadBytes(pidFile));
    for (int i = 0; i < 1000 && !ProcessIsGone(helper); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(ProcessIsGone(helper));
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"Book.xls"});
}

TEST_F(FakeSofficeTest, HelpersLeftBehindByAFinishedConversionAreStopped)
{
    const fs::path pidFile = tools / "helper.pid";
    const fs::path program = InstallFakeSoffice("sleep 120 >/dev/null 2>&1 & echo $! > '" + pidFile.string()
                                                + "'; printf 'PK\\003\\004' > \"$out/$stem.xlsm\"");
    WriteBytes(folder / "Book.xls", "legacy");
    auto application = CreateLibreOfficeApplication(EngineSettings{program.string()});
    application->SetDisplayAlerts(false);
    auto workbook = application->GetWorkbooks().Open((folder / "Book.xls").string());
    workbook->SaveAs((folder / "Book.xlsm").string(), xlOpenXMLWorkbookMacroEnabled);

    const pid_t helper = std::stoi(ReadBytes(pidFile));
    for (int i = 0; i < 1000 && !ProcessIsGone(helper); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(ProcessIsGone(helper));
    EXPECT_EQ(ReadBytes(folder / "Book.xlsm"), std::string("PK\x03\x04"));
}

// Sets an environment variable for the time being.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value)
        : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(ExcelEngineProgram, MissingSofficeIsAnErrorThatSaysWhatToDo)
{
    ScratchFolder folder;
    WriteBytes(folder / "Book.xls", "legacy");
    const std::string missing = (folder / "no-such-soffice").string();
    const struct {
        std::string setting;
        std::vector<std::string> told;
    } cases[] = {
        {missing, {"Cannot start LibreOffice", missing, "No such file or directory"}},
        // Searched for on a PATH (set below) where it is not.
        {"soffice", {"\"soffice\") was not found on PATH", "install it or set QUENDREL_SOFFICE"}},
    };
    const ScopedEnvironment path("PATH", folder.Path().string());
    for (const auto& c : cases) {
        auto application = CreateLibreOfficeApplication(EngineSettings{c.setting});
        auto workbook = application->GetWorkbooks().Open((folder / "Book.xls").string());
        try {
            workbook->SaveAs((folder / "Book.xlsm").string(), xlOpenXMLWorkbookMacroEnabled);
            ADD_FAILURE() << "no error for " << c.setting;
        } catch (const PlatformError& error) {
            const std::string message = error.what();
            for (const std::string& part : c.told)
                EXPECT_NE(message.find(part), std::string::npos) << message;
        }
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"Book.xls"}) << c.setting;
    }
}

// Round trips through the real engine; pick them out with *LibreOffice*.
TEST(ExcelLibreOfficeRoundTrip, XlsToXlsmAndBackKeepsCellsAndStyles)
{
    if (!excel_test::HaveRealSoffice())
        GTEST_SKIP() << "soffice is not installed";
    ScratchFolder folder;
    const fs::path xls = folder / "Book.xls";
    excel_test::MakeStyledXls(xls);
    const auto before = excel_test::ViewWorkbook(xls);
    ASSERT_NE(std::find(before.cellStyles.begin(), before.cellStyles.end(), "Budget"), before.cellStyles.end());

    auto application = CreateLibreOfficeApplication();
    application->SetDisplayAlerts(false);
    auto workbook = application->GetWorkbooks().Open(xls.string());
    workbook->SaveAs((folder / "Book.xlsm").string(), xlOpenXMLWorkbookMacroEnabled);
    workbook->Close(true);
    EXPECT_TRUE(HasSignatureOf(folder / "Book.xlsm", *TargetKindForFormat(xlOpenXMLWorkbookMacroEnabled)));
    const auto styles = testing::FindZipEntry(folder / "Book.xlsm", "xl/styles.xml");
    ASSERT_TRUE(styles.has_value());
    EXPECT_NE(styles->find("Warning Zone"), std::string::npos);

    workbook = application->GetWorkbooks().Open((folder / "Book.xlsm").string());
    workbook->SaveAs(xls.string(), xlExcel8);
    workbook->Close(true);
    EXPECT_TRUE(HasSignatureOf(xls, *TargetKindForFormat(xlExcel8)));
    const auto after = excel_test::ViewWorkbook(xls);
    EXPECT_EQ(after.cells, before.cells);
    EXPECT_EQ(after.cells, excel_test::kStyledSpreadsheetCsv);
    EXPECT_EQ(after.cellStyles, before.cellStyles);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"Book.xls", "Book.xlsm"}));
}

} // namespace
} // namespace quendrel::excel
