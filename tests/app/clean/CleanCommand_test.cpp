#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "cleaning/PackageFixture.h"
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

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `argv` in `folder`, its output captured.
Outcome RunProgram(const std::vector<std::string>& argv, const ScratchFolder& folder)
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
    pid_t pid = 0;
    Outcome outcome;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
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

std::string Lines(std::initializer_list<const char*> lines)
{
    std::string text;
    for (const char* line : lines)
        text += std::string(line) + "\n";
    return text;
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
                "Clean.xlam: Đã Thực Hiện Xong", "2 workbooks cleaned, 1 unchanged, 0 failed; 3 styles removed"}),
         {},
         {"Book.xlsx", "Sổ tay Đà Nẵng.XLSM"},
         {}},
        {"a dry run counts and changes nothing",
         {"--dry-run", "Book.xlsx", "Clean.xlam", "more/deeper/Deep.xlsx"},
         0,
         Lines({"Book.xlsx: would remove 2 custom styles", "Clean.xlam: no custom styles to remove",
                "more/deeper/Deep.xlsx: would remove 3 custom styles",
                "2 workbooks to clean, 1 unchanged, 0 failed; 5 styles to remove"}),
         {},
         {},
         {}},
        {"-n is --dry-run", {"-n", "Book.xlsx"}, 0,
         Lines({"Book.xlsx: would remove 2 custom styles", "1 workbook to clean, 0 unchanged, 0 failed; 2 styles to remove"}),
         {}, {}, {}},
        {"a backup keeps the original as NAME~",
         {"--backup", "Book.xlsx"},
         0,
         Lines({kCleanedBook, kDoneBook, "Book.xlsx: Kept the original beside it as \"Book.xlsx~\"",
                "1 workbook cleaned, 0 unchanged, 0 failed; 2 styles removed"}),
         {},
         {"Book.xlsx"},
         {{"Book.xlsx~", "Book.xlsx"}}},
        {"a backup only of what loses styles, under the next free name",
         {"--backup", "Clean.xlam", "Book.xlsx", "--suffix=.orig"},
         0,
         Lines({"Clean.xlam: Không Có styles Rác Nào", "Clean.xlam: Đã Thực Hiện Xong", kCleanedBook, kDoneBook,
                "Book.xlsx: Kept the original beside it as \"Book.xlsx.orig\"",
                "1 workbook cleaned, 1 unchanged, 0 failed; 2 styles removed"}),
         {},
         {"Book.xlsx"},
         {{"Book.xlsx.orig", "Book.xlsx"}}},
        {"a folder walked: workbooks only, lock files and other kinds skipped, in name order",
         {"-r", "more", "-j", "3"},
         0,
         Lines({"more/deeper/Deep.xlsx: Đã Xóa Xong:  3 styles Rác", "more/deeper/Deep.xlsx: Đã Thực Hiện Xong",
                "1 workbook cleaned, 0 unchanged, 0 failed; 3 styles removed"}),
         {},
         {"more/deeper/Deep.xlsx"},
         {}},
        {"a folder without --recursive is an error; the rest are cleaned",
         {"more", "Book.xlsx"},
         1,
         Lines({kCleanedBook, kDoneBook, "1 workbook cleaned, 0 unchanged, 1 failed; 2 styles removed"}),
         {"quendrel-clean: more: is a folder (use --recursive"},
         {"Book.xlsx"},
         {}},
        {"a named file of another kind is an error, not a silent skip",
         {"notes.txt", "more/Template.xltx", "Book.xlsx"},
         1,
         Lines({kCleanedBook, kDoneBook, "1 workbook cleaned, 0 unchanged, 2 failed; 2 styles removed"}),
         {"quendrel-clean: notes.txt: not a workbook", "quendrel-clean: more/Template.xltx: not a workbook"},
         {"Book.xlsx"},
         {}},
        {"quiet: errors only", {"--quiet", "Book.xlsx", "notes.txt"}, 1, "", {"notes.txt: not a workbook"},
         {"Book.xlsx"}, {}},
        {"a workbook named twice is cleaned once",
         {"Book.xlsx", "./Book.xlsx"},
         0,
         Lines({kCleanedBook, kDoneBook, "1 workbook cleaned, 0 unchanged, 0 failed; 2 styles removed"}),
         {},
         {"Book.xlsx"},
         {}},
        {"parallel runs print each workbook's lines together, in the order named",
         {"--jobs", "4", "-r", "more/deeper", "Clean.xlam", "Book.xlsx", "Sổ tay Đà Nẵng.XLSM"},
         0,
         Lines({"more/deeper/Deep.xlsx: Đã Xóa Xong:  3 styles Rác", "more/deeper/Deep.xlsx: Đã Thực Hiện Xong",
                "Clean.xlam: Không Có styles Rác Nào", "Clean.xlam: Đã Thực Hiện Xong", kCleanedBook, kDoneBook,
                "Sổ tay Đà Nẵng.XLSM: Đã Xóa Xong:  1 styles Rác", "Sổ tay Đà Nẵng.XLSM: Đã Thực Hiện Xong",
                "3 workbooks cleaned, 1 unchanged, 0 failed; 6 styles removed"}),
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
        if (c.errors.empty())
            EXPECT_THAT(outcome.err, IsEmpty());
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

// Bad input: exit status 1, a message on standard error naming the file and
// the reason, and every file as it was.
TEST(CleanCommand, BadWorkbooksAreReportedAndLeftAsTheyWere)
{
    struct Case {
        const char* what;
        std::function<void(const ScratchFolder&)> make;
        std::string reason;
    } cases[] = {
        {"not a zip", [](const ScratchFolder& f) { WriteBytes(f / "Book.xlsx", "hello"); }, "not a zip package"},
        {"truncated", [](const ScratchFolder& f) {
             WriteWorkbook(f / "Book.xlsx", 2);
             WriteBytes(f / "Book.xlsx", ReadBytes(f / "Book.xlsx").substr(0, 200));
         }, "truncated"},
        {"encrypted", [](const ScratchFolder& f) {
             WriteBytes(f / "Book.xlsx", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(2048, '\1'));
         }, "password"},
        {"no style sheet", [](const ScratchFolder& f) { WritePackage(f / "Book.xlsx", WorkbookWithoutStyleSheet()); },
         "no style sheet xl/styles.xml"},
        {"a style sheet of gigabytes", [](const ScratchFolder& f) {
             WriteWorkbook(f / "Book.xlsx", 2);
             SetStatedSize(f / "Book.xlsx", "xl/styles.xml", 4000000000u);
         }, "256 MiB"},
        {"package name taken", [](const ScratchFolder& f) {
             WriteWorkbook(f / "Book.xlsx", 2);
             WriteBytes(f / "Book.xlsx.zip", "mine");
         }, "Book.xlsx.zip"},
        {"no such file", [](const ScratchFolder&) {}, "no such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        c.make(folder);
        const Contents before = Snapshot(folder.Path());

        const Outcome outcome = Clean({folder / "Book.xlsx"}, folder);

        EXPECT_EQ(outcome.status, 1);
        EXPECT_THAT(outcome.err, HasSubstr("quendrel-clean: "));
        EXPECT_THAT(outcome.err, HasSubstr(folder / "Book.xlsx"));
        EXPECT_THAT(outcome.err, HasSubstr(c.reason));
        EXPECT_EQ(outcome.out, "0 workbooks cleaned, 0 unchanged, 1 failed; 0 styles removed\n");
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
                                  "1 workbook cleaned, 0 unchanged, 1 failed; 1 style removed"}));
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
    EXPECT_THAT(again.out, Not(HasSubstr("Kept"))) << "nothing removed, no backup";
    WriteWorkbook(folder / "Book.xlsx", 1);
    const std::string second = ReadBytes(folder / "Book.xlsx");
    const Outcome third = Clean({"--backup", "Book.xlsx"}, folder);
    EXPECT_THAT(third.out, HasSubstr("Book.xlsx: Kept the original beside it as \"Book.xlsx.~1~\""));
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
        EXPECT_THAT(outcome.err, HasSubstr("standard output"));
    }
}

TEST(CleanCommand, AReadOnlyFolderIsReportedAndLeftAsItWas)
{
    ScratchFolder folder;
    WriteWorkbook(folder / "Book.xlsx", 2);
    const Contents before = Snapshot(folder.Path());
    Outcome outcome;
    if (::geteuid() != 0) {
        ::chmod(folder.Path().c_str(), 0555);
        outcome = Clean({folder / "Book.xlsx"}, folder);
    } else {
        // Permissions do not stop root: a read-only mount of the folder does.
        ScratchFolder here;
        if (RunProgram({"unshare", "--mount", "true"}, here).status != 0)
            GTEST_SKIP() << "no mount namespace to make a read-only folder in";
        outcome = RunProgram({"unshare", "--mount", "sh", "-c", "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"",
                       folder.Path(), QUENDREL_CLEAN_PROGRAM, folder / "Book.xlsx"},
                      here);
    }
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.err, HasSubstr(folder / "Book.xlsx"));
    EXPECT_THAT(outcome.err, HasSubstr("Read-only"));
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
        if (c.status == 2)
            EXPECT_THAT(outcome.err, HasSubstr("Try 'quendrel-clean --help'"));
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
    EXPECT_THAT(outcome.out, ::testing::MatchesRegex("Book\\.xls: would remove [0-9]+ custom styles\n"
                                                     "1 workbook to clean, 0 unchanged, 0 failed; [0-9]+ styles to remove\n"));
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
    EXPECT_EQ(outcome.out, Lines({"Book.xlsx: would remove 3 custom styles",
                                  "1 workbook to clean, 0 unchanged, 0 failed; 3 styles to remove"}));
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
    WritePackage(folder / "Plain.xlsx", Workbook(sheet));

    const Outcome compact = Clean({"--compact", "Compact.xlsx"}, folder);
    const Outcome plain = Clean({"Plain.xlsx"}, folder);

    EXPECT_EQ(compact.status, 0) << compact.err;
    const std::string compacted = ReadPackage(folder / "Compact.xlsx").at("xl/styles.xml");
    EXPECT_THAT(compact.out, HasSubstr("Compact.xlsx: Removed 1 unused cell-style format; the style part went from "
                                       + std::to_string(sheet.size()) + " to " + std::to_string(compacted.size())
                                       + " bytes.\n"));
    EXPECT_EQ(compacted.find("fontId"), std::string::npos);
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_THAT(plain.out, Not(HasSubstr("cell-style format")));
    EXPECT_NE(ReadPackage(folder / "Plain.xlsx").at("xl/styles.xml").find("fontId"), std::string::npos);
}

} // namespace
} // namespace quendrel
