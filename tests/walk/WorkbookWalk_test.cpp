// SPDX-License-Identifier: GPL-3.0-or-later
#include "walk/WorkbookWalk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/ScratchFolder.h"

namespace quendrel::walk {
namespace {

namespace stdfs = std::filesystem;

// A folder of workbooks and of what a walk must leave out.
class WorkbookWalkTest : public ::testing::Test {
protected:
    // Runs before each test on a new fixture, so a test may change its tree, as the one that takes
    // away a folder's permissions does.
    void SetUp() override
    {
        for (const char* name : {"b.xlsx", "a.xls", "notes.txt", ".hidden.xlsx", "~$b.xlsx", ".~lock.a.xls#",
                                 "sub/c.xlsb", "sub/deeper/d.xlsm", "sub/.cache/e.xlsx", "other/f.xlsx"}) {
            // The stream would not create missing folders itself. Folders that exist already are
            // no error here, so several names may share "sub".
            stdfs::create_directories((folder_ / name).parent_path());
            // A single "x" is no workbook, yet these files are expected in the results: the walk
            // goes by names and does not look inside.
            std::ofstream(folder_ / name) << "x";
        }
        // One link to a file and one to a folder, both inside "sub": passed over when a walk comes
        // upon them, followed when they are named.
        stdfs::create_symlink(folder_ / "b.xlsx", folder_ / "sub/link.xlsx");
        stdfs::create_directory_symlink(folder_ / "other", folder_ / "sub/other-link");
    }

    // Each walked name as "NAME" or "NAME!problem", below the folder.
    std::vector<std::string> Walk(const std::vector<std::string>& names, const WalkOptions& options)
    {
        std::vector<std::string> given;
        for (const std::string& name : names)
            given.push_back((folder_ / name).string());
        std::vector<std::string> shown;
        for (const WalkedName& walked : WalkNames(given, options)) {
            // Normalising works on the text alone and does not resolve links, so "sub/link.xlsx"
            // keeps its name and does not turn into "b.xlsx".
            std::string name =
                stdfs::path(walked.name).lexically_normal().lexically_relative(folder_.Path()).generic_string();
            if (walked.problem == NameProblem::None)
                EXPECT_TRUE(stdfs::path(walked.path).is_absolute()) << walked.path;
            // Indexed by the number of the NameProblem, so the entries must follow the order of
            // its enumerators, with one for each; None comes first and adds nothing.
            static const char* const kProblems[] = {"", "!folder", "!missing", "!unreadable", "!not-a-workbook",
                                                    "!folder-unreadable"};
            shown.push_back(name + kProblems[static_cast<int>(walked.problem)]);
        }
        return shown;
    }

    testing::ScratchFolder folder_;
};

TEST_F(WorkbookWalkTest, NamesAndFoldersGiveTheirWorkbooks)
{
    struct Case {
        const char* what;
        std::vector<std::string> names;
        WalkOptions options;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a folder without -r is refused", {"sub"}, {}, {"sub!folder"}},
        {"-r: workbooks sorted; other files, hidden names, lock files and links inside left out",
         {"."},
         {true, false, {}},
         {"a.xls", "b.xlsx", "other/f.xlsx", "sub/c.xlsb", "sub/deeper/d.xlsm"}},
        {"--hidden takes hidden names and folders too",
         {"sub"},
         {true, true, {}},
         {"sub/.cache/e.xlsx", "sub/c.xlsb", "sub/deeper/d.xlsm"}},
        {"a glob without a slash matches a name at any depth",
         {"."},
         {true, false, {"*.xls*"}},
         {}},
        {"a glob with a slash matches the path below the folder named",
         {"."},
         {true, false, {"sub/*", "*.xls"}},
         {"b.xlsx", "other/f.xlsx"}},
        {"names: each workbook once, by where it really is, in the order named",
         {"sub/link.xlsx", "b.xlsx", "sub/../b.xlsx", "a.xls"},
         {},
         {"sub/link.xlsx", "a.xls"}},
        {"names that are no workbook come with their problem",
         {"notes.txt", "nothing.xlsx", "b.xlsx"},
         {},
         {"notes.txt!not-a-workbook", "nothing.xlsx!missing", "b.xlsx"}},
        {"a link named to a folder is walked", {"sub/other-link"}, {true, false, {}}, {"sub/other-link/f.xlsx"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Walk(c.names, c.options), c.expected) << c.what;
}

TEST_F(WorkbookWalkTest, AFolderThatCannotBeReadIsNamedWithItsReasonAndTheRestWalked)
{
    // Root passes permission checks, so the folder would be read and no problem reported.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every folder";
    ASSERT_EQ(::chmod((folder_ / "sub/deeper").c_str(), 0), 0);
    const std::vector<WalkedName> walked = WalkNames({(folder_ / "sub").string()}, {true, false, {}});
    // ASSERT, because the lines below index both entries.
    ASSERT_EQ(walked.size(), 2u);
    EXPECT_EQ(walked[0].name, (folder_ / "sub/c.xlsb").string());
    EXPECT_EQ(walked[1].problem, NameProblem::FolderUnreadable);
    EXPECT_EQ(walked[1].name, (folder_ / "sub/deeper").string());
    // Compares the error code with the portable condition, whatever number the system uses.
    EXPECT_EQ(walked[1].error, std::errc::permission_denied) << walked[1].error.message();
}

TEST(ReadNameList, ListsOfNames)
{
    struct Case {
        const char* what;
        std::string list;
        bool nullSeparated;
        std::vector<std::string> expected;
    };
    // The length 18 is given because a string made from the bare literal would end at its first
    // NUL. It covers 8 bytes, a NUL, 6 bytes and three NULs, the last being the literal's own
    // terminator; the empty names between them are dropped.
    const Case cases[] = {
        {"one a line, CR LF and empty lines", "a.xlsx\r\n\nb c.xls\n", false, {"a.xlsx", "b c.xls"}},
        {"NUL-separated keeps new lines and CRs in names", std::string("a\nb.xlsx\0c\r.xls\0\0", 18), true,
         {"a\nb.xlsx", "c\r.xls"}},
        {"no end of line after the last", "a.xlsx", false, {"a.xlsx"}},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.list);
        // Starts with a name already in it, to show that the list is added behind it and replaces
        // nothing.
        std::vector<std::string> names{"given.xlsx"};
        // "-" reads the stream passed in, and no value returned means success.
        EXPECT_FALSE(ReadNameList("-", in, c.nullSeparated, names).has_value()) << c.what;
        std::vector<std::string> expected{"given.xlsx"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(names, expected) << c.what;
    }
    // Left empty, since a list given by path is not read from the stream.
    std::istringstream unused;
    std::vector<std::string> names;
    const auto error = ReadNameList("/nonexistent/list", unused, false, names);
    // Must stop the test on failure, as the next line reads the error text.
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("No such file"), std::string::npos) << *error;
}

} // namespace
} // namespace quendrel::walk
