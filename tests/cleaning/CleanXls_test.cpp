/*
 * Runs the .xls cleaning on workbooks that builders assemble in memory, then compares the file on
 * disk, the pop-up messages and the folder contents with what they should be. A test writes its
 * bytes to one scratch path, calls Prepare and then Finish, and reads the path back; refused files
 * stop at Prepare with an exception. The expected record stream comes from the same builder, given
 * only the built-in styles, so the comparison is byte for byte. Pop-ups go to a recording double
 * that appends to a vector in the fixture, which loops must clear before each round if they check
 * it. The last two tests ask xlrd and olefile for a second opinion.
 */
#include "cleaning/CleanXls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cleaning/XlsFixture.h"
#include "platform/ole/AutomationObject.h"
#include "fs/ReplaceFile.h"
#include "errors/Errors.h"
#include "formats/CompoundFile.h"
#include "platform/scripting/WshShell.h"
#include "support/CompoundFileBuilder.h"
#include "support/DebianPython.h"
#include "support/FileBytes.h"
#include "support/ScratchFolder.h"

namespace quendrel {
namespace {

namespace fs = std::filesystem;
namespace xls = testing::xls;
using testing::ReadBytes;
using testing::WriteBytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The count is part of the text, so this matches only when exactly two styles were removed. Both
// sets of sample styles hold two custom ones, which the reader tests look up as Budget and Warning
// Zone.
const std::u16string kTwoRemoved = u"Đã Xóa Xong:  2 styles Rác";
const std::u16string kFinished = u"Đã Thực Hiện Xong";
const std::u16string kNothingRemoved = u"Không Có styles Rác Nào";

// Takes the place of the scripting shell's message box: it notes the text and answers at once that
// the box timed out, so a test neither shows a window nor waits for a click.
class RecordingPopUp final : public scripting::WshShell {
public:
    explicit RecordingPopUp(std::vector<std::u16string>& messages) : messages_(messages) {}
    int32_t PopUp(const std::u16string& text, int32_t, const std::u16string&, int32_t) override
    {
        messages_.push_back(text);
        return kTimedOut;
    }

private:
    // Only a reference: the vector belongs to the fixture and must outlive this object. The texts
    // therefore stay readable after the code under test has dropped its shell object.
    std::vector<std::u16string>& messages_;
};

// Builds the record stream alone, without a compound file around it. The tests call it twice, with
// the sample styles for the input and with the built-in ones for the expected result; extraRows
// must be the same in both calls or the streams differ for another reason.
std::string Stream(std::vector<std::string> styles, int extraRows, std::size_t padTo = 0)
{
    xls::WorkbookLayout layout;
    layout.styleRecords = std::move(styles);
    layout.extraRows = extraRows;
    layout.padTo = padTo;
    return xls::WorkbookStream(layout);
}

// Reads the streams that cleaning must not touch into a map, so that two files can be compared
// with one equality check. Only a Workbook stream directly under the root (parent 0) is left out;
// one of the same name inside a storage would still be compared.
std::map<std::u16string, std::string> StreamsBesideTheWorkbook(const std::string& file)
{
    const formats::CompoundFile compound(file);
    std::map<std::u16string, std::string> streams;
    // The key is the parent's index as one character followed by the stream name. Streams of the
    // same name in different storages thus get different keys instead of overwriting each other,
    // and a stream that moved to another parent shows up as a difference.
    for (const auto& entry : compound.Entries())
        if (entry.type == formats::EntryType::Stream && !(entry.parent == 0 && entry.name == u"Workbook"))
            streams[std::u16string(1, static_cast<char16_t>(entry.parent)) + entry.name] = compound.ReadStream(entry);
    return streams;
}

class CleanXlsTest : public ::testing::Test {
protected:
    std::string Book() const { return (folder / "Budget.xls").string(); }

    // Prepares and finishes, as the cleaning run does.
    void Clean()
    {
        // Prepare runs first because its result is an argument of Finish. When it refuses the
        // workbook, its exception leaves before Finish is entered, so nothing is written or
        // reported.
        FinishNativeXlsCleaning(Book(), PrepareNativeXlsCleaning(Book()));
    }

    testing::ScratchFolder folder;
    // Declared before popUpDouble, so it is destroyed after it: the factory there creates objects
    // that refer to this vector.
    std::vector<std::u16string> messages;
    // While the fixture lives, a request for the shell's ProgID gets a RecordingPopUp. The lambda
    // runs at each creation, so several shell objects would append to the same list in the order
    // of their calls.
    ole::ScopedObjectFactory popUpDouble{scripting::kWshShellProgId,
                                         [this] { return std::make_unique<RecordingPopUp>(messages); }};
};

TEST_F(CleanXlsTest, CustomStylesGoAndEveryOtherStreamStays)
{
    // Rows that bring the stream just over 4096 bytes, so that it falls below
    // once the styles are out.
    int nearCutoff = 0;
    // Finds the smallest row count that gives at least 4116 bytes. The 20 bytes above 4096 make
    // sure the stream starts on the large side of the cutoff, while staying close enough for the
    // removed style records to take it below.
    while (Stream(xls::SampleStyles(), nearCutoff).size() < 4096 + 20)
        ++nearCutoff;
    // A compound file keeps streams shorter than 4096 bytes in the mini stream and longer ones in
    // ordinary sectors. The first two cases stay on their side of that limit. The third would
    // cross it, so the expected stream is padded to exactly 4096 bytes and can remain in its
    // ordinary sectors.
    const struct {
        const char* what;
        int extraRows;
        std::size_t paddedTo; // what the kept stream is padded to
    } cases[] = {
        {"a stream in the mini stream", 0, 0},
        {"a large stream", 2000, 0},
        {"a stream that would fall below the cutoff", nearCutoff, 4096},
    };
    for (const auto& c : cases) {
        // The number is the major version of the container: version 3 uses 512-byte sectors and
        // version 4 uses 4096-byte ones.
        for (const testing::CompoundFileLayout layout : {testing::CompoundFileLayout{3, true}, {4, false}}) {
            SCOPED_TRACE(std::string(c.what) + ", version " + std::to_string(layout.majorVersion));
            messages.clear();
            const std::string original = xls::XlsFile(Stream(xls::SampleStyles(), c.extraRows), layout);
            WriteBytes(Book(), original);

            Clean();

            EXPECT_THAT(messages, ElementsAre(kTwoRemoved, kFinished));
            const std::string cleaned = ReadBytes(Book());
            // The stream gets shorter but the file does not: cleaning works within the sectors
            // already there and leaves the file length alone.
            EXPECT_EQ(cleaned.size(), original.size());
            const formats::CompoundFile file(cleaned);
            // The expected stream is built afresh without the custom styles, so bytes that depend
            // on the position or size of the removed records have to match too, not just the
            // remaining styles.
            EXPECT_EQ(file.ReadStream(*file.FindChild(u"Workbook")),
                      Stream(xls::SampleBuiltInStyles(), c.extraRows, c.paddedTo));
            EXPECT_EQ(StreamsBesideTheWorkbook(cleaned), StreamsBesideTheWorkbook(original));
            // The workbook must be the only name left, which also shows that no temporary file was
            // forgotten.
            EXPECT_EQ(folder.Names(), std::vector<std::string>{"Budget.xls"});
        }
    }
}

TEST_F(CleanXlsTest, NothingToRemoveLeavesTheFileUntouched)
{
    WriteBytes(Book(), xls::XlsFile(Stream(xls::SampleBuiltInStyles(), 40)));
    const std::string before = ReadBytes(Book());
    // The status is taken after the last write by the test itself, so a later change of inode or
    // time can only come from the cleaning.
    struct stat statusBefore {};
    ::stat(Book().c_str(), &statusBefore);
    ::chmod(folder.Path().c_str(), 0555); // not even a temporary file beside it (unless run as root)

    Clean();

    ::chmod(folder.Path().c_str(), 0755);
    struct stat statusAfter {};
    ::stat(Book().c_str(), &statusAfter);
    EXPECT_EQ(ReadBytes(Book()), before);
    // Equal bytes alone would not show that nothing was written. Replacing the file through a
    // rename would give it another inode, and rewriting it in place would keep the inode but move
    // the modification time.
    EXPECT_EQ(statusAfter.st_ino, statusBefore.st_ino);
    EXPECT_EQ(statusAfter.st_mtim.tv_sec, statusBefore.st_mtim.tv_sec);
    EXPECT_EQ(statusAfter.st_mtim.tv_nsec, statusBefore.st_mtim.tv_nsec);
    EXPECT_THAT(messages, ElementsAre(kNothingRemoved, kFinished));
}

// Throws from inside the file replacement at one step after another and checks that the old
// workbook is still complete, with no temporary file beside it.
TEST_F(CleanXlsTest, AWriteStoppedAtAnyStepLeavesTheWorkbookAsItWas)
{
    const std::string original = xls::XlsFile(Stream(xls::SampleStyles(), 300));
    for (const quendrel::fs::ReplaceStep step : {quendrel::fs::ReplaceStep::Opened, quendrel::fs::ReplaceStep::Written,
                                       quendrel::fs::ReplaceStep::MetadataCopied, quendrel::fs::ReplaceStep::Synced}) {
        SCOPED_TRACE(static_cast<int>(step));
        messages.clear();
        WriteBytes(Book(), original);
        // Prepared before the hook is set and outside the EXPECT_THROW, so the exception expected
        // below has to come from Finish.
        const NativeXlsCleaning cleaning = PrepareNativeXlsCleaning(Book());
        quendrel::fs::SetReplaceStepHook([step](quendrel::fs::ReplaceStep reached) {
            if (reached == step)
                throw PlatformError("stopped");
        });
        EXPECT_THROW(FinishNativeXlsCleaning(Book(), cleaning), PlatformError);
        // The hook stays installed until it is replaced. Left in place, it would also stop file
        // replacements in later tests of the same process.
        quendrel::fs::SetReplaceStepHook(nullptr);
        EXPECT_EQ(ReadBytes(Book()), original);
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"Budget.xls"});
        // The messages come after the write: had the count been shown first, it would already be
        // in the list when the replacement fails.
        EXPECT_TRUE(messages.empty()) << "no count for a workbook that was not written";
    }
}

// Each case must fail in Prepare with XlsRefusedError, with a text that names both the reason and
// the path, and must leave the file and the message list alone.
TEST_F(CleanXlsTest, WorkbooksThatCannotBeCleanedAreRefusedUntouched)
{
    xls::WorkbookLayout encrypted;
    encrypted.encrypted = true;
    encrypted.styleRecords = xls::SampleStyles();
    const std::string sound = xls::XlsFile(Stream(xls::SampleStyles(), 300));
    const struct {
        const char* what;
        // Builds the file only when the loop reaches the case. Some of these lambdas capture
        // encrypted and sound by reference, so both must be declared before the table and outlive
        // it.
        std::function<std::string()> make;
        const char* reason;
    } cases[] = {
        {"a password", [&] { return xls::XlsFile(xls::WorkbookStream(encrypted)); }, "password"},
        {"an encrypted newer workbook", [] {
             // An encrypted .xlsx is itself a compound file with these two streams, so it can turn
             // up under an .xls name. It has no Workbook stream, yet the message must speak of the
             // password and not of a missing workbook.
             return testing::BuildCompoundFile({{"EncryptionInfo", "info"}, {"EncryptedPackage", "secret"}});
         }, "password"},
        {"a cut compound file", [&] { return sound.substr(0, sound.size() / 2); }, "damaged"},
        {"a damaged Workbook stream", [&] { return xls::XlsFile(Stream(xls::SampleStyles(), 0).substr(0, 700)); },
         "the record at byte"},
        {"a web page saved as .xls", [] { return std::string("<html><table><tr><td>1</td></tr></table></html>"); },
         "not an Excel workbook"},
        {"an Excel 4.0 workbook of several sheets", [] {
             return xls::Record(0x0409, xls::U16(0) + xls::U16(0x0100) + xls::U16(0)) + xls::Record(xls::record::kEof, "");
         }, "several sheets"},
        {"no workbook inside", [] { return testing::BuildCompoundFile({{"WordDocument", "text"}}); }, "no Excel workbook"},
        {"only custom styles", [] {
             // The one style record here is custom. Removing it would leave the workbook without
             // any style, so the file is refused instead of cleaned.
             return xls::XlsFile(Stream({xls::CustomStyle(1, "Budget")}, 0));
         }, "no built-in style"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        messages.clear();
        const std::string before = c.make();
        WriteBytes(Book(), before);
        try {
            // The result is dropped because only the exception matters. If the call returns, the
            // failure is recorded and the loop goes on to the next case; an exception of another
            // type is not caught here and fails the test.
            PrepareNativeXlsCleaning(Book());
            ADD_FAILURE() << "accepted";
        } catch (const XlsRefusedError& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.reason));
            EXPECT_THAT(error.what(), HasSubstr(Book()));
        }
        EXPECT_EQ(ReadBytes(Book()), before);
        EXPECT_TRUE(messages.empty());
    }
}

// The counterpart of Stream for the older record formats. In this file biff is 2, 3, 4 or 5,
// matching the Excel versions named in the table below.
std::string Legacy(int biff, std::vector<std::string> styles, int extraRows = 0)
{
    xls::legacy::Layout layout;
    layout.biff = biff;
    layout.styleRecords = std::move(styles);
    layout.extraRows = extraRows;
    return xls::legacy::Stream(layout);
}

// Every version, in its container: the record stream as if written without
// the custom styles, everything else as it was.
struct VersionCase {
    const char* what;
    std::string file;         // the .xls as written
    std::string cleanedStream; // the record stream expected after (empty: untouched)
    std::u16string streamName; // empty: the file is the record stream
    // Used only as zero or not zero: zero selects the checks for an untouched file, and anything
    // else expects the message for two styles. A case that removes another number needs its own
    // expected text.
    std::size_t removed;
};

// Pairs formats with containers on purpose: the newer records also appear under Book and the
// 5.0/95 records also under Workbook, so the stream name cannot be used to tell the version.
// Versions 2.1 to 4.0 have no container, and their whole file is the record stream.
std::vector<VersionCase> EveryVersion()
{
    const std::string biff8Clean = Stream(xls::SampleBuiltInStyles(), 0);
    std::vector<VersionCase> cases{
        {"Excel 97-2003 under Book", xls::XlsFile(Stream(xls::SampleStyles(), 0), {}, "Book"), biff8Clean, u"Book", 2},
        {"Excel 5.0/95", xls::legacy::Biff5File(Legacy(5, xls::legacy::SampleStyles()), false),
         Legacy(5, xls::legacy::SampleBuiltInStyles()), u"Book", 2},
        {"Excel 5.0/95 with macros and objects",
         xls::legacy::Biff5File(Legacy(5, xls::legacy::SampleStyles(), 300), true),
         Legacy(5, xls::legacy::SampleBuiltInStyles(), 300), u"Book", 2},
        {"Excel 5.0/95 under Workbook",
         testing::BuildCompoundFile({{"Workbook", Legacy(5, xls::legacy::SampleStyles())}}),
         Legacy(5, xls::legacy::SampleBuiltInStyles()), u"Workbook", 2},
        {"Excel 4.0", Legacy(4, xls::legacy::SampleStyles(), 100), Legacy(4, xls::legacy::SampleBuiltInStyles(), 100), u"", 2},
        {"Excel 3.0", Legacy(3, xls::legacy::SampleStyles()), Legacy(3, xls::legacy::SampleBuiltInStyles()), u"", 2},
        {"Excel 2.1: no named styles", Legacy(2, {}, 40), "", u"", 0},
    };
    return cases;
}

// Gives both kinds of file one form for comparison: a bare record file is returned whole,
// otherwise the named stream is read from the root of the compound file.
std::string RecordStreamOf(const std::string& file, const std::u16string& streamName)
{
    if (streamName.empty())
        return file;
    const formats::CompoundFile compound(file);
    return compound.ReadStream(*compound.FindChild(streamName));
}

// Like StreamsBesideTheWorkbook, but with the record stream's name as a parameter. A bare record
// file has no other streams, so the map is empty and comparing two of them always succeeds.
std::map<std::u16string, std::string> OtherStreams(const std::string& file, const std::u16string& streamName)
{
    std::map<std::u16string, std::string> streams;
    if (streamName.empty())
        return streams;
    const formats::CompoundFile compound(file);
    for (const auto& entry : compound.Entries())
        if (entry.type == formats::EntryType::Stream && !(entry.parent == 0 && entry.name == streamName))
            streams[std::u16string(1, static_cast<char16_t>(entry.parent)) + entry.name] = compound.ReadStream(entry);
    return streams;
}

TEST_F(CleanXlsTest, EveryVersionIsCleanedWhereItIs)
{
    for (const VersionCase& c : EveryVersion()) {
        SCOPED_TRACE(c.what);
        messages.clear();
        WriteBytes(Book(), c.file);

        Clean();

        const std::string cleaned = ReadBytes(Book());
        // Here the whole file must be identical, container or not. The continue also skips the
        // second cleaning, which would only repeat this check.
        if (c.removed == 0) {
            EXPECT_EQ(cleaned, c.file);
            EXPECT_THAT(messages, ElementsAre(kNothingRemoved, kFinished));
            continue;
        }
        EXPECT_THAT(messages, ElementsAre(kTwoRemoved, kFinished));
        EXPECT_EQ(RecordStreamOf(cleaned, c.streamName), c.cleanedStream);
        EXPECT_EQ(OtherStreams(cleaned, c.streamName), OtherStreams(c.file, c.streamName));
        // Only a compound file keeps its length. A bare record file is nothing but its records and
        // gets shorter when some are removed.
        if (!c.streamName.empty()) {
            EXPECT_EQ(cleaned.size(), c.file.size());
        }
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"Budget.xls"});

        // Cleaned again: nothing left, nothing written.
        messages.clear();
        Clean();
        EXPECT_EQ(ReadBytes(Book()), cleaned);
        EXPECT_THAT(messages, ElementsAre(kNothingRemoved, kFinished));
    }
}

// Written by programs that stop the file at the last byte of their last
// stream: read like a whole one, and written back as whole sectors. A file
// that cuts a stream short is still damaged.
TEST_F(CleanXlsTest, AFileEndingInsideItsLastSectorIsReadWhenEveryStreamIsInside)
{
    for (const int version : {3, 4}) {
        SCOPED_TRACE(version);
        // The sector size follows from the version, and the length of the unused tail below
        // depends on it.
        const std::size_t sector = version == 4 ? 4096 : 512;
        const testing::CompoundFileLayout layout{version, false};
        // The macro module (6000 bytes) is the last stream in the file.
        const std::string whole = xls::XlsFile(Stream(xls::SampleStyles(), 2000), layout);
        // Bytes after the module's end in its last sector. Version 3: 6000 % 512 is 368, so 144
        // bytes are unused. Version 4: 6000 % 4096 is 1904, so 2192 are unused.
        const std::size_t unusedTail = sector - 6000 % sector;
        const std::string cut = whole.substr(0, whole.size() - unusedTail);
        // Checks the premise of the test: if the cut file ended on a sector boundary, the rest
        // would pass without trying the partial sector.
        ASSERT_NE(cut.size() % sector, 0u);

        // Nothing to remove: untouched, not even filled up.
        const std::string cutClean = xls::XlsFile(Stream(xls::SampleBuiltInStyles(), 2000), layout);
        // The same tail length applies here because the module is again the last stream and its
        // size does not depend on the styles.
        WriteBytes(Book(), cutClean.substr(0, cutClean.size() - unusedTail));
        messages.clear();
        Clean();
        EXPECT_EQ(ReadBytes(Book()), cutClean.substr(0, cutClean.size() - unusedTail));
        EXPECT_THAT(messages, ElementsAre(kNothingRemoved, kFinished));

        WriteBytes(Book(), cut);
        messages.clear();
        Clean();
        const std::string cleaned = ReadBytes(Book());
        EXPECT_THAT(messages, ElementsAre(kTwoRemoved, kFinished));
        EXPECT_EQ(cleaned.size(), whole.size()) << "whole sectors";
        EXPECT_EQ(RecordStreamOf(cleaned, u"Workbook"), Stream(xls::SampleBuiltInStyles(), 2000));
        // Compared with the uncut file, which shows that filling up the last sector added nothing
        // to the module's own 6000 bytes.
        EXPECT_EQ(OtherStreams(cleaned, u"Workbook"), OtherStreams(whole, u"Workbook"));

        // One byte more is gone than the unused tail, so the module has 5999 of its 6000 bytes.
        // This is the nearest length that must be refused.
        const std::string shortOfAStream = whole.substr(0, whole.size() - unusedTail - 1);
        WriteBytes(Book(), shortOfAStream);
        try {
            PrepareNativeXlsCleaning(Book());
            ADD_FAILURE() << "accepted";
        } catch (const XlsRefusedError& error) {
            EXPECT_THAT(error.what(), HasSubstr("past the end of the file"));
        }
        EXPECT_EQ(ReadBytes(Book()), shortOfAStream);
    }
}

// Independent readers: xlrd sees the same cells, formats, fonts, fills,
// borders, merges, widths and names, only without the custom styles; olefile
// sees the other streams byte for byte.
const char* kWorkbookViewScript = R"(import sys, json, hashlib, xlrd, olefile
book = xlrd.open_workbook(sys.argv[1], formatting_info=True)
view = {
  'fonts': [(f.name, f.height, f.bold, f.italic, f.weight) for f in book.font_list],
  'formats': sorted((k, v.format_str) for k, v in book.format_map.items()),
  'xfs': [(x.font_index, x.format_key, x.parent_style_index, x.is_style,
           (x.border.left_line_style, x.border.left_colour_index, x.border.top_line_style),
           (x.background.fill_pattern, x.background.pattern_colour_index)) for x in book.xf_list],
  'names': sorted((n.name, n.scope, n.raw_formula.hex()) for n in book.name_obj_list),
  'sheets': [(s.name, [(r, c, s.cell_type(r, c), s.cell_value(r, c), s.cell_xf_index(r, c))
                       for r in range(s.nrows) for c in range(s.ncols)],
              sorted(s.merged_cells), sorted((k, v.width, v.xf_index, v.hidden) for k, v in s.colinfo_map.items()))
             for s in book.sheets()],
}
ole = olefile.OleFileIO(sys.argv[1])
view['streams'] = sorted(('/'.join(p), hashlib.sha1(ole.openstream(p).read()).hexdigest())
                         for p in ole.listdir() if p != ['Workbook'])
print(json.dumps(view, sort_keys=True))
print(json.dumps(sorted((k, v[0]) for k, v in book.style_name_map.items())))
)";

TEST_F(CleanXlsTest, IndependentReadersSeeOnlyTheCustomStylesGone)
{
    if (!testing::HavePythonModules({"xlrd", "olefile"}))
        GTEST_SKIP() << "Debian's python3-xlrd and python3-olefile are not installed (scripts/setup.sh installs them)";
    // No extra rows keeps the record stream in the mini stream; 2000 rows put it in ordinary
    // sectors.
    for (int extraRows : {0, 2000}) {
        SCOPED_TRACE(extraRows);
        WriteBytes(Book(), xls::XlsFile(Stream(xls::SampleStyles(), extraRows)));
        // Has to run before Clean, which replaces the file at the same path.
        const std::string before = testing::RunPython(kWorkbookViewScript, {Book()});
        Clean();
        const std::string after = testing::RunPython(kWorkbookViewScript, {Book()});

        // The script prints two lines: first the view of the workbook, then the style names. The
        // names have a line of their own because they are the one part that is meant to change.
        const auto split = [](const std::string& text) {
            const auto newline = text.find('\n');
            return std::pair{text.substr(0, newline), text.substr(newline + 1)};
        };
        // The view lists the XF records too, including those that belong to styles. Equality
        // therefore means that only the style names went: the formats behind them stay, and the
        // indexes that cells use remain valid.
        EXPECT_EQ(split(after).first, split(before).first);
        // Both names must be found before cleaning; otherwise their absence afterwards would prove
        // nothing.
        EXPECT_THAT(split(before).second, HasSubstr("Budget"));
        EXPECT_THAT(split(before).second, HasSubstr("Warning Zone"));
        EXPECT_THAT(split(after).second, ::testing::Not(HasSubstr("Budget")));
        EXPECT_THAT(split(after).second, ::testing::Not(HasSubstr("Warning Zone")));
        EXPECT_THAT(split(after).second, HasSubstr("Accent1"));
        EXPECT_THAT(split(after).second, HasSubstr("Normal"));
    }
}

// Every version through xlrd and olefile: the same cells and other streams,
// only the custom style names gone.
const char* kAnyVersionViewScript = R"(import sys, json, hashlib, xlrd, olefile
book = xlrd.open_workbook(sys.argv[1], formatting_info=True)
view = {'version': book.biff_version,
        'sheets': [(s.name, [(r, c, s.cell_type(r, c), s.cell_value(r, c)) for r in range(s.nrows) for c in range(s.ncols)])
                   for s in book.sheets()]}
if olefile.isOleFile(sys.argv[1]):
    ole = olefile.OleFileIO(sys.argv[1])
    view['streams'] = sorted(('/'.join(p), hashlib.sha1(ole.openstream(p).read()).hexdigest())
                             for p in ole.listdir() if p not in (['Workbook'], ['Book']))
print(json.dumps(view, sort_keys=True))
print(json.dumps(sorted(book.style_name_map)))
)";

TEST_F(CleanXlsTest, IndependentReadersSeeEveryVersionWithOnlyTheCustomStylesGone)
{
    if (!testing::HavePythonModules({"xlrd", "olefile"}))
        GTEST_SKIP() << "Debian's python3-xlrd and python3-olefile are not installed (scripts/setup.sh installs them)";
    for (const VersionCase& c : EveryVersion()) {
        SCOPED_TRACE(c.what);
        WriteBytes(Book(), c.file);
        const std::string before = testing::RunPython(kAnyVersionViewScript, {Book()});
        Clean();
        const std::string after = testing::RunPython(kAnyVersionViewScript, {Book()});
        // This position is used for both outputs. That works because their first lines are
        // expected to be equal, so the style names begin at the same offset in each.
        const auto newline = before.find('\n');
        EXPECT_EQ(after.substr(0, after.find('\n')), before.substr(0, newline));
        // A cell value the reader must have found. Without it, two equally empty views would also
        // pass the comparison above.
        EXPECT_THAT(before.substr(0, newline), HasSubstr("42.25"));
        // A file without named styles has no names to look for, so only its view is compared.
        if (c.removed == 0)
            continue;
        EXPECT_THAT(before.substr(newline), HasSubstr("Budget"));
        EXPECT_THAT(before.substr(newline), HasSubstr("Warning Zone"));
        EXPECT_THAT(after.substr(newline), ::testing::Not(HasSubstr("Budget")));
        EXPECT_THAT(after.substr(newline), ::testing::Not(HasSubstr("Warning Zone")));
        EXPECT_THAT(after.substr(newline), HasSubstr("Normal"));
        EXPECT_THAT(after.substr(newline), HasSubstr("Comma"));
    }
}

} // namespace
} // namespace quendrel
