#include "cleaning/PruneCellStyles.h"

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/ole/AutomationObject.h"
#include "platform/scripting/FileSystemObject.h"
#include "support/FileBytes.h"
#include "support/RecordingShell.h"
#include "support/ScratchFolder.h"

namespace quendrel {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// --- The pure core ------------------------------------------------------------

// Bytes around every list: a byte-order mark, UTF-8 and a byte that is no
// UTF-8 at all, a NUL, and cell formats; all must come back unchanged.
const std::string kHead = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                          "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                          "<fonts count=\"1\"><font><name val=\"\xC4\x90\xE1\xBB\x93ng\"/></font></fonts>"
                          "<cellStyleXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"1\"/></cellStyleXfs>"
                          "<cellXfs count=\"1\"><xf xfId=\"0\"/></cellXfs>"s;
const std::string kTail = "<dxfs count=\"0\"/><!-- \xFF\0 --></styleSheet>\r\n"s;

struct PruneCase {
    const char* what;
    std::string input;    // the list, between kHead and kTail
    std::string expected; // the same after pruning
    size_t removedCount;
};

void PrintTo(const PruneCase& c, std::ostream* out) { *out << c.what; }

const PruneCase kPruneCases[] = {
    // The four worked examples. The count attribute now follows the entries
    // kept (it used to keep its old value), and a list left empty goes whole.
    {"example 1", "<cellStyles count='3'><cellStyle name='Normal' xfId='0' builtinId='0'/>"
                  "<cellStyle name='Good 2' xfId='1'/><cellStyle name='Title 3' xfId='2'/></cellStyles>",
     "<cellStyles count='1'><cellStyle name='Normal' xfId='0' builtinId='0'/></cellStyles>", 2},
    {"example 2", "<cellStyles count='3'><cellStyle name='Heading 1' xfId='2' builtinId='16' customBuiltin='1'/>"
                  "<cellStyle name='Normal' xfId='0' builtinId='0'/><cellStyle name='Budget' xfId='1'/></cellStyles>",
     "<cellStyles count='2'><cellStyle name='Heading 1' xfId='2' builtinId='16' customBuiltin='1'/>"
     "<cellStyle name='Normal' xfId='0' builtinId='0'/></cellStyles>",
     1},
    {"example 3", "<cellStyles count='2'><cellStyle name='Good' xfId='1' builtinId='26'/>"
                  "<cellStyle name='Normal' xfId='0' builtinId='0'/></cellStyles>",
     "<cellStyles count='2'><cellStyle name='Good' xfId='1' builtinId='26'/>"
     "<cellStyle name='Normal' xfId='0' builtinId='0'/></cellStyles>",
     0},
    {"example 4: the empty list goes", "<cellStyles count='2'><cellStyle name='A' xfId='0'/>"
                                       "<cellStyle name='B' xfId='1'/></cellStyles>",
     "", 2},
    // Laid out on lines: an entry goes with its line break and indentation;
    // whitespace is never counted (it used to count the empty last line: 2).
    {"lines, custom last", "<cellStyles count='2'>\r\n  <cellStyle name='Normal' xfId='0' builtinId='0'/>\r\n"
                           "  <cellStyle name='Budget' xfId='1'/>\r\n</cellStyles>",
     "<cellStyles count='1'>\r\n  <cellStyle name='Normal' xfId='0' builtinId='0'/>\r\n</cellStyles>", 1},
    {"lines, custom first", "<cellStyles count='2'>\n\t<cellStyle name='Budget' xfId='1'/>\n"
                            "\t<cellStyle name='Normal' xfId='0' builtinId='0'/>\n</cellStyles>",
     "<cellStyles count='1'>\n\t<cellStyle name='Normal' xfId='0' builtinId='0'/>\n</cellStyles>", 1},
    {"lines, blank lines and all built-in",
     "<cellStyles count='1'>\r\n\r\n  <cellStyle name='Normal' builtinId='0'/>\r\n\r\n</cellStyles>",
     "<cellStyles count='1'>\r\n\r\n  <cellStyle name='Normal' builtinId='0'/>\r\n\r\n</cellStyles>", 0},
    // The built-in test is a plain case-sensitive substring test.
    {"substring test", "<cellStyles count=\"3\"><cellStyle name=\"my builtinId copy\" xfId=\"1\"/>"
                       "<cellStyle name=\"Odd\" xfId=\"2\" BuiltinId=\"3\"/>"
                       "<cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>",
     "<cellStyles count=\"2\"><cellStyle name=\"my builtinId copy\" xfId=\"1\"/>"
     "<cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>",
     1},
    {"attributes in any order",
     "<cellStyles count=\"3\"><cellStyle xfId=\"0\" builtinId=\"0\" name=\"Normal\"/>"
     "<cellStyle xfId=\"1\" name=\"Default\"/><cellStyle xfId='2' name = 'Budget'/></cellStyles>",
     "<cellStyles count=\"1\"><cellStyle xfId=\"0\" builtinId=\"0\" name=\"Normal\"/></cellStyles>", 2},
    {"entries without a name before the first named one stay",
     "<cellStyles count=\"2\"><cellStyle xfId=\"1\"/><cellStyle xfId=\"2\" name=\"A\"/></cellStyles>",
     "<cellStyles count=\"1\"><cellStyle xfId=\"1\"/></cellStyles>", 1},
    {"namespace prefix", "<x:cellStyles count=\"2\"><x:cellStyle name=\"Normal\" builtinId=\"0\"/>"
                         "<x:cellStyle name=\"A\"/></x:cellStyles>",
     "<x:cellStyles count=\"1\"><x:cellStyle name=\"Normal\" builtinId=\"0\"/></x:cellStyles>", 1},
    {"entries with child elements are whole",
     "<cellStyles count=\"3\"><cellStyle name=\"A\" xfId=\"1\"><extLst><ext uri=\"{1}\"><q/></ext></extLst>"
     "</cellStyle><cellStyle name=\"Normal\" builtinId=\"0\"><extLst><ext uri=\"{2}\"/></extLst></cellStyle >"
     "<cellStyle name=\"B\"><extLst/></cellStyle></cellStyles>",
     "<cellStyles count=\"1\"><cellStyle name=\"Normal\" builtinId=\"0\"><extLst><ext uri=\"{2}\"/></extLst>"
     "</cellStyle ></cellStyles>",
     2},
    {"no count attribute stays without", "<cellStyles><cellStyle name=\"Normal\" builtinId=\"0\"/>"
                                         "<cellStyle name=\"A\"/></cellStyles>",
     "<cellStyles><cellStyle name=\"Normal\" builtinId=\"0\"/></cellStyles>", 1},
    {"count among other attributes, either quote",
     "<cellStyles xmlns:counter=\"c\" count = \"12\" x='1'><cellStyle name='N' builtinId='0'/>"
     "<cellStyle name='A'/></cellStyles>",
     "<cellStyles xmlns:counter=\"c\" count = \"1\" x='1'><cellStyle name='N' builtinId='0'/></cellStyles>", 1},
    {"markup inside values and comments", "<cellStyles count='3'><cellStyle name='a/><b>' xfId='1'/><!-- c -->"
                                          "<cellStyle name='N' builtinId='0'/><cellStyle name=\"x'>\"/></cellStyles>",
     "<cellStyles count='1'><!-- c --><cellStyle name='N' builtinId='0'/></cellStyles>", 2},
    // No list, or none the rule can edit: nothing removed.
    {"no list", "", "", 0},
    {"self-closing list", "<cellStyles count=\"0\"/>", "<cellStyles count=\"0\"/>", 0},
    {"list not closed", "<cellStyles count=\"1\"><cellStyle name=\"A\"/>",
     "<cellStyles count=\"1\"><cellStyle name=\"A\"/>", 0},
    {"entry not closed", "<cellStyles count=\"1\"><cellStyle name=\"A\"></cellStyles>",
     "<cellStyles count=\"1\"><cellStyle name=\"A\"></cellStyles>", 0},
};

class PruneCellStylesTextTest : public ::testing::TestWithParam<PruneCase> {};

TEST_P(PruneCellStylesTextTest, KeepsBuiltInEntriesAndEveryByteAroundThem)
{
    const PruneCase& c = GetParam();
    const CellStylePruning pruned = PruneCellStylesText(kHead + c.input + kTail);
    EXPECT_EQ(pruned.removedCount, c.removedCount);
    EXPECT_EQ(pruned.text, kHead + c.expected + kTail);
}

INSTANTIATE_TEST_SUITE_P(Cases, PruneCellStylesTextTest, ::testing::ValuesIn(kPruneCases));

// The names of what goes, as a reader shows them; a list in a comment is text.
TEST(PruneCellStylesTextTest, NamesTheStylesItRemovesAndReadsNoListInAComment)
{
    struct Case {
        const char* what;
        std::string list;
        std::vector<std::string> names;
        std::string expected;
    } cases[] = {
        {"entities and character references",
         "<cellStyles count='3'><cellStyle name='Good &amp; Bad' xfId='1'/><cellStyle name='N' builtinId='0'/>"
         "<cellStyle name='&#272;&#xE0; N&#7861;ng &lt;2&gt; &bogus;'/></cellStyles>",
         {"Good & Bad", "Đà Nẵng <2> &bogus;"},
         "<cellStyles count='1'><cellStyle name='N' builtinId='0'/></cellStyles>"},
        {"a list commented out before the real one",
         "<!-- <cellStyles count='1'><cellStyle name='Old' builtinId='0'/></cellStyles> -->"
         "<cellStyles count='2'><cellStyle name='N' builtinId='0'/><cellStyle name='Budget'/></cellStyles>",
         {"Budget"},
         "<!-- <cellStyles count='1'><cellStyle name='Old' builtinId='0'/></cellStyles> -->"
         "<cellStyles count='1'><cellStyle name='N' builtinId='0'/></cellStyles>"},
        {"a list in CDATA", "<![CDATA[<cellStyles><cellStyle name='X'/></cellStyles>]]>", {},
         "<![CDATA[<cellStyles><cellStyle name='X'/></cellStyles>]]>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CellStylePruning pruned = PruneCellStylesText(kHead + c.list + kTail);
        EXPECT_EQ(pruned.removedNames, c.names);
        EXPECT_EQ(pruned.removedCount, c.names.size());
        EXPECT_EQ(pruned.text, kHead + c.expected + kTail);
    }
}

TEST(PruneCellStylesTextTest, OnlyTheFirstListIsEdited)
{
    const std::string sheet = "<cellStyles count=\"2\"><cellStyle name=\"N\" builtinId=\"0\"/><cellStyle name=\"A\"/>"
                              "</cellStyles><cellStyles><cellStyle name=\"B\"/></cellStyles>";
    EXPECT_EQ(PruneCellStylesText(sheet).text, "<cellStyles count=\"1\"><cellStyle name=\"N\" builtinId=\"0\"/>"
                                               "</cellStyles><cellStyles><cellStyle name=\"B\"/></cellStyles>");
}

// Generated lists against the rule written out plainly: each entry with the
// whitespace before it stays when built-in, the whitespace before the end
// tag stays, the count follows, a list left empty goes.
TEST(PruneCellStylesTextTest, GeneratedListsFollowThePlainRule)
{
    std::mt19937 random(20261222);
    const char* const spaces[] = {"", "", "\n", "\r\n  ", "\n\t\t", " "};
    const char* const entries[][2] = {
        {"<cellStyle name=\"S\" xfId=\"1\"/>", "<cellStyle name=\"N\" xfId=\"0\" builtinId=\"0\"/>"},
        {"<cellStyle name='S 2' xfId='2'></cellStyle>", "<cellStyle name='H' builtinId='16' customBuiltin='1'/>"},
        {"<cellStyle name=\"a>b\"><extLst><ext/></extLst></cellStyle>",
         "<cellStyle name=\"G\" builtinId=\"26\"><extLst/></cellStyle>"},
    };
    auto pick = [&](size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(random); };
    for (int round = 0; round < 300; ++round) {
        const size_t entryCount = 1 + pick(8);
        std::string body, keptBody;
        size_t kept = 0;
        for (size_t i = 0; i < entryCount; ++i) {
            const std::string piece = std::string(spaces[pick(std::size(spaces))]) + entries[pick(3)][pick(2)];
            body += piece;
            if (piece.find("builtinId") != std::string::npos) {
                keptBody += piece;
                ++kept;
            }
        }
        const std::string closing = std::string(spaces[pick(std::size(spaces))]) + "</cellStyles>";
        const std::string input = kHead + "<cellStyles count=\"9\">" + body + closing + kTail;
        SCOPED_TRACE(input);
        const CellStylePruning pruned = PruneCellStylesText(input);
        EXPECT_EQ(pruned.removedCount, entryCount - kept);
        if (kept == entryCount)
            EXPECT_EQ(pruned.text, input);
        else if (kept == 0)
            EXPECT_EQ(pruned.text, kHead + kTail);
        else
            EXPECT_EQ(pruned.text,
                      kHead + "<cellStyles count=\"" + std::to_string(kept) + "\">" + keptBody + closing + kTail);
    }
}

TEST(RemovedStylesMessageTest, ReadsAsTheUserSeesIt)
{
    EXPECT_EQ(RemovedStylesMessage(2), u"\u0110\u00E3 X\u00F3a Xong:  2 styles R\u00E1c");
    EXPECT_EQ(RemovedStylesMessage(60000), u"\u0110\u00E3 X\u00F3a Xong:  60000 styles R\u00E1c");
}

// --- The file -----------------------------------------------------------------

// A scratch folder with the real file-system object and a recording pop-up.
class PruneCellStylesFileTest : public ::testing::Test {
protected:
    std::string PathOf(const std::string& name) const { return (folder_ / name).string(); }

    std::string Write(const std::string& name, const std::string& bytes) const
    {
        testing::WriteBytes(PathOf(name), bytes);
        return PathOf(name);
    }

    // Dates the file back, so that a rewrite would show in its time stamp.
    static struct stat Aged(const std::string& path)
    {
        const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        struct stat status {};
        ::stat(path.c_str(), &status);
        return status;
    }

    static void ExpectUntouched(const std::string& path, const struct stat& before)
    {
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }

    testing::RecordingShell popUps;

private:
    testing::ScratchFolder folder_;
    ole::ScopedObjectFactory fileSystem_{scripting::kFileSystemObjectProgId,
                                         [] { return std::make_unique<scripting::FileSystemObject>(); }};
};

TEST_F(PruneCellStylesFileTest, RewritesTheFileAndTellsTheCount)
{
    const std::string path = Write("styles.xml", kHead + kPruneCases[0].input + kTail);
    EXPECT_TRUE(PruneCellStyles(path));
    EXPECT_EQ(testing::ReadBytes(path), kHead + kPruneCases[0].expected + kTail);
    EXPECT_THAT(popUps.texts(), ::testing::ElementsAre(u"\u0110\u00E3 X\u00F3a Xong:  2 styles R\u00E1c"));
}

TEST_F(PruneCellStylesFileTest, NothingToRemoveLeavesTheFileUntouched)
{
    for (const std::string& sheet : {kHead + kPruneCases[2].input + kTail, kHead + kTail,
                                     kHead + kPruneCases[6].input + kTail}) {
        const std::string path = Write("styles.xml", sheet);
        const struct stat before = Aged(path);
        EXPECT_FALSE(PruneCellStyles(path));
        ExpectUntouched(path, before);
        EXPECT_EQ(testing::ReadBytes(path), sheet);
    }
    EXPECT_THAT(popUps.texts(), ::testing::IsEmpty());
}

TEST_F(PruneCellStylesFileTest, OnlyAFileNamedExactlyStylesXmlIsTaken)
{
    const std::string sheet = kHead + kPruneCases[0].input + kTail;
    for (const char* name : {"Styles.xml", "styles.XML", "styles.xml.bak", "styles.bin", "my-styles.xml"}) {
        SCOPED_TRACE(name);
        const std::string path = Write(name, sheet);
        const struct stat before = Aged(path);
        EXPECT_FALSE(PruneCellStyles(path));
        ExpectUntouched(path, before);
    }
    EXPECT_FALSE(PruneCellStyles(PathOf("missing/styles.xml")));
    EXPECT_FALSE(PruneCellStyles(PathOf("styles.xml")));
    fs::create_directory(PathOf("styles.xml"));
    EXPECT_FALSE(PruneCellStyles(PathOf("styles.xml")));
    EXPECT_THAT(popUps.texts(), ::testing::IsEmpty());
}

TEST_F(PruneCellStylesFileTest, ALargerStyleSheetIsRefusedUnread)
{
    const std::string path = PathOf("styles.xml");
    // Sparse: the size is there, the blocks are not.
    ASSERT_EQ(::truncate(Write("styles.xml", kHead + kPruneCases[0].input).c_str(), kMaxStyleSheetBytes + 1), 0);
    const struct stat before = Aged(path);
    try {
        PruneCellStyles(path);
        ADD_FAILURE() << "no error";
    } catch (const StyleSheetTooLargeError& error) {
        EXPECT_THAT(error.what(), ::testing::AllOf(::testing::HasSubstr(path), ::testing::HasSubstr("256 MiB")));
    }
    ExpectUntouched(path, before);
    EXPECT_EQ(fs::file_size(path), kMaxStyleSheetBytes + 1);
    EXPECT_THAT(popUps.texts(), ::testing::IsEmpty());
}

TEST_F(PruneCellStylesFileTest, ALinkNamedStylesXmlIsNotWrittenThrough)
{
    const std::string sheet = kHead + kPruneCases[0].input + kTail;
    const std::string target = Write("elsewhere.xml", sheet);
    fs::create_symlink(target, PathOf("styles.xml"));
    EXPECT_THROW(PruneCellStyles(PathOf("styles.xml")), scripting::FileSystemError);
    EXPECT_EQ(testing::ReadBytes(target), sheet);
    EXPECT_THAT(popUps.texts(), ::testing::IsEmpty());
}

} // namespace
} // namespace quendrel
