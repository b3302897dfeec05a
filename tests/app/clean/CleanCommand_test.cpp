#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cleaning/PackageFixture.h"
#include "support/FileBytes.h"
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

TEST(CleanCommand, CleansEachWorkbookAndPrintsItsMessagesInOrder)
{
    ScratchFolder folder;
    WriteWorkbook(folder / "Book.xlsx", 2);
    WriteWorkbook(folder / "Sổ tay Đà Nẵng.XLSM", 1);
    WriteWorkbook(folder / "Clean.xlam", 0);
    WriteBytes(folder / "notes.txt", "not a workbook");
    WriteWorkbook(folder / "Template.xltx", 2);
    const Contents skipped{{"notes.txt", ReadBytes(folder / "notes.txt")},
                           {"Template.xltx", ReadBytes(folder / "Template.xltx")}};

    // Relative paths, taken from the working folder.
    const Outcome outcome = Clean({"Book.xlsx", "notes.txt", "./Sổ tay Đà Nẵng.XLSM", "Template.xltx", "Clean.xlam"},
                                  folder);

    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, Lines({"Đã Xóa Xong:  2 styles Rác", "Đã Thực Hiện Xong", "Đã Xóa Xong:  1 styles Rác",
                                  "Đã Thực Hiện Xong", "Không Có styles Rác Nào", "Đã Thực Hiện Xong"}));
    EXPECT_THAT(outcome.err, IsEmpty());
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"Book.xlsx", "Clean.xlam", "Sổ tay Đà Nẵng.XLSM",
                                                         "Template.xltx", "notes.txt"}));
    EXPECT_EQ(ReadPackage(folder / "Book.xlsx").at("xl/styles.xml").find("Custom"), std::string::npos);
    Contents after = Snapshot(folder.Path());
    EXPECT_EQ(after.at("notes.txt"), skipped.at("notes.txt"));
    EXPECT_EQ(after.at("Template.xltx"), skipped.at("Template.xltx"));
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
        EXPECT_THAT(outcome.out, IsEmpty());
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
    EXPECT_EQ(outcome.out, Lines({"Đã Xóa Xong:  1 styles Rác", "Đã Thực Hiện Xong"}));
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

TEST(CleanCommand, UsageErrorsAndHelp)
{
    ScratchFolder folder;
    struct Case {
        std::vector<std::string> arguments;
        int status;
        bool usageOnStandardOutput;
    } cases[] = {
        {{}, 2, false},
        {{"--bogus", "Book.xlsx"}, 2, false},
        {{"--help"}, 0, true},
        {{"-h"}, 0, true},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Clean(c.arguments, folder);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_THAT(c.usageOnStandardOutput ? outcome.out : outcome.err, HasSubstr("usage: quendrel-clean "));
    }
    EXPECT_THAT(folder.Names(), IsEmpty());
}

TEST(CleanCommand, CompactRemovesTheFormatsLeftUnused)
{
    ScratchFolder folder;
    // Normal on format 0, a custom style on format 1: once it goes, 1 is unused.
    const std::string sheet = "<styleSheet><cellStyleXfs count=\"2\"><xf/><xf fontId=\"1\"/></cellStyleXfs>"
                              "<cellXfs count=\"1\"><xf xfId=\"0\"/></cellXfs><cellStyles count=\"2\">"
                              + CellStyle("Normal", 0, 0) + CellStyle("Custom 1", 1) + "</cellStyles></styleSheet>";
    WritePackage(folder / "Plain.xlsx", Workbook(sheet));
    WritePackage(folder / "--compact", Workbook(sheet));

    const Outcome outcome =
        RunProgram({QUENDREL_CLEAN_PROGRAM, "Plain.xlsx", "--compact", "--", "--compact"}, folder);

    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // The option holds for every workbook named; after "--" it is a file name
    // (one of no workbook kind, so skipped).
    const std::string compacted = ReadPackage(folder / "Plain.xlsx").at("xl/styles.xml");
    EXPECT_THAT(outcome.out, HasSubstr("Removed 1 unused cell-style format; the style part went from "
                                       + std::to_string(sheet.size()) + " to " + std::to_string(compacted.size())
                                       + " bytes.\n"));
    EXPECT_EQ(compacted.find("fontId"), std::string::npos);
    EXPECT_EQ(ReadPackage(folder / "--compact").at("xl/styles.xml"), sheet);
}

} // namespace
} // namespace quendrel
