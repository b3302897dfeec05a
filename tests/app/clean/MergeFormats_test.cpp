// --merge-formats end to end on generated workbooks: tens of thousands of
// cell formats, most of them copies or unused, over sheets whose cells, rows
// and columns name them; a sheet several times larger than the memory
// budget; and parts the merge does not understand.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/clean/GeneratedFormats.h"
#include "cleaning/PackageFixture.h"
#include "support/DebianPython.h"
#include "support/FileBytes.h"
#include "support/ScratchFolder.h"

namespace quendrel {
namespace {

namespace fs = std::filesystem;
using namespace quendrel::testing::package;
using quendrel::testing::ReadBytes;
using quendrel::testing::RunPython;
using quendrel::testing::ScratchFolder;
using quendrel::testing::merge::Formats;
using quendrel::testing::merge::Sheet;
using quendrel::testing::merge::Workbook;
using ::testing::HasSubstr;

struct CleanRun {
    int status = -1;
    std::string out;
    std::optional<long> peakKiB; // the program's peak resident memory, when GNU time is there to tell
};

// Runs quendrel-clean with `arguments` in English, in `folder`, under GNU
// time where it is installed: the peak of a child this process spawned would
// count this process's own (the child shares its memory until it starts the
// program), while time forks its child from its own small self.
CleanRun Clean(const std::vector<std::string>& arguments, const ScratchFolder& folder)
{
    ScratchFolder capture;
    const std::string outPath = capture / "out";
    const std::string peakPath = capture / "peak";
    const bool timed = ::access("/usr/bin/time", X_OK) == 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, folder.Path().c_str());
    std::vector<std::string> argv;
    if (timed)
        argv = {"/usr/bin/time", "-f", "%M", "-o", peakPath};
    argv.push_back(QUENDREL_CLEAN_PROGRAM);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (std::string& argument : argv)
        args.push_back(argument.data());
    args.push_back(nullptr);
    std::vector<std::string> variables{"LANGUAGE=en", "LANG=en_US.UTF-8"};
    for (char** variable = environ; *variable != nullptr; ++variable)
        variables.emplace_back(*variable);
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    CleanRun run;
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = ReadBytes(outPath);
    if (timed) {
        // time says the status of a failed program on a line of its own before the figure.
        const std::string peak = ReadBytes(peakPath);
        const std::size_t line = peak.find_last_of('\n', peak.size() >= 2 ? peak.size() - 2 : 0);
        run.peakKiB = std::stol(peak.substr(line == std::string::npos ? 0 : line + 1));
    }
    return run;
}

// Each entry's stored bytes (its compression method and the bytes as
// deflated), to tell an entry copied from one written anew.
Contents StoredBytes(const fs::path& path)
{
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    Contents stored;
    for (zip_int64_t i = 0; archive != nullptr && i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        std::string data(stat.comp_size, '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), ZIP_FL_COMPRESSED);
        zip_fread(file, data.data(), data.size());
        zip_fclose(file);
        stored[stat.name] = std::to_string(stat.comp_method) + ":" + data;
    }
    zip_discard(archive);
    return stored;
}

std::size_t Occurrences(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

nlohmann::json FirstJsonLine(const std::string& out) { return nlohmann::json::parse(out.substr(0, out.find('\n'))); }

// Every cell's look, and each row's and column's own format, as openpyxl
// reads the two workbooks: the first differences, and how much was compared.
constexpr const char* kOpenpyxlComparison = R"(
import sys, json, openpyxl
def looks(path):
    wb = openpyxl.load_workbook(path)
    seen, out = {}, {}
    def look(o):
        key = tuple(o._style)
        if key not in seen:
            seen[key] = repr((o.number_format, o.font, o.fill, o.border, o.alignment, o.protection))
        return seen[key]
    for ws in wb.worksheets:
        for row in ws.iter_rows():
            for c in row:
                out[ws.title + "!" + c.coordinate] = look(c)
        for r, d in ws.row_dimensions.items():
            out[ws.title + "!row " + str(r)] = (d.customFormat, look(d))
        for k, d in ws.column_dimensions.items():
            out[ws.title + "!column " + k] = look(d)
    return out
a, b = looks(sys.argv[1]), looks(sys.argv[2])
differences = [k for k in sorted(set(a) | set(b)) if a.get(k) != b.get(k)]
print(json.dumps({"compared": len(a), "differences": differences[:10],
                  "first": [[a.get(k), b.get(k)] for k in differences[:2]]}))
)";

TEST(MergeFormats, TensOfThousandsOfCopiesAndStraysBecomeOneFormatAKindAndEveryCellReadsAsBefore)
{
    const Formats formats{30000, 37};
    ScratchFolder folder;
    const std::string original = Sheet(formats, 6000, [](std::uint32_t i) { return i; });
    WritePackage(folder / "Copies.xlsx", Workbook(formats, original));
    fs::copy_file(folder / "Copies.xlsx", folder / "Before.xlsx");
    const Contents storedBefore = StoredBytes(folder / "Copies.xlsx");

    const CleanRun run = Clean({"--merge-formats", "--json", "Copies.xlsx"}, folder);
    ASSERT_EQ(run.status, 0) << run.out;
    const nlohmann::json result = FirstJsonLine(run.out);
    EXPECT_EQ(result["cellFormatsBefore"], 30000);
    EXPECT_EQ(result["cellFormatsAfter"], 1 + 37) << "format 0 and the first of each kind";
    EXPECT_EQ(result["outcome"], "compacted") << run.out;

    const Contents after = ReadPackage(folder / "Copies.xlsx");
    const std::string& styles = after.at("xl/styles.xml");
    EXPECT_THAT(styles, HasSubstr("<cellXfs count=\"38\">"));
    EXPECT_THAT(styles, HasSubstr("<fonts count=\"38\">")) << "one font a kind, the copies and the strays' gone";
    EXPECT_THAT(styles, HasSubstr("<fills count=\"6\">"));
    EXPECT_THAT(styles, HasSubstr("numFmtId=\"164\""));
    EXPECT_THAT(styles, ::testing::Not(HasSubstr("numFmtId=\"165\""))) << "the number format nobody names goes";
    const std::vector<std::uint32_t> merged = formats.Merged();
    EXPECT_TRUE(after.at("xl/worksheets/sheet1.xml") == Sheet(formats, 6000, [&](std::uint32_t i) { return merged[i]; }))
        << "every cell, row and column renumbered, nothing else of the sheet changed";
    EXPECT_EQ(Occurrences(after.at("xl/worksheets/sheet1.xml"), "customFormat=\"1\""), 6000u / 50);

    const Contents storedAfter = StoredBytes(folder / "Copies.xlsx");
    for (const auto& [name, bytes] : storedBefore)
        if (name != "xl/styles.xml" && name != "xl/worksheets/sheet1.xml") {
            EXPECT_TRUE(storedAfter.at(name) == bytes) << name << " is copied as it was stored";
        }

    if (!testing::HavePythonModules({"openpyxl"}))
        GTEST_SKIP() << "Debian's python3-openpyxl reads the cells compared here";
    const nlohmann::json compared =
        nlohmann::json::parse(RunPython(kOpenpyxlComparison, {(folder / "Before.xlsx").string(),
                                                              (folder / "Copies.xlsx").string()}));
    EXPECT_GT(compared["compared"], 60000);
    EXPECT_TRUE(compared["differences"].empty()) << compared.dump(1);
}

// The budget bounds what is reserved, and a merge reserves by its style part:
// a sheet three times the whole budget streams through all the same.
TEST(MergeFormats, ASheetLargerThanTheMemoryBudgetStillMerges)
{
    const Formats formats{2000, 11};
    ScratchFolder folder;
    const std::uint32_t rows = 90000;
    WritePackage(folder / "Long.xlsx", Workbook(formats, Sheet(formats, rows, [](std::uint32_t i) { return i; })));
    const std::size_t sheetBytes = ReadPackage(folder / "Long.xlsx").at("xl/worksheets/sheet1.xml").size();
    ASSERT_GT(sheetBytes, 30u << 20) << "three times the whole budget";

    const CleanRun run = Clean({"--merge-formats", "--json", "--max-memory=10M", "Long.xlsx"}, folder);
    ASSERT_EQ(run.status, 0) << run.out;
    const nlohmann::json result = FirstJsonLine(run.out);
    EXPECT_EQ(result["cellFormatsAfter"], 12);
    const std::vector<std::uint32_t> merged = formats.Merged();
    EXPECT_TRUE(ReadPackage(folder / "Long.xlsx").at("xl/worksheets/sheet1.xml")
                == Sheet(formats, rows, [&](std::uint32_t i) { return merged[i]; }));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Held whole, the sheet and its renumbered copy alone would take twice its size.
    if (run.peakKiB) {
        EXPECT_LT(*run.peakKiB * 1024, static_cast<long>(sheetBytes / 2)) << "peak " << *run.peakKiB << " KiB";
    }
#endif
}

// A part that may name cell formats and is not understood keeps the merge
// from happening: a workbook with no custom style to lose is left untouched,
// byte for byte, and the line names the part.
TEST(MergeFormats, APartThatMayNameFormatsAndIsNotUnderstoodLeavesTheWorkbookUntouched)
{
    const Formats formats{200, 5};
    const std::string sheet = Sheet(formats, 40, [](std::uint32_t i) { return i; });
    const struct {
        const char* what;
        std::string part;
        std::string contentType; // an Override for it, or none: the xml Default
    } cases[] = {
        {"a shared workbook's revision log", "xl/revisions/revisionLog1.xml",
         "application/vnd.openxmlformats-officedocument.spreadsheetml.revisionLog+xml"},
        {"a sheet's binary index", "xl/worksheets/binaryIndex1.bin",
         "application/vnd.ms-excel.binIndexWs"},
        {"a part of a type nobody knows", "xl/unknown/part1.xml", "application/vnd.example.cells+xml"},
        {"a part no content type covers", "xl/unknown/part1.dat", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        const std::string type =
            c.contentType.empty() ? "" : "<Override PartName=\"/" + c.part + "\" ContentType=\"" + c.contentType + "\"/>";
        std::vector<Entry> entries = Workbook(formats, sheet, type);
        entries.push_back({c.part, "<cells><c s=\"7\"/></cells>"});
        WritePackage(folder / "Book.xlsx", entries);
        const std::string before = ReadBytes(folder / "Book.xlsx");
        const CleanRun run = Clean({"--merge-formats", "Book.xlsx"}, folder);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_THAT(run.out, HasSubstr("Book.xlsx: The cell formats were not merged: the part " + c.part));
        EXPECT_TRUE(ReadBytes(folder / "Book.xlsx") == before) << run.out;
    }
}

} // namespace
} // namespace quendrel
