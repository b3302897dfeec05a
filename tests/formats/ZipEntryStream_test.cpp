// Entries streamed a chunk at a time: read inflated in pieces, and rewritten
// in place as the package is written anew, checked against libzip.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cleaning/PackageFixture.h"
#include "formats/FormatError.h"
#include "formats/LittleEndian.h"
#include "formats/ZipPackage.h"
#include "support/FileBytes.h"
#include "support/ScratchFolder.h"

namespace quendrel::formats {
namespace {

using namespace quendrel::testing::package;
using quendrel::testing::ReadBytes;
using quendrel::testing::ScratchFolder;
using quendrel::testing::WriteBytes;

// Text that deflate cannot shrink to nothing: `size` bytes of numbered rows.
std::string Rows(std::size_t size)
{
    std::string text;
    for (unsigned row = 0; text.size() < size; ++row)
        text += "<row r=\"" + std::to_string(row) + "\"><c s=\"" + std::to_string(row * 7919 % 1000) + "\"/></row>";
    text.resize(size);
    return text;
}

class OpenFile {
public:
    explicit OpenFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile() { ::close(fd_); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int Fd() const { return fd_; }

private:
    int fd_;
};

class StringSink : public PackageSink {
public:
    explicit StringSink(int sourceFd) : sourceFd_(sourceFd) {}
    void Write(std::string_view bytes) override
    {
        bytes_.append(bytes);
        ++writes_;
    }
    void CopyFromSource(std::uint64_t offset, std::uint64_t length) override
    {
        std::string copied(static_cast<std::size_t>(length), '\0');
        ASSERT_EQ(::pread(sourceFd_, copied.data(), copied.size(), static_cast<off_t>(offset)),
                  static_cast<ssize_t>(copied.size()));
        bytes_ += copied;
        copies_.push_back({offset, length});
    }
    void WriteAt(std::uint64_t offset, std::string_view bytes) override
    {
        ASSERT_LE(offset + bytes.size(), bytes_.size());
        bytes_.replace(static_cast<std::size_t>(offset), bytes.size(), bytes);
    }
    std::string bytes_;
    // Each raw copy from the source: its offset and length.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> copies_;
    int writes_ = 0;

private:
    int sourceFd_;
};

// Every 'a' becomes "<aa>": the rewrite grows, and a chunk's end may fall anywhere.
class Widening : public EntryRewriter {
public:
    void Feed(std::string_view chunk, std::string& out) override
    {
        for (const char c : chunk)
            out += c == 'a' ? std::string("<aa>") : std::string(1, c);
    }
    void Finish(std::string& out) override { out += "<end/>"; }
};

std::string Widened(const std::string& text)
{
    std::string out;
    Widening widening;
    widening.Feed(text, out);
    widening.Finish(out);
    return out;
}

TEST(ZipEntryStream, StreamsEveryEntryAsLibzipWroteIt)
{
    const std::vector<Entry> entries = {
        {"empty.xml", "", 0},
        {"small.xml", "<a/>", 6},
        {"stored.xml", Rows(700 * 1024), -1},
        {"chunks.xml", Rows(3 * 1024 * 1024 + 17), 6},
        {"fast.xml", Rows(1024 * 1024), 1},
        {"repeated.xml", std::string(5 * 1024 * 1024, 'a'), 9}, // inflates a hundredfold and more
    };
    ScratchFolder folder;
    WritePackage(folder / "Book.xlsx", entries);
    const OpenFile file(folder / "Book.xlsx");
    const ZipDirectory directory = ReadZipDirectory(file.Fd(), "Book.xlsx");
    ASSERT_EQ(directory.entries.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].name);
        std::string streamed;
        std::size_t largestPiece = 0;
        StreamEntry(file.Fd(), directory.entries[i], "Book.xlsx", [&](std::string_view piece) {
            streamed += piece;
            largestPiece = std::max(largestPiece, piece.size());
        });
        EXPECT_TRUE(streamed == entries[i].content) << streamed.size() << " bytes, not " << entries[i].content.size();
        EXPECT_LE(largestPiece, 256u * 1024) << "a piece at a time, never the whole";
    }
}

// The directory's fields of the entry named, patched.
std::string Patched(std::string package, const ZipDirectory& directory, std::size_t entry, std::size_t field,
                    std::uint32_t value)
{
    // Central directory records in order; each 46 bytes plus its name, extra and comment.
    std::size_t at = static_cast<std::size_t>(directory.directoryOffset);
    for (std::size_t i = 0; i < entry; ++i)
        at += 46 + Read16(package.data() + at + 28) + Read16(package.data() + at + 30) + Read16(package.data() + at + 32);
    std::string bytes;
    Append32(bytes, value);
    package.replace(at + field, 4, bytes);
    return package;
}

TEST(ZipEntryStream, RefusesWhatDoesNotInflateToWhatTheDirectoryStates)
{
    ScratchFolder folder;
    const std::string content = Rows(600 * 1024);
    WritePackage(folder / "Good.xlsx", {{"sheet.xml", content, 6}});
    const std::string good = ReadBytes(folder / "Good.xlsx");
    const OpenFile goodFile(folder / "Good.xlsx");
    const ZipDirectory directory = ReadZipDirectory(goodFile.Fd(), "Good.xlsx");
    const ZipEntry& entry = directory.entries.front();
    std::string cut = good;
    // Deflated bytes overwritten midway: the stream breaks or its checksum fails.
    const std::size_t data = 30 + entry.name.size();
    cut.replace(data + entry.compressedSize / 2, 64, std::string(64, '\xff'));
    const struct {
        const char* what;
        std::string package;
        const char* message;
    } cases[] = {
        {"a checksum that differs", Patched(good, directory, 0, 16, entry.crc ^ 1), "fails its checksum"},
        {"a size stated smaller", Patched(good, directory, 0, 24, 1000), "larger than its directory states"},
        {"a size stated larger", Patched(good, directory, 0, 24, static_cast<std::uint32_t>(entry.size + 1)),
         "fails its checksum"},
        {"damaged deflate data", cut, "damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(folder / "Bad.xlsx", c.package);
        const OpenFile file(folder / "Bad.xlsx");
        const ZipDirectory bad = ReadZipDirectory(file.Fd(), "Bad.xlsx");
        std::size_t seen = 0;
        try {
            StreamEntry(file.Fd(), bad.entries.front(), "Bad.xlsx", [&](std::string_view piece) { seen += piece.size(); });
            ADD_FAILURE() << "streamed whole";
        } catch (const FormatError& error) {
            EXPECT_EQ(error.Kind(), FormatErrorKind::Damaged);
            EXPECT_THAT(error.what(), ::testing::HasSubstr(c.message));
        }
        EXPECT_LE(seen, bad.entries.front().size) << "nothing beyond the stated size is handed on";
    }
}

TEST(ZipEntryStream, ARewrittenEntryStreamsIntoItsPlaceAndTheRestStaysAsStored)
{
    const std::vector<Entry> entries = {
        {"[Content_Types].xml", "<Types/>", 6},
        {"xl/worksheets/sheet1.xml", Rows(2 * 1024 * 1024 + 5), 1},
        {"xl/worksheets/sheet2.xml", "banana", -1},
        {"xl/styles.xml", "<styleSheet/>", 6},
        {"xl/worksheets/sheet3.xml", "", 6},
    };
    ScratchFolder folder;
    WritePackage(folder / "Book.xlsx", entries);
    const OpenFile file(folder / "Book.xlsx");
    const ZipDirectory directory = ReadZipDirectory(file.Fd(), "Book.xlsx");
    PackageEdits edits;
    for (const char* name : {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml", "xl/worksheets/sheet3.xml",
                             "xl/styles.xml"})
        edits.rewritten[name] = [] { return std::make_unique<Widening>(); };
    edits.replaced["xl/styles.xml"] = std::make_shared<const std::string>("<styleSheet>replaced</styleSheet>");
    StringSink sink(file.Fd());
    WriteEditedPackage(file.Fd(), directory, edits, sink, "Book.xlsx");
    WriteBytes(folder / "Out.xlsx", sink.bytes_);

    const Contents after = ReadPackage(folder / "Out.xlsx");
    EXPECT_EQ(after.at("[Content_Types].xml"), "<Types/>");
    EXPECT_TRUE(after.at("xl/worksheets/sheet1.xml") == Widened(entries[1].content));
    EXPECT_EQ(after.at("xl/worksheets/sheet2.xml"), "b<aa>n<aa>n<aa><end/>");
    EXPECT_EQ(after.at("xl/worksheets/sheet3.xml"), "<end/>");
    EXPECT_EQ(after.at("xl/styles.xml"), "<styleSheet>replaced</styleSheet>") << "a replacement wins";

    // Each local header holds what the directory holds: its checksum and sizes written over once known.
    const OpenFile out(folder / "Out.xlsx");
    const ZipDirectory written = ReadZipDirectory(out.Fd(), "Out.xlsx");
    for (const ZipEntry& entry : written.entries) {
        SCOPED_TRACE(entry.name);
        const char* header = sink.bytes_.data() + entry.localHeaderOffset;
        EXPECT_EQ(Read32(header), 0x04034b50u);
        EXPECT_EQ(Read16(header + 6) & 0x0008, 0) << "no data descriptor";
        EXPECT_EQ(Read32(header + 14), entry.crc);
        EXPECT_EQ(Read32(header + 18), entry.compressedSize);
        EXPECT_EQ(Read32(header + 22), entry.size);
    }
    const std::string original = ReadBytes(folder / "Book.xlsx");
    const ZipEntry& types = written.entries.front();
    EXPECT_EQ(sink.bytes_.substr(types.localHeaderOffset, 30 + types.name.size() + types.compressedSize),
              original.substr(directory.entries.front().localHeaderOffset, 30 + types.name.size() + types.compressedSize))
        << "an entry not edited is copied as stored";
}

// The package of `file` written with `edits` as Out.xlsx in `folder`: libzip
// and our reader, its checksum checked, read its style part as `edited`.
void ExpectStylePartWrittenAs(const OpenFile& file, const ZipDirectory& directory, const PackageEdits& edits,
                              const ScratchFolder& folder, const std::string& edited)
{
    StringSink sink(file.Fd());
    WriteEditedPackage(file.Fd(), directory, edits, sink, "Book.xlsx");
    WriteBytes(folder / "Out.xlsx", sink.bytes_);
    EXPECT_EQ(ReadPackage(folder / "Out.xlsx").at("xl/styles.xml"), edited);
    const OpenFile out(folder / "Out.xlsx");
    const ZipDirectory written = ReadZipDirectory(out.Fd(), "Out.xlsx");
    EXPECT_EQ(ReadEntry(out.Fd(), written.entries[1], "Out.xlsx", 1u << 30), edited) << "its checksum holds";
}

// A part edited in place from some byte on keeps the checksum of the steps
// before it, as the reading found them: the replacement's checksum, made
// from there on only, is the one of its whole content, wherever the edit
// begins (a step's edge, within the first step, at the very end), and a
// prefix longer than the new content (stale) is not taken.
TEST(ZipEntryStream, AReplacementKeepsTheChecksumOfTheBytesBeforeItsEdit)
{
    const std::string part = Rows(3 * EntryChecksums::kStep + 123);
    ScratchFolder folder;
    WritePackage(folder / "Book.xlsx", {{"[Content_Types].xml", "<Types/>", 6}, {"xl/styles.xml", part, 6}});
    const OpenFile file(folder / "Book.xlsx");
    const ZipDirectory directory = ReadZipDirectory(file.Fd(), "Book.xlsx");
    EntryChecksums checksums;
    ASSERT_EQ(ReadEntry(file.Fd(), directory.entries[1], "Book.xlsx", 1u << 30, &checksums), part);
    ASSERT_EQ(checksums.ofSteps.size(), 4u);

    struct Case {
        const char* what;
        std::size_t editAt;     // the first byte edited
        std::size_t keptAfter;  // where the rest of the part resumes
        std::size_t prefixFrom; // the unchanged bytes the checksum is asked of
    };
    const Case cases[] = {
        {"within the first step", 100, 200, 100},
        {"at a step's edge", EntryChecksums::kStep, EntryChecksums::kStep + 7, EntryChecksums::kStep},
        {"just before a step's edge", 2 * EntryChecksums::kStep - 1, 2 * EntryChecksums::kStep + 50,
         2 * EntryChecksums::kStep - 1},
        {"in the last, partial step", part.size() - 10, part.size(), part.size() - 10},
        {"nothing after the edit: the new content is shorter than the prefix asked of", 10, part.size(),
         part.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto edited = std::make_shared<const std::string>(part.substr(0, c.editAt) + "<edited/>" +
                                                                part.substr(c.keptAfter));
        PackageEdits edits;
        edits.replaced["xl/styles.xml"] = edited;
        edits.replacedPrefixes["xl/styles.xml"] = checksums.Within(c.prefixFrom);
        ExpectStylePartWrittenAs(file, directory, edits, folder, *edited);
    }
}

// The bytes an entry's stream takes in the package at `path`, as stored.
std::string StoredStream(const std::string& path, const std::string& name)
{
    const std::string bytes = ReadBytes(path);
    const OpenFile file(path);
    for (const ZipEntry& entry : ReadZipDirectory(file.Fd(), path).entries) {
        if (entry.name != name)
            continue;
        const std::size_t at = static_cast<std::size_t>(entry.localHeaderOffset);
        const std::size_t data = at + 30 + Read16(bytes.data() + at + 26) + Read16(bytes.data() + at + 28);
        return bytes.substr(data, static_cast<std::size_t>(entry.compressedSize));
    }
    return {};
}

std::size_t SharedLength(const std::string& a, const std::string& b)
{
    return static_cast<std::size_t>(std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()).first
                                    - a.begin());
}

// A large part whose first megabytes stay as they were goes on from the
// source's own deflate blocks before its edit: they are copied, and only the
// rest is deflated, its bits following theirs wherever the last block ended.
// Whatever the source's blocks, the part reads back as edited, its checksum
// holding, through libzip and through our reader; below a megabyte unchanged,
// with no prefix known, or from a stored entry, it is deflated whole.
TEST(ZipEntryStream, ALargeReplacementGoesOnFromTheSourcesBlocksBeforeItsEdit)
{
    const std::string part = Rows(3 << 20);
    struct Case {
        const char* what;
        int level;              // the source's deflating (negative: stored)
        std::size_t editAt;     // the first byte edited; the part resumes 5,000 bytes on
        bool prefixKnown;
        bool reused;
    };
    const Case cases[] = {
        {"edited late, deflated fast", 1, (5u << 19) + 11, true, true},
        {"edited late, deflated as by default", 6, (5u << 19) + 11, true, true},
        {"edited late, deflated hard", 9, (5u << 19) + 11, true, true},
        {"edited in the second megabyte", 6, (3u << 19) + 3, true, true},
        {"edited near the end", 9, part.size() - 5100, true, true},
        {"edited in the first megabyte", 6, 1000, true, false},
        {"no prefix known", 6, (5u << 19) + 11, false, false},
        {"a stored source", -1, (5u << 19) + 11, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        WritePackage(folder / "Book.xlsx", {{"[Content_Types].xml", "<Types/>", 6}, {"xl/styles.xml", part, c.level}});
        const OpenFile file(folder / "Book.xlsx");
        const ZipDirectory directory = ReadZipDirectory(file.Fd(), "Book.xlsx");
        EntryChecksums checksums;
        ASSERT_EQ(ReadEntry(file.Fd(), directory.entries[1], "Book.xlsx", 1u << 30, &checksums), part);
        const auto edited = std::make_shared<const std::string>(part.substr(0, c.editAt) + "<edited/>"
                                                                + part.substr(c.editAt + 5000));
        PackageEdits edits;
        edits.replaced["xl/styles.xml"] = edited;
        if (c.prefixKnown)
            edits.replacedPrefixes["xl/styles.xml"] = checksums.Within(c.editAt);
        ExpectStylePartWrittenAs(file, directory, edits, folder, *edited);
        const std::size_t shared = SharedLength(StoredStream(folder / "Book.xlsx", "xl/styles.xml"),
                                                StoredStream(folder / "Out.xlsx", "xl/styles.xml"));
        if (c.reused)
            EXPECT_GT(shared, 20000u) << "the source's first blocks are copied";
        else
            EXPECT_LT(shared, 1000u) << "deflated whole";
    }
}

// Entries left as stored that lie one after another in the source, and land
// one after another in the output, go out in one raw copy; in a small
// package they are read and written with the rest, in one write.
TEST(ZipEntryStream, NeighboursLeftAsStoredGoOutInOneCopy)
{
    // The copies as runs of entries [first, end); end 5 is the directory.
    struct Case {
        const char* what;
        std::vector<std::string> replaced, removed;
        std::vector<std::pair<std::size_t, std::size_t>> runs;
    };
    const std::vector<Case> cases = {
        {"the style part replaced", {"xl/styles.xml"}, {}, {{0, 2}, {3, 5}}},
        {"the first and the last replaced", {"[Content_Types].xml", "docProps/app.xml"}, {}, {{1, 4}}},
        {"an entry removed: the source has a gap", {}, {"_rels/.rels"}, {{0, 1}, {2, 5}}},
        {"an entry added at the end", {"xl/new.xml"}, {}, {{0, 5}}},
    };
    const std::vector<std::string> names = {"[Content_Types].xml", "_rels/.rels", "xl/styles.xml",
                                            "xl/worksheets/sheet1.xml", "docProps/app.xml"};
    for (const bool small : {false, true}) {
        SCOPED_TRACE(small ? "a small package" : "entries of many blocks");
        std::vector<Entry> entries;
        for (std::size_t i = 0; i < names.size(); ++i)
            entries.push_back({names[i], Rows(small ? 100 + i : 70 * 1024 + i), -1});
        ScratchFolder folder;
        WritePackage(folder / "Book.xlsx", entries);
        const OpenFile file(folder / "Book.xlsx");
        const ZipDirectory directory = ReadZipDirectory(file.Fd(), "Book.xlsx");
        ASSERT_EQ(directory.entries.size(), entries.size());
        const auto at = [&](std::size_t index) {
            return index == entries.size() ? directory.directoryOffset : directory.entries[index].localHeaderOffset;
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            PackageEdits edits;
            for (const std::string& name : c.replaced)
                edits.replaced[name] = std::make_shared<const std::string>("<new/>");
            edits.removed = c.removed;
            StringSink sink(file.Fd());
            WriteEditedPackage(file.Fd(), directory, edits, sink, "Book.xlsx");
            std::vector<std::pair<std::uint64_t, std::uint64_t>> expected;
            for (const auto& [first, end] : c.runs)
                expected.push_back({at(first), at(end) - at(first)});
            if (small) {
                EXPECT_TRUE(sink.copies_.empty());
                EXPECT_EQ(sink.writes_, 1);
            } else {
                EXPECT_EQ(sink.copies_, expected);
            }

            Contents wanted;
            for (const Entry& entry : entries)
                if (std::find(c.removed.begin(), c.removed.end(), entry.name) == c.removed.end())
                    wanted[entry.name] = entry.content;
            for (const std::string& name : c.replaced)
                wanted[name] = "<new/>";
            WriteBytes(folder / "Out.xlsx", sink.bytes_);
            EXPECT_EQ(ReadPackage(folder / "Out.xlsx"), wanted);
        }
    }
}

} // namespace
} // namespace quendrel::formats
