#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cleaning/PackageFixture.h"
#include "cleaning/XlsFixture.h"
#include "support/FileBytes.h"
#include "support/Soffice.h"
#include "support/StyledSpreadsheet.h"
#include "support/ScratchFolder.h"

extern char** environ;

namespace quendrel {
namespace {

using namespace quendrel::testing::package;
using quendrel::testing::ReadBytes;
using quendrel::testing::ScratchFolder;
using quendrel::testing::WriteBytes;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `argv` in `folder`, its output captured.
Outcome RunProgram(const std::vector<std::string>& argv, const ScratchFolder& folder,
                   const std::vector<std::string>& environment = {})
{
    ScratchFolder capture;
    const std::string outPath = capture / "out", errPath = capture / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, folder.Path().c_str());
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // The run's language is the locale's: Vietnamese unless a case asks for
    // another, whatever the locale the tests run in.
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view entry(*variable);
        if (!entry.starts_with("LANG=") && !entry.starts_with("LANGUAGE=") && !entry.starts_with("LC_ALL=") &&
            !entry.starts_with("LC_MESSAGES="))
            variables.emplace_back(entry);
    }
    // The first of a name is the one a program reads.
    for (const std::string& extra : environment)
        variables.insert(variables.begin(), extra);
    variables.emplace_back("LANG=C.UTF-8");
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    Outcome outcome;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    outcome.out = ReadBytes(outPath);
    outcome.err = ReadBytes(errPath);
    return outcome;
}

Outcome Clean(const std::vector<std::string>& workbooks, const ScratchFolder& folder)
{
    std::vector<std::string> argv{QUENDREL_CLEAN_PROGRAM};
    argv.insert(argv.end(), workbooks.begin(), workbooks.end());
    return RunProgram(argv, folder);
}

std::string Lines(std::initializer_list<std::string> lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The summary line of a run in Vietnamese, the language of these cases.
std::string Summary(int cleaned, int unchanged, int refused, int failed, int removed, bool dryRun = false)
{
    return std::string(dryRun ? "Sẽ dọn " : "Đã dọn ") + std::to_string(cleaned) + " sổ tính, " +
           std::to_string(unchanged) + " không đổi, " + std::to_string(refused) + " bị từ chối, " +
           std::to_string(failed) + " lỗi; " + (dryRun ? "sẽ xóa " : "đã xóa ") + std::to_string(removed) +
           " styles Rác";
}

void WriteWorkbook(const std::string& path, int customStyles)
{
    WritePackage(path, Workbook(StyleSheet(customStyles)));
}

// Every file below `folder` by its relative path, with its bytes.
Contents Tree(const ScratchFolder& folder)
{
    Contents files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path()))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), folder.Path()).string()] = ReadBytes(entry.path());
    return files;
}

bool Cleaned(const ScratchFolder& folder, const std::string& name)
{
    return ReadPackage(folder / name).at("xl/styles.xml").find("Custom") == std::string::npos;
}

// The small folder every option case runs on: two workbooks with custom
// styles, one without, a file of another kind and a sub-folder.
void MakeSmallFolder(const ScratchFolder& folder)
{
    WriteWorkbook(folder / "Book.xlsx", 2);
    WriteWorkbook(folder / "Sổ tay Đà Nẵng.XLSM", 1);
    WriteWorkbook(folder / "Clean.xlam", 0);
    WriteBytes(folder / "notes.txt", "not a workbook");
    std::filesystem::create_directories(folder / "more/deeper");
    WriteWorkbook(folder / "more/deeper/Deep.xlsx", 3);
    WriteWorkbook(folder / "more/Template.xltx", 2);
    WriteWorkbook(folder / "more/~$Deep.xlsx", 2); // a lock file with a workbook's name
}

constexpr const char* kCleanedBook = "Book.xlsx: Đã Xóa Xong:  2 styles Rác";
constexpr const char* kDoneBook = "Book.xlsx: Đã Thực Hiện Xong";

TEST(CleanCommand, OptionsOnASmallFolder)
{
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::vector<const char*> errors;            // each on standard error
        std::vector<std::string> cleaned;           // workbooks left without custom styles
        std::map<std::string, std::string> backups; // NAME~ and the workbook it must equal
    } cases[] = {
        {"each workbook's lines name it, relative names as given, a summary ends the run",
         {"Book.xlsx", "./Sổ tay Đà Nẵng.XLSM", "Clean.xlam"},
         0,
         Lines({kCleanedBook, kDoneBook, "./Sổ tay Đà Nẵng.XLSM: Đã Xóa Xong:  1 styles Rác",
                "./Sổ tay Đà Nẵng.XLSM: Đã Thực Hiện Xong", "Clean.xlam: Không Có styles Rác Nào",
                "Clean.xlam: Đã Thực Hiện Xong", Summary(2, 1, 0, 0, 3)}),
         {},
         {"Book.xlsx", "Sổ tay Đà Nẵng.XLSM"},
         {}},
        {"a dry run counts and changes nothing",
         {"--dry-run", "Book.xlsx", "Clean.xlam", "more/deeper/Deep.xlsx"},
         0,
         Lines({"Book.xlsx: Sẽ Xóa:  2 styles Rác", "Clean.xlam: Không Có styles Rác Nào",
                "more/deeper/Deep.xlsx: Sẽ Xóa:  3 styles Rác",
                Summary(2, 1, 0, 0, 5, true)}),
         {},
         {},
         {}},
        {"-n is --dry-run", {"-n", "Book.xlsx"}, 0,
         Lines({"Book.xlsx: Sẽ Xóa:  2 styles Rác", Summary(1, 0, 0, 0, 2, true)}),
         {}, {}, {}},
        {"a backup keeps the original as NAME~",
         {"--backup", "Book.xlsx"},
         0,
         Lines({kCleanedBook, kDoneBook, "Book.xlsx: Đã giữ bản gốc bên cạnh: \"Book.xlsx~\"",
                Summary(1, 0, 0, 0, 2)}),
         {},
         {"Book.xlsx"},
         {{"Book.xlsx~", "Book.xlsx"}}},
        {"a backup only of what loses styles, under the next free name",
         {"--backup", "Clean.xlam", "Book.xlsx", "--suffix=.orig"},
         0,
         Lines({"Clean.xlam: Không Có styles Rác Nào", "Clean.xlam: Đã Thực Hiện Xong", kCleanedBook, kDoneBook,
                "Book.xlsx: Đã giữ bản gốc bên cạnh: \"Book.xlsx.orig\"",
                Summary(1, 1, 0, 0, 2)}),
         {},
         {"Book.xlsx"},
         {{"Book.xlsx.orig", "Book.xlsx"}}},
        {"a folder walked: workbooks only, lock files and other kinds skipped, in name order",
         {"-r", "more", "-j", "3"},
         0,
         Lines({"more/deeper/Deep.xlsx: Đã Xóa Xong:  3 styles Rác", "more/deeper/Deep.xlsx: Đã Thực Hiện Xong",
                Summary(1, 0, 0, 0, 3)}),
         {},
         {"more/deeper/Deep.xlsx"},
         {}},
        {"a folder without --recursive is an error; the rest are cleaned",
         {"more", "Book.xlsx"},
         1,
         Lines({kCleanedBook, kDoneBook, Summary(1, 0, 1, 0, 2)}),
         {"more: là thư mục (dùng --recursive"},
         {"Book.xlsx"},
         {}},
        {"a named file of another kind is an error, not a silent skip",
         {"notes.txt", "more/Template.xltx", "Book.xlsx"},
         1,
         Lines({kCleanedBook, kDoneBook, Summary(1, 0, 2, 0, 2)}),
         {"notes.txt: không phải sổ tính Excel", "more/Template.xltx: không phải sổ tính Excel"},
         {"Book.xlsx"},
         {}},
        {"quiet: errors only", {"--quiet", "Book.xlsx", "notes.txt"}, 1, "", {"notes.txt: không phải sổ tính Excel"},
         {"Book.xlsx"}, {}},
        {"a workbook named twice is cleaned once",
         {"Book.xlsx", "./Book.xlsx"},
         0,
         Lines({kCleanedBook, kDoneBook, Summary(1, 0, 0, 0, 2)}),
         {},
         {"Book.xlsx"},
         {}},
        {"parallel runs print each workbook's lines together, in the order named",
         {"--jobs", "4", "-r", "more/deeper", "Clean.xlam", "Book.xlsx", "Sổ tay Đà Nẵng.XLSM"},
         0,
         Lines({"more/deeper/Deep.xlsx: Đã Xóa Xong:  3 styles Rác", "more/deeper/Deep.xlsx: Đã Thực Hiện Xong",
                "Clean.xlam: Không Có styles Rác Nào", "Clean.xlam: Đã Thực Hiện Xong", kCleanedBook, kDoneBook,
                "Sổ tay Đà Nẵng.XLSM: Đã Xóa Xong:  1 styles Rác", "Sổ tay Đà Nẵng.XLSM: Đã Thực Hiện Xong",
                Summary(3, 1, 0, 0, 6)}),
         {},
         {"more/deeper/Deep.xlsx", "Book.xlsx", "Sổ tay Đà Nẵng.XLSM"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        MakeSmallFolder(folder);
        const Contents before = Tree(folder);

        const Outcome outcome = Clean(c.arguments, folder);

        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        EXPECT_EQ(outcome.out, c.out);
        for (const char* error : c.errors)
            EXPECT_THAT(outcome.err, HasSubstr(error));
        if (c.errors.empty()) {
            EXPECT_THAT(outcome.err, IsEmpty());
        }
        // The workbooks cleaned lost their custom styles; every other file is as it was.
        Contents after = Tree(folder);
        for (const std::string& name : c.cleaned) {
            EXPECT_TRUE(Cleaned(folder, name)) << name;
            after.erase(name);
        }
        for (const auto& [backup, original] : c.backups) {
            EXPECT_EQ(after[backup], before.at(original)) << backup;
            after.erase(backup);
        }
        Contents untouched = before;
        for (const std::string& name : c.cleaned)
            untouched.erase(name);
        EXPECT_EQ(after, untouched);
    }
}

// Bad input: exit status 1, a line on standard error naming the file first
// and the reason in the run's language, the layer's detail below it with -v
// only, and every file as it was.
TEST(CleanCommand, BadWorkbooksAreReportedAndLeftAsTheyWere)
{
    struct Case {
        const char* what;
        std::function<void(const ScratchFolder&)> make;
        std::string said;   // the reason, as the line words it
        std::string detail; // a part of the detail -v adds
        bool refused = true; // what is wrong is in the workbook, not in the system
    } cases[] = {
        {"not a zip", [](const ScratchFolder& f) { WriteBytes(f / "Book.xlsx", "hello"); },
         "không phải sổ tính Excel (.xls, .xlsx, .xlsm, .xlsb hoặc .xlam); tệp được giữ nguyên", "not a zip package"},
        {"truncated", [](const ScratchFolder& f) {
             WriteWorkbook(f / "Book.xlsx", 2);
             WriteBytes(f / "Book.xlsx", ReadBytes(f / "Book.xlsx").substr(0, 200));
         }, "sổ tính bị hỏng; sổ tính được giữ nguyên", "truncated"},
        {"encrypted", [](const ScratchFolder& f) {
             WriteBytes(f / "Book.xlsx", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(2048, '\1'));
         }, "sổ tính có mật khẩu; hãy gỡ mật khẩu rồi thử lại; sổ tính được giữ nguyên", "password"},
        {"a style sheet of gigabytes", [](const ScratchFolder& f) {
             WriteWorkbook(f / "Book.xlsx", 2);
             SetStatedSize(f / "Book.xlsx", "xl/styles.xml", 4000000000u);
         }, "sổ tính quá lớn; sổ tính được giữ nguyên", "256 MiB"},
        {"no such file", [](const ScratchFolder&) {}, "không có tệp này", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        c.make(folder);
        const Contents before = Snapshot(folder.Path());
        const std::string line = (folder / "Book.xlsx").string() + ": " + c.said + "\n";

        const Outcome outcome = Clean({folder / "Book.xlsx"}, folder);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, line);
        EXPECT_EQ(outcome.out, Lines({c.refused ? Summary(0, 0, 1, 0, 0) : Summary(0, 0, 0, 1, 0)}));

        const Outcome verbose = Clean({"-v", folder / "Book.xlsx"}, folder);
        EXPECT_EQ(verbose.err.substr(0, line.size()), line);
        if (!c.detail.empty()) {
            EXPECT_THAT(verbose.err.substr(line.size()), StartsWith((folder / "Book.xlsx").string() + ":     "));
            EXPECT_THAT(verbose.err.substr(line.size()), HasSubstr(c.detail));
            // The layer's own words, not a second telling of what was done.
            EXPECT_THAT(verbose.err.substr(line.size()), Not(HasSubstr("left as it was")));
        }
        EXPECT_EQ(Snapshot(folder.Path()), before);
    }
}

// A package without a style part has no custom styles: nothing to remove,
// not a failure, so that a share's run can end with 0.
TEST(CleanCommand, AWorkbookWithoutStylesHasNothingToRemove)
{
    ScratchFolder folder;
    WritePackage(folder / "Book.xlsx", WorkbookWithoutStyleSheet());
    const Contents before = Snapshot(folder.Path());
    for (const char* option : {"--dry-run", "--compact"}) {
        SCOPED_TRACE(option);
        const Outcome outcome = Clean({option, "Book.xlsx"}, folder);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_THAT(outcome.out, HasSubstr("Book.xlsx: Không Có styles Rác Nào\n"));
        EXPECT_EQ(Snapshot(folder.Path()), before);
    }
}

TEST(CleanCommand, OneFailureDoesNotStopTheOthers)
{
    ScratchFolder folder;
    WriteBytes(folder / "Broken.xlsx", "hello");
    WriteWorkbook(folder / "Book.xlsx", 1);
    const Outcome outcome = Clean({"Broken.xlsx", "Book.xlsx"}, folder);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.err, HasSubstr("Broken.xlsx"));
    EXPECT_EQ(outcome.out, Lines({"Book.xlsx: Đã Xóa Xong:  1 styles Rác", "Book.xlsx: Đã Thực Hiện Xong",
                                  Summary(1, 0, 1, 0, 1)}));
}

// A second run never puts the already-cleaned file over the only original.
TEST(CleanCommand, RepeatedBackupsKeepTheOriginal)
{
    ScratchFolder folder;
    WriteWorkbook(folder / "Book.xlsx", 2);
    const std::string original = ReadBytes(folder / "Book.xlsx");
    EXPECT_EQ(Clean({"--backup", "Book.xlsx"}, folder).status, 0);
    const Outcome again = Clean({"--backup", "Book.xlsx"}, folder);
    EXPECT_EQ(again.status, 0);
    EXPECT_THAT(again.out, Not(HasSubstr("bản gốc"))) << "nothing removed, no backup";
    WriteWorkbook(folder / "Book.xlsx", 1);
    const std::string second = ReadBytes(folder / "Book.xlsx");
    const Outcome third = Clean({"--backup", "Book.xlsx"}, folder);
    EXPECT_THAT(third.out, HasSubstr("Book.xlsx: Đã giữ bản gốc bên cạnh: \"Book.xlsx.~1~\""));
    EXPECT_EQ(ReadBytes(folder / "Book.xlsx~"), original);
    EXPECT_EQ(ReadBytes(folder / "Book.xlsx.~1~"), second);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 3) << "nothing left behind";
}

TEST(CleanCommand, AReportThatCannotBeWrittenIsAFailure)
{
    ScratchFolder folder;
    WriteWorkbook(folder / "Book.xlsx", 2);
    for (const char* option : {"--dry-run", "--help"}) {
        SCOPED_TRACE(option);
        const Outcome outcome = RunProgram(
            {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full", QUENDREL_CLEAN_PROGRAM, option, "Book.xlsx"}, folder);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_THAT(outcome.err, HasSubstr("quendrel-clean: không ghi được ra đầu ra chuẩn"));
    }
}

TEST(CleanCommand, AReadOnlyFolderIsReportedAndLeftAsItWas)
{
    ScratchFolder folder;
    WriteWorkbook(folder / "Book.xlsx", 2);
    const Contents before = Snapshot(folder.Path());
    Outcome outcome;
    std::string said = "không ghi được bản đã dọn; sổ tính được giữ nguyên", reason = "Read-only file system";
    if (::geteuid() != 0) {
        ::chmod(folder.Path().c_str(), 0555);
        outcome = Clean({"-v", folder / "Book.xlsx"}, folder);
        said = "không có quyền ghi; sổ tính được giữ nguyên";
        reason = "Permission denied";
    } else {
        // Permissions do not stop root: a read-only mount of the folder does.
        ScratchFolder here;
        if (RunProgram({"unshare", "--mount", "true"}, here).status != 0)
            GTEST_SKIP() << "no mount namespace to make a read-only folder in";
        outcome = RunProgram({"unshare", "--mount", "sh", "-c", "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"",
                       folder.Path(), QUENDREL_CLEAN_PROGRAM, "-v", folder / "Book.xlsx"},
                      here);
    }
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.err, StartsWith((folder / "Book.xlsx").string() + ": " + said + "\n"));
    EXPECT_THAT(outcome.err, HasSubstr(reason));
    EXPECT_EQ(Snapshot(folder.Path()), before);
}

TEST(CleanCommand, UsageErrorsHelpAndVersion)
{
    ScratchFolder folder;
    WriteWorkbook(folder / "Book.xlsx", 2);
    const Contents before = Snapshot(folder.Path());
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out;   // a part of standard output
        std::string error; // a part of standard error
    } cases[] = {
        {{}, 2, "", "no workbook named"},
        {{"--bogus", "Book.xlsx"}, 2, "", "Unknown option 'bogus'"},
        {{"-j", "0", "Book.xlsx"}, 2, "", "--jobs needs a number from 1 to 1024, not \"0\""},
        {{"--jobs=many", "Book.xlsx"}, 2, "", "not \"many\""},
        {{"Book.xlsx", "-j"}, 2, "", "Missing value after '-j'"},
        {{"--help", "Book.xlsx"}, 0, "Usage: quendrel-clean [OPTION]... WORKBOOK...", ""},
        {{"-h"}, 0, "  -j, --jobs N", ""},
        {{"--version"}, 0, "quendrel-clean (Quendrel) " QUENDREL_VERSION "\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const Outcome outcome = Clean(c.arguments, folder);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_THAT(outcome.out, HasSubstr(c.out));
        EXPECT_THAT(outcome.err, HasSubstr(c.error));
        if (c.status == 2) {
            EXPECT_THAT(outcome.err, HasSubstr("Try 'quendrel-clean --help'"));
        }
    }
    EXPECT_EQ(Snapshot(folder.Path()), before);
}

// An .xls that LibreOffice wrote is counted; the workbook and its folder stay
// as they were.
TEST(CleanCommand, ADryRunOfAnXlsCountsThroughLibreOfficeAndChangesNothing)
{
    if (!quendrel::testing::HaveSoffice())
        GTEST_SKIP() << "soffice is not installed";
    ScratchFolder folder;
    WriteBytes(folder / "Book.fods",
               quendrel::testing::StyledSpreadsheetFods("Budget", "Warning Zone",
                                                        "<table:table-row><table:table-cell/></table:table-row>"));
    ScratchFolder converted;
    const auto run = quendrel::testing::ConvertWithSoffice({folder / "Book.fods"}, "xls", converted.Path());
    ASSERT_EQ(run.status, 0) << run.output;
    std::filesystem::remove(folder / "Book.fods");
    std::filesystem::copy_file(converted / "Book.xls", folder / "Book.xls");
    const Contents before = Snapshot(folder.Path());

    const Outcome outcome = Clean({"--dry-run", "Book.xls"}, folder);

    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_THAT(outcome.out, ::testing::MatchesRegex("Book\\.xls: Sẽ Xóa:  [0-9]+ styles Rác\n"
                                                     "Sẽ dọn 1 sổ tính, 0 không đổi, 0 bị từ chối, 0 lỗi; sẽ xóa [0-9]+ "
                                                     "styles Rác\n"));
    EXPECT_EQ(Snapshot(folder.Path()), before);
}

// A dry run counts the style part the cleaning would clean: the one the
// package's relationships name, not a decoy at the usual name.
TEST(CleanCommand, ADryRunCountsTheStylePartThePackageNames)
{
    ScratchFolder folder;
    std::vector<Entry> entries = RelatedWorkbook("xl/custom/St.xml", "custom/st.xml", StyleSheet(3));
    entries.push_back({"xl/styles.xml", StyleSheet(1)});
    WritePackage(folder / "Book.xlsx", entries);

    const Outcome outcome = Clean({"--dry-run", "Book.xlsx"}, folder);

    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, Lines({"Book.xlsx: Sẽ Xóa:  3 styles Rác",
                                  Summary(1, 0, 0, 0, 3, true)}));
}

// "--" ends the options: a workbook whose name starts with a dash.
TEST(CleanCommand, DoubleDashEndsTheOptions)
{
    ScratchFolder folder;
    WriteWorkbook(folder / "-n.xlsx", 1);
    const Outcome outcome = Clean({"--", "-n.xlsx"}, folder);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(Cleaned(folder, "-n.xlsx"));
}

TEST(CleanCommand, CompactRemovesTheFormatsLeftUnused)
{
    ScratchFolder folder;
    // Normal on format 0, a custom style on format 1: once it goes, 1 is unused.
    const std::string sheet = "<styleSheet><cellStyleXfs count=\"2\"><xf/><xf fontId=\"1\"/></cellStyleXfs>"
                              "<cellXfs count=\"1\"><xf xfId=\"0\"/></cellXfs><cellStyles count=\"2\">"
                              + CellStyle("Normal", 0, 0) + CellStyle("Custom 1", 1) + "</cellStyles></styleSheet>";
    WritePackage(folder / "Compact.xlsx", Workbook(sheet));
    WritePackage(folder / "English.xlsx", Workbook(sheet));
    WritePackage(folder / "Plain.xlsx", Workbook(sheet));

    const Outcome compact = Clean({"--compact", "Compact.xlsx"}, folder);
    const Outcome english = RunProgram({QUENDREL_CLEAN_PROGRAM, "--compact", "English.xlsx"}, folder, {"LANG=en_US.UTF-8"});
    const Outcome plain = Clean({"Plain.xlsx"}, folder);

    EXPECT_EQ(compact.status, 0) << compact.err;
    const std::string compacted = ReadPackage(folder / "Compact.xlsx").at("xl/styles.xml");
    const std::string sizes = std::to_string(sheet.size()) + " ";
    EXPECT_THAT(compact.out, HasSubstr("Compact.xlsx: Đã xóa 1 định dạng kiểu ô thừa; phần styles từ " + sizes
                                       + "xuống " + std::to_string(compacted.size()) + " byte.\n"));
    EXPECT_THAT(english.out, HasSubstr("English.xlsx: Removed 1 unused cell-style format; the style part went from "
                                       + sizes + "to " + std::to_string(compacted.size()) + " bytes.\n"));
    EXPECT_EQ(compacted.find("fontId"), std::string::npos);
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_THAT(plain.out, Not(HasSubstr("định dạng")));
    EXPECT_NE(ReadPackage(folder / "Plain.xlsx").at("xl/styles.xml").find("fontId"), std::string::npos);
}

// Under a small memory budget the jobs take turns and every workbook is
// cleaned; one that alone needs more than the whole budget is refused,
// untouched. (Each job reserves three times its inflated style part and
// 8 MiB besides.)
TEST(CleanCommand, JobsWaitForTheMemoryBudgetAndAWorkbookBeyondItIsRefused)
{
    ScratchFolder folder;
    std::vector<std::string> arguments{"-j", "4", "--max-memory=10M"};
    for (int i = 0; i < 6; ++i) {
        const std::string name = "Small " + std::to_string(i) + ".xlsx";
        WriteWorkbook(folder / name, 2);
        arguments.push_back(name);
    }
    // 100,000 custom styles: a style part of some 4 MB.
    WriteWorkbook(folder / "Large.xlsx", 100000);
    const std::string large = ReadBytes(folder / "Large.xlsx");
    arguments.push_back("Large.xlsx");

    const Outcome outcome = RunProgram([&] {
        std::vector<std::string> argv{QUENDREL_CLEAN_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    }(), folder, {"LANG=en_US.UTF-8"});

    EXPECT_EQ(outcome.status, 1) << outcome.err;
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(Cleaned(folder, "Small " + std::to_string(i) + ".xlsx")) << i;
    EXPECT_EQ(ReadBytes(folder / "Large.xlsx"), large);
    EXPECT_THAT(outcome.err,
                HasSubstr("Large.xlsx: it needs more memory than the whole budget (--max-memory); it was left as it was\n"));
    EXPECT_THAT(outcome.out, HasSubstr("6 workbooks cleaned, 0 unchanged, 1 refused, 0 failed"));

    const Outcome badSize = Clean({"--max-memory=lots", "Small 0.xlsx"}, folder);
    EXPECT_EQ(badSize.status, 2);
    EXPECT_THAT(badSize.err, HasSubstr("--max-memory needs a size such as 512M or 2G"));
}

// A part the merge cannot judge keeps it from happening for that workbook,
// said with the part; the styles go all the same.
TEST(CleanCommand, AMergeRefusedForAPartItDoesNotKnowStillCleans)
{
    ScratchFolder folder;
    std::vector<Entry> entries = Workbook(StyleSheet(2));
    entries.push_back({"xl/revisions/revisionLog1.xml", "<revisions/>"});
    entries[0].content = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
                         "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                         "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
                         "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                         "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/"
                         "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
                         "<Override PartName=\"/xl/revisions/revisionLog1.xml\" ContentType=\"application/"
                         "vnd.openxmlformats-officedocument.spreadsheetml.revisionLog+xml\"/></Types>";
    WritePackage(folder / "Shared.xlsx", entries);
    const Outcome outcome =
        RunProgram({QUENDREL_CLEAN_PROGRAM, "--merge-formats", "Shared.xlsx"}, folder, {"LANG=en_US.UTF-8"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_THAT(outcome.out, HasSubstr("Shared.xlsx: Removed 2 custom styles\n"));
    EXPECT_THAT(outcome.out, HasSubstr("Shared.xlsx: The cell formats were not merged: the part "
                                       "xl/revisions/revisionLog1.xml may name cell formats"));
    EXPECT_EQ(ReadPackage(folder / "Shared.xlsx").at("xl/worksheets/sheet1.xml"), entries[4].content);
}

// A workbook whose only change is the compaction is told as compacted, never
// as unchanged, in the lines, the JSON and the summary; it exits with 0.
TEST(CleanCommand, ACompactionAloneIsItsOwnOutcome)
{
    ScratchFolder folder;
    // No custom style, but format 1 is used by nothing.
    const std::string sheet = "<styleSheet><cellStyleXfs count=\"2\"><xf/><xf fontId=\"1\"/></cellStyleXfs>"
                              "<cellXfs count=\"1\"><xf xfId=\"0\"/></cellXfs><cellStyles count=\"1\">"
                              + CellStyle("Normal", 0, 0) + "</cellStyles></styleSheet>";
    WritePackage(folder / "Lines.xlsx", Workbook(sheet));
    WritePackage(folder / "Json.xlsx", Workbook(sheet));

    const Outcome lines = RunProgram({QUENDREL_CLEAN_PROGRAM, "--compact", "Lines.xlsx"}, folder, {"LANG=en_US.UTF-8"});
    const Outcome json = Clean({"--compact", "--json", "Json.xlsx"}, folder);

    EXPECT_EQ(lines.status, 0) << lines.err;
    EXPECT_THAT(lines.out, HasSubstr("Lines.xlsx: Removed 1 unused cell-style format;"));
    EXPECT_THAT(lines.out, HasSubstr("0 workbooks cleaned, 1 compacted, 0 unchanged, 0 refused, 0 failed; 0 styles removed"));
    EXPECT_EQ(json.status, 0) << json.err;
    std::istringstream jsonLines(json.out);
    std::string book, summary;
    std::getline(jsonLines, book);
    std::getline(jsonLines, summary);
    EXPECT_EQ(nlohmann::json::parse(book)["outcome"], "compacted");
    EXPECT_EQ(nlohmann::json::parse(summary)["compacted"], 1);
    EXPECT_EQ(nlohmann::json::parse(summary)["unchanged"], 0);
    EXPECT_NE(ReadPackage(folder / "Json.xlsx").at("xl/styles.xml"), sheet);
}

} // namespace
} // namespace quendrel

namespace quendrel {
namespace {

const std::string kEnglish = "LANG=en_US.UTF-8";

// The options for many workbooks at once, each against exact lines.
TEST(CleanCommand, OptionsForManyWorkbooks)
{
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        std::string out;
        std::vector<std::string> cleaned;
    } cases[] = {
        {"--verbose names what goes below the count",
         {"-v", "Book.xlsx", "Clean.xlam"},
         {},
         Lines({kCleanedBook, "Book.xlsx:     Custom 1", "Book.xlsx:     Custom 2", kDoneBook,
                "Clean.xlam: Không Có styles Rác Nào", "Clean.xlam: Đã Thực Hiện Xong", Summary(1, 1, 0, 0, 2)}),
         {"Book.xlsx"}},
        {"a dry run names them too", {"-nv", "Book.xlsx"}, {},
         Lines({"Book.xlsx: Sẽ Xóa:  2 styles Rác", "Book.xlsx:     Custom 1", "Book.xlsx:     Custom 2",
                Summary(1, 0, 0, 0, 2, true)}),
         {}},
        {"in English, every line", {"-v", "Book.xlsx", "notes.txt"}, {kEnglish},
         Lines({"Book.xlsx: Removed 2 custom styles", "Book.xlsx:     Custom 1", "Book.xlsx:     Custom 2",
                "Book.xlsx: Done", "1 workbook cleaned, 0 unchanged, 1 refused, 0 failed; 2 styles removed"}),
         {"Book.xlsx"}},
        {"in English, a dry run", {"-n", "Book.xlsx", "Clean.xlam"}, {"LC_ALL=en_GB.UTF-8"},
         Lines({"Book.xlsx: would remove 2 custom styles", "Clean.xlam: no custom styles to remove",
                "1 workbook to clean, 1 unchanged, 0 refused, 0 failed; 2 styles to remove"}),
         {}},
        {"-r skips hidden folders and what --exclude names",
         {"-r", ".", "--exclude=Sổ*", "--exclude", "more/deeper/*"},
         {},
         Lines({"./Book.xlsx: Đã Xóa Xong:  2 styles Rác", "./Book.xlsx: Đã Thực Hiện Xong",
                "./Clean.xlam: Không Có styles Rác Nào", "./Clean.xlam: Đã Thực Hiện Xong", Summary(1, 1, 0, 0, 2)}),
         {"Book.xlsx"}},
        {"--hidden walks them", {"-rq", "--hidden", ".snapshot"}, {}, "", {".snapshot/Old.xlsx"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        MakeSmallFolder(folder);
        std::filesystem::create_directory(folder / ".snapshot");
        WriteWorkbook(folder / ".snapshot/Old.xlsx", 1);
        const Contents before = Tree(folder);

        std::vector<std::string> argv{QUENDREL_CLEAN_PROGRAM};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const Outcome outcome = RunProgram(argv, folder, c.environment);

        EXPECT_EQ(outcome.out, c.out);
        Contents after = Tree(folder);
        for (const std::string& name : c.cleaned) {
            EXPECT_TRUE(Cleaned(folder, name)) << name;
            after.erase(name);
        }
        Contents untouched = before;
        for (const std::string& name : c.cleaned)
            untouched.erase(name);
        EXPECT_EQ(after, untouched);
    }
}

// --json: one object a workbook as each finishes, then the summary; read back
// by a JSON parser.
TEST(CleanCommand, JsonLinesDescribeEachWorkbookAndTheRun)
{
    ScratchFolder folder;
    MakeSmallFolder(folder);
    WriteBytes(folder / "Broken.xlsx", "not a zip");
    const Outcome outcome =
        Clean({"--json", "Book.xlsx", "Clean.xlam", "notes.txt", "Broken.xlsx", "Missing.xlsx"}, folder);
    EXPECT_EQ(outcome.status, 1);

    std::vector<nlohmann::json> objects;
    std::istringstream lines(outcome.out);
    for (std::string line; std::getline(lines, line);)
        objects.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(objects.size(), 6u) << outcome.out;
    const nlohmann::json& book = objects[0];
    EXPECT_EQ(book["path"], "Book.xlsx");
    EXPECT_EQ(book["format"], "xlsx");
    EXPECT_EQ(book["outcome"], "cleaned");
    EXPECT_EQ(book["removed"], 2);
    EXPECT_EQ(book["removedNames"], (nlohmann::json{"Custom 1", "Custom 2"}));
    EXPECT_GT(book["stylePartBytesBefore"].get<int>(), book["stylePartBytesAfter"].get<int>());
    EXPECT_TRUE(book["message"].is_null());
    EXPECT_TRUE(book["timeMs"].is_number_integer());
    EXPECT_EQ(objects[1]["outcome"], "unchanged");
    EXPECT_EQ(objects[1]["removedNames"], nlohmann::json::array());
    EXPECT_EQ(objects[2]["outcome"], "refused");
    EXPECT_TRUE(objects[2]["format"].is_null());
    EXPECT_EQ(objects[3]["outcome"], "refused") << "damaged";
    // The message in the run's words, the layer's own beside it.
    EXPECT_EQ(objects[3]["message"], "không phải sổ tính Excel (.xls, .xlsx, .xlsm, .xlsb hoặc .xlam); tệp được giữ nguyên");
    EXPECT_THAT(objects[3]["detail"].get<std::string>(), HasSubstr("Broken.xlsx: not a zip"));
    EXPECT_TRUE(book["detail"].is_null());
    EXPECT_EQ(objects[4]["message"], "không có tệp này");
    EXPECT_EQ(objects[4]["outcome"], "failed");
    const nlohmann::json& summary = objects[5];
    EXPECT_EQ(summary["summary"], true);
    EXPECT_EQ(summary["workbooks"], 5);
    EXPECT_EQ(summary["cleaned"], 1);
    EXPECT_EQ(summary["unchanged"], 1);
    EXPECT_EQ(summary["refused"], 2);
    EXPECT_EQ(summary["failed"], 1);
    EXPECT_EQ(summary["removed"], 2);
    EXPECT_EQ(summary["dryRun"], false);
}

// Names from a file or standard input, a line each or NUL-separated, as
// find -print0 gives them.
TEST(CleanCommand, NamesComeFromAFileOrStandardInput)
{
    ScratchFolder folder;
    MakeSmallFolder(folder);
    WriteBytes(folder / "list", "Book.xlsx\n\nmore/deeper/Deep.xlsx\n");
    using namespace std::string_literals;
    WriteBytes(folder / "list0", "Sổ tay Đà Nẵng.XLSM\0Clean.xlam\0"s);
    const Outcome fromFile = Clean({"-q", "--files-from=list"}, folder);
    EXPECT_EQ(fromFile.status, 0) << fromFile.err;
    EXPECT_TRUE(Cleaned(folder, "Book.xlsx"));
    EXPECT_TRUE(Cleaned(folder, "more/deeper/Deep.xlsx"));

    const Outcome fromInput = RunProgram(
        {"sh", "-c", "exec \"$0\" \"$@\" < list0", QUENDREL_CLEAN_PROGRAM, "-n", "-0", "--files-from", "-"}, folder);
    EXPECT_EQ(fromInput.status, 0) << fromInput.err;
    EXPECT_EQ(fromInput.out, Lines({"Sổ tay Đà Nẵng.XLSM: Sẽ Xóa:  1 styles Rác", "Clean.xlam: Không Có styles Rác Nào",
                                    Summary(1, 1, 0, 0, 1, true)}));
    EXPECT_EQ(Clean({"--null", "Book.xlsx"}, folder).status, 2) << "--null needs --files-from";
}

TEST(CleanCommand, PreserveTimestampsKeepsTheModificationTime)
{
    ScratchFolder folder;
    WriteWorkbook(folder / "Book.xlsx", 2);
    WriteWorkbook(folder / "Other.xlsx", 2);
    const struct timespec times[2] = {{1600000000, 0}, {1600000000, 123456789}};
    for (const char* name : {"Book.xlsx", "Other.xlsx"})
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder / name).c_str(), times, 0), 0);
    EXPECT_EQ(Clean({"-q", "-p", "Book.xlsx"}, folder).status, 0);
    EXPECT_EQ(Clean({"-q", "Other.xlsx"}, folder).status, 0);
    struct stat kept {}, fresh {};
    ::stat((folder / "Book.xlsx").c_str(), &kept);
    ::stat((folder / "Other.xlsx").c_str(), &fresh);
    EXPECT_EQ(kept.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(kept.st_mtim.tv_nsec, 123456789);
    EXPECT_NE(fresh.st_mtim.tv_sec, 1600000000);
}

} // namespace
} // namespace quendrel

namespace quendrel {
namespace {

// With -v the names go below the line that counts them, whatever lines the
// run says before and after it: in an .xls, and with a backup kept.
TEST(CleanCommand, VerboseNamesFollowTheCountLine)
{
    ScratchFolder folder;
    testing::xls::WorkbookLayout layout;
    layout.styleRecords = testing::xls::SampleStyles();
    WriteBytes(folder / "Old.xls", testing::xls::XlsFile(testing::xls::WorkbookStream(layout)));
    WriteWorkbook(folder / "Book.xlsx", 2);

    const Outcome outcome = Clean({"-v", "--backup", "Old.xls", "Book.xlsx"}, folder);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    std::istringstream lines(outcome.out);
    std::vector<std::string> out;
    for (std::string line; std::getline(lines, line);)
        out.push_back(line);
    ASSERT_GE(out.size(), 4u) << outcome.out;
    EXPECT_EQ(out[0], "Old.xls: Đã Xóa Xong:  2 styles Rác");
    EXPECT_EQ(out[1], "Old.xls:     Budget");
    EXPECT_EQ(out[2], "Old.xls:     Warning Zone");
    const auto count = std::find(out.begin(), out.end(), "Book.xlsx: Đã Xóa Xong:  2 styles Rác");
    ASSERT_NE(count, out.end()) << outcome.out;
    EXPECT_EQ(*(count + 1), "Book.xlsx:     Custom 1");
    EXPECT_EQ(*(count + 2), "Book.xlsx:     Custom 2");
    EXPECT_THAT(outcome.out, HasSubstr("Book.xlsx: Đã giữ bản gốc bên cạnh: \"Book.xlsx~\"\n"));
}

} // namespace
} // namespace quendrel
