#include "formats/CompoundFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/CompoundFileBuilder.h"
#include "support/DebianPython.h"
#include "support/FileBytes.h"
#include "support/ScratchFolder.h"

namespace quendrel::formats {
namespace {

using testing::BuildCompoundFile;
using testing::CompoundFileLayout;
using testing::CompoundStream;

std::string Pattern(std::size_t size, int seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed) * 7 + i / 251) & 0xFF);
    return bytes;
}

// A workbook-like file: a large and a small stream at the root, summary
// information, and a macro storage two levels deep.
std::vector<CompoundStream> SampleStreams(std::size_t workbookSize)
{
    return {{"Workbook", Pattern(workbookSize, 1)},
            {"\x05SummaryInformation", Pattern(300, 2)},
            {"_VBA_PROJECT_CUR/VBA/dir", Pattern(700, 3)},
            {"_VBA_PROJECT_CUR/VBA/Module1", Pattern(9000, 4)},
            {"_VBA_PROJECT_CUR/PROJECT", Pattern(64, 5)},
            {"Empty", ""}};
}

std::string PathOf(const CompoundFile& file, const CompoundFileEntry& entry)
{
    std::string path;
    for (char16_t c : entry.name)
        path.push_back(static_cast<char>(c));
    for (std::uint32_t parent = entry.parent; parent != 0;) {
        const auto& entries = file.Entries();
        const auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == parent; });
        std::string name;
        for (char16_t c : it->name)
            name.push_back(static_cast<char>(c));
        path = name + "/" + path;
        parent = it->parent;
    }
    return path;
}

std::map<std::string, std::string> StreamsOf(const CompoundFile& file)
{
    std::map<std::string, std::string> streams;
    for (const CompoundFileEntry& entry : file.Entries())
        if (entry.type == EntryType::Stream)
            streams[PathOf(file, entry)] = file.ReadStream(entry);
    return streams;
}

std::map<std::string, std::string> Expected(const std::vector<CompoundStream>& streams)
{
    std::map<std::string, std::string> expected;
    for (const CompoundStream& stream : streams)
        expected[stream.path] = stream.content;
    return expected;
}

const CompoundFileLayout kLayouts[] = {{3, false}, {3, true}, {4, false}, {4, true}};

TEST(CompoundFileTest, ReadsEveryStreamInEveryLayout)
{
    for (const CompoundFileLayout& layout : kLayouts) {
        for (std::size_t workbookSize : {std::size_t{200}, std::size_t{4096}, std::size_t{70000}}) {
            SCOPED_TRACE("version " + std::to_string(layout.majorVersion) + (layout.interleave ? " interleaved" : "")
                         + ", workbook of " + std::to_string(workbookSize));
            const auto streams = SampleStreams(workbookSize);
            const CompoundFile file(BuildCompoundFile(streams, layout));
            EXPECT_EQ(StreamsOf(file), Expected(streams));
            const auto vba = file.FindChild(u"_vba_project_cur");
            ASSERT_TRUE(vba);
            EXPECT_EQ(vba->type, EntryType::Storage);
            EXPECT_TRUE(file.FindChild(u"PROJECT", vba->id));
            EXPECT_FALSE(file.FindChild(u"PROJECT"));
        }
    }
}

// Every byte outside the stream's own sectors, its table entries and its
// directory entry is as it was; freed space is zero.
TEST(CompoundFileTest, ShorteningChangesNothingButTheStream)
{
    const struct {
        std::size_t before;
        std::size_t after;
    } cases[] = {{70000, 69000}, {70000, 4096}, {9000, 8999}, {3000, 2000}, {3000, 64}, {3000, 1}, {200, 0}, {70000, 0}};
    for (const CompoundFileLayout& layout : kLayouts) {
        for (const auto& c : cases) {
            SCOPED_TRACE("version " + std::to_string(layout.majorVersion) + (layout.interleave ? " interleaved" : "")
                         + ": " + std::to_string(c.before) + " -> " + std::to_string(c.after));
            auto streams = SampleStreams(c.before);
            const std::string original = BuildCompoundFile(streams, layout);
            const CompoundFile file(original);
            const std::string content = Pattern(c.before, 9).substr(0, c.after);

            const std::string changed = file.WithStreamShortened(*file.FindChild(u"Workbook"), content);

            ASSERT_EQ(changed.size(), original.size());
            const CompoundFile reread(changed);
            streams[0].content = content;
            EXPECT_EQ(StreamsOf(reread), Expected(streams));
            // Beyond the stream's own bytes, at most its table sectors and its
            // directory entry change.
            std::size_t differing = 0;
            for (std::size_t i = 0; i < original.size(); ++i)
                differing += original[i] != changed[i];
            const std::size_t sector = layout.majorVersion == 4 ? 4096 : 512;
            const std::size_t pieces = c.before < 4096 ? (c.before + 63) / 64 * 64 : (c.before + sector - 1) / sector * sector;
            EXPECT_LE(differing, pieces + 2 * sector + 8) << "more changed than the stream and its tables";
        }
    }
}

TEST(CompoundFileTest, FreedSectorsAreZeroAndMarkedFree)
{
    const std::string original = BuildCompoundFile({{"Workbook", Pattern(5120, 1)}, {"Tail", Pattern(4096, 2)}});
    const CompoundFile file(original);
    const std::string changed = file.WithStreamShortened(*file.FindChild(u"Workbook"), Pattern(5120, 1).substr(0, 4100));
    // Sectors: 0 table, 1 directory, 2-11 Workbook, 12-19 Tail. Workbook keeps 2-10.
    auto fatEntry = [&](const std::string& bytes, int sector) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[512 + 4 * sector]))
               | static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[512 + 4 * sector + 1])) << 8
               | static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[512 + 4 * sector + 2])) << 16
               | static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[512 + 4 * sector + 3])) << 24;
    };
    EXPECT_EQ(fatEntry(changed, 10), 0xFFFFFFFEu);
    EXPECT_EQ(fatEntry(changed, 11), 0xFFFFFFFFu);
    EXPECT_EQ(fatEntry(changed, 12), fatEntry(original, 12));
    EXPECT_EQ(changed.substr(12 * 512, 512), std::string(512, '\0'));
    EXPECT_EQ(changed.substr(11 * 512 + 4, 508), std::string(508, '\0')) << "the last sector's tail";
}

TEST(CompoundFileTest, ShorteningRefusesWhatItCannotDo)
{
    const CompoundFile file(BuildCompoundFile(SampleStreams(5000)));
    const auto workbook = *file.FindChild(u"Workbook");
    EXPECT_THROW(file.WithStreamShortened(workbook, Pattern(5001, 1)), std::invalid_argument);
    EXPECT_THROW(file.WithStreamShortened(workbook, Pattern(4095, 1)), std::invalid_argument);
    EXPECT_THROW(file.WithStreamShortened(*file.FindChild(u"_VBA_PROJECT_CUR"), ""), std::invalid_argument);
}

void Put32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

TEST(CompoundFileTest, DamagedFilesAreRefused)
{
    // Version 3, not interleaved: sector 0 table, 1 directory (entries: root,
    // then the tree's nodes), 2 mini table, 3-... mini stream, then Workbook.
    const std::string sound = BuildCompoundFile({{"Workbook", Pattern(5000, 1)}, {"Small", Pattern(100, 2)}});
    ASSERT_NO_THROW(CompoundFile{sound});
    const std::size_t fat = 512, directory = 1024;
    const struct {
        const char* what;
        std::function<void(std::string&)> damage;
        const char* reason;
    } cases[] = {
        {"cut inside the header", [](std::string& b) { b.resize(300); }, "header"},
        {"another signature", [](std::string& b) { b[0] = 'P'; }, "signature"},
        {"another byte order", [](std::string& b) { b[28] = 0; }, "byte order"},
        {"sectors of 1024 bytes", [](std::string& b) { b[30] = 10; }, "version 3"},
        {"a table sector past the end", [](std::string& b) { Put32(b, 76, 4000); }, "outside the file"},
        {"more table sectors than the file", [](std::string& b) { Put32(b, 44, 4000); }, "more than the file"},
        {"a chain in a loop", [&](std::string& b) { Put32(b, fat + 4 * 6, 5); }, "loop"},
        {"a chain cut short", [&](std::string& b) { Put32(b, fat + 4 * 5, 0xFFFFFFFE); }, "shorter than its size"},
        {"a chain out of the file", [&](std::string& b) { Put32(b, fat + 4 * 5, 3000); }, "leaves the file"},
        {"two streams in one chain", [&](std::string& b) {
             for (std::size_t e = 1; e < 4; ++e)
                 if (b[directory + 128 * e] == 'S') {
                     Put32(b, directory + 128 * e + 116, 4);
                     Put32(b, directory + 128 * e + 120, 5000);
                 }
         }, "also used"},
        {"a stream larger than its chain", [&](std::string& b) {
             for (std::size_t e = 1; e < 4; ++e)
                 if (b[directory + 128 * e] == 'W')
                     Put32(b, directory + 128 * e + 120, 50000);
         }, "shorter than its size"},
        {"a tree that comes back to the root's child", [&](std::string& b) {
             for (std::size_t e = 1; e < 4; ++e)
                 Put32(b, directory + 128 * e + 68, static_cast<std::uint32_t>(e));
         }, "twice"},
        {"a tree pointing past the directory", [&](std::string& b) { Put32(b, directory + 76, 40); }, "past the directory"},
        {"a name of 70 bytes", [&](std::string& b) { b[directory + 128 + 64] = 70; }, "impossible length"},
        {"two entries of one name", [&](std::string& b) {
             for (std::size_t e = 1; e < 4; ++e)
                 if (b[directory + 128 * e] == 'S')
                     b.replace(directory + 128 * e, 68, b.substr(directory + 128 * (e == 1 ? 2 : 1), 68));
         }, "same name"},
        {"no root entry", [&](std::string& b) { b[directory + 66] = 1; }, "root entry"},
        {"a mini chain out of the mini stream", [&](std::string& b) {
             for (std::size_t e = 1; e < 4; ++e)
                 if (b[directory + 128 * e] == 'S')
                     Put32(b, directory + 128 * e + 116, 60);
         }, "leaves the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = sound;
        c.damage(damaged);
        try {
            CompoundFile file(damaged);
            ADD_FAILURE() << "accepted";
        } catch (const CompoundFileFormatError& error) {
            EXPECT_THAT(error.what(), ::testing::HasSubstr(c.reason));
        }
    }
}

// A file that ends inside its last sector is read as long as nothing it holds
// lies past its end, and kept as whole sectors; cut one byte further, it is not.
TEST(CompoundFileTest, AFileEndingInsideItsLastSectorIsReadWhenNothingLiesPastItsEnd)
{
    // The Workbook stream, 5000 bytes, comes last: 5000 % 512 = 392 bytes of its last sector are used.
    const std::string whole = BuildCompoundFile({{"Workbook", Pattern(5000, 1)}, {"Small", Pattern(100, 2)}});
    const std::size_t used = whole.size() - (512 - 5000 % 512);
    const struct {
        const char* what;
        std::size_t size;
        const char* refusal; // nullptr: read
    } cases[] = {
        {"ends with the stream's last byte", used, nullptr},
        {"ends a little after it", used + 17, nullptr},
        {"cuts the stream's last byte", used - 1, "stream of directory entry"},
        {"cuts a whole sector of it", used - 400, "leaves the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            const CompoundFile file(whole.substr(0, c.size));
            EXPECT_EQ(c.refusal, nullptr) << "accepted";
            EXPECT_EQ(StreamsOf(file), StreamsOf(CompoundFile(whole)));
            EXPECT_EQ(file.Bytes().size(), whole.size());
            const std::string shortened = file.WithStreamShortened(*file.FindChild(u"Workbook"), Pattern(4500, 1));
            EXPECT_EQ(shortened.size() % 512, 0u);
            EXPECT_EQ(CompoundFile(shortened).ReadStream(*file.FindChild(u"Workbook")), Pattern(4500, 1));
        } catch (const CompoundFileFormatError& error) {
            ASSERT_NE(c.refusal, nullptr) << error.what();
            EXPECT_THAT(error.what(), ::testing::HasSubstr(c.refusal));
        }
    }
}

// An independent reader sees the shortened file as the editor means it.
TEST(CompoundFileTest, OlefileReadsTheShortenedFile)
{
    if (!testing::HavePythonModules({"olefile"}))
        GTEST_SKIP() << "Debian's python3-olefile is not installed (scripts/setup.sh installs it)";
    testing::ScratchFolder folder;
    for (const std::size_t after : {std::size_t{69000}, std::size_t{4096}}) {
        SCOPED_TRACE(after);
        const auto streams = SampleStreams(70000);
        const CompoundFile file(BuildCompoundFile(streams, {3, true}));
        const std::string content = Pattern(70000, 1).substr(0, after);
        testing::WriteBytes(folder / "shortened.bin", file.WithStreamShortened(*file.FindChild(u"Workbook"), content));
        testing::WriteBytes(folder / "workbook.bin", content);
        const std::string script = R"(import olefile, sys
ole = olefile.OleFileIO(sys.argv[1])
assert ole.openstream('Workbook').read() == open(sys.argv[2], 'rb').read()
for path in sorted(ole.listdir(streams=True, storages=False)):
    data = ole.openstream(path).read()
    print('/'.join(path), len(data), sum(data) % 65521)
)";
        std::string expected;
        std::map<std::string, std::string> sorted;
        for (const auto& [path, bytes] : Expected(streams))
            sorted[path] = path == "Workbook" ? content : bytes;
        for (const auto& [path, bytes] : sorted) {
            unsigned long sum = 0;
            for (unsigned char b : bytes)
                sum += b;
            expected += path + " " + std::to_string(bytes.size()) + " " + std::to_string(sum % 65521) + "\n";
        }
        EXPECT_EQ(testing::RunPython(script, {(folder / "shortened.bin").string(), (folder / "workbook.bin").string()}),
                  expected);
    }
}

} // namespace
} // namespace quendrel::formats
