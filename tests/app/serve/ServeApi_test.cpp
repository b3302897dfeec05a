#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <future>
#include <nlohmann/json.hpp>

#include "app/serve/ServiceProcess.h"
#include "cleaning/PackageFixture.h"
#include "cleaning/XlsFixture.h"
#include "cleaning/XlsbFixture.h"
#include "support/WaitUntil.h"
#include "support/ZipArchive.h"

namespace quendrel {
namespace {

using nlohmann::json;
using testing::HttpAnswer;
using testing::ReadBytes;
using testing::Request;
using testing::ScratchFolder;
using testing::ServiceProcess;
using testing::WriteBytes;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string PackageBytes(const std::string& styleSheet)
{
    ScratchFolder folder;
    testing::package::WritePackage(folder / "Book.xlsx", testing::package::Workbook(styleSheet));
    return ReadBytes(folder / "Book.xlsx");
}

std::string PackageBytes(int customStyles) { return PackageBytes(testing::package::StyleSheet(customStyles)); }

std::string XlsbBytes()
{
    ScratchFolder folder;
    testing::WriteZip(folder / "Book.xlsb", testing::xlsb::WorkbookParts());
    return ReadBytes(folder / "Book.xlsb");
}

std::string XlsBytes(bool encrypted)
{
    testing::xls::WorkbookLayout layout;
    layout.styleRecords = testing::xls::SampleStyles();
    layout.encrypted = encrypted;
    return testing::xls::XlsFile(testing::xls::WorkbookStream(layout));
}

// What quendrel-clean makes of the same bytes under the same name.
std::string CleanedByTheCommandLine(const std::string& name, const std::string& bytes)
{
    ScratchFolder folder;
    WriteBytes(folder / name, bytes);
    const std::string command = std::string(QUENDREL_CLEAN_PROGRAM) + " -q '" + (folder / name).string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return ReadBytes(folder / name);
}

std::string Query(const std::string& name, const std::string& more = {})
{
    CURL* curl = curl_easy_init();
    char* escaped = curl_easy_escape(curl, name.c_str(), static_cast<int>(name.size()));
    std::string query = "/api/clean?name=" + std::string(escaped) + more;
    curl_free(escaped);
    curl_easy_cleanup(curl);
    return query;
}

TEST(ServeApi, WorkbooksOfEachKindAnsweredAsTheCommandLineCleansThem)
{
    const ServiceProcess service({"--max-size", "64K", "--jobs", "2"});
    const std::string compoundFile = XlsBytes(false);
    std::string damaged = PackageBytes(2);
    damaged.resize(damaged.size() / 2);
    const struct Case {
        const char* what;
        std::string name;
        std::string bytes;
        long status;
        const char* outcome; // nullptr: no result
        std::size_t removed;
    } cases[] = {
        {"an .xlsx with two custom styles", "Book.xlsx", PackageBytes(2), 200, "cleaned", 2},
        {"a name in Vietnamese and upper case", "Sổ tay Đà Nẵng.XLSM", PackageBytes(1), 200, "cleaned", 1},
        {"nothing to remove: sent back as it came", "Clean.xlam", PackageBytes(0), 200, "unchanged", 0},
        {"an .xlsb, through its binary style part", "Book.xlsb", XlsbBytes(), 200, "cleaned", 3},
        {"an Excel 97-2003 .xls, in its Workbook stream", "Old.xls", compoundFile, 200, "cleaned", 2},
        {"an encrypted .xlsx (a compound file)", "Secret.xlsx", compoundFile, 422, "refused", 0},
        {"an .xls with a password", "Secret.xls", XlsBytes(true), 422, "refused", 0},
        {"a damaged package", "Torn.xlsx", damaged, 422, "refused", 0},
        {"too large", "Huge.xlsx", std::string(65 << 10, 'x'), 413, nullptr, 0},
        {"not a workbook by its name", "notes.txt", "plain text", 400, nullptr, 0},
        {"not a workbook by its bytes", "notes.xlsx", "plain text", 400, nullptr, 0},
        {"a name that tries to be a path", "../../etc/Book.xlsx", PackageBytes(1), 200, "cleaned", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HttpAnswer answer = Request(service.Url(Query(c.name)), &c.bytes);
        ASSERT_EQ(answer.status, c.status) << answer.body;
        if (c.status == 200) {
            // The header has the counts; the names come in the JSON result.
            const json result = json::parse(answer.headers.at("x-quendrel-result"));
            EXPECT_EQ(result.value("outcome", ""), c.outcome);
            EXPECT_EQ(result.value("removed", -1), c.removed);
            EXPECT_FALSE(result.contains("path") || result.contains("removedNames"));
            const json full = json::parse(Request(service.Url(Query(c.name, "&result=json")), &c.bytes).body);
            EXPECT_EQ(full.value("path", ""), c.name);
            EXPECT_EQ(full.at("removedNames").size(), c.removed);
            const std::string fileName = c.name.substr(c.name.find_last_of('/') + 1);
            EXPECT_TRUE(answer.body == CleanedByTheCommandLine(fileName, c.bytes)) << "not the command line's bytes";
            EXPECT_THAT(answer.headers.at("content-disposition"), HasSubstr("attachment;"));
        } else {
            const json error = json::parse(answer.body);
            EXPECT_EQ(error["status"], c.status);
            EXPECT_FALSE(error["error"].get<std::string>().empty());
            if (c.outcome != nullptr)
                EXPECT_EQ(error["result"]["outcome"], c.outcome);
            else
                EXPECT_FALSE(error.contains("result"));
            // The service's own paths stay its own.
            EXPECT_THAT(answer.body, ::testing::Not(HasSubstr(service.TempFolder().string())));
        }
    }
    EXPECT_THAT(service.FilesLeft(), IsEmpty());
}

// The page asks for its language; a program that asks for none reads English.
TEST(ServeApi, RefusalsInTheLanguageThePageAsksFor)
{
    const ServiceProcess service({"--max-size", "64K"});
    std::string damaged = PackageBytes(2);
    damaged.resize(damaged.size() / 2);
    const std::string huge(65 << 10, 'x'), text = "plain text";
    const struct Case {
        const char* what;
        std::string name;
        const std::string* bytes;
        long status;
        const char* vietnamese;
        const char* english;
    } cases[] = {
        {"damaged", "Torn.xlsx", &damaged, 422, "sổ tính bị hỏng; sổ tính được giữ nguyên",
         "the workbook is damaged; it was left as it was"},
        {"encrypted", "Secret.xls", nullptr, 422, "sổ tính có mật khẩu", "protected by a password"},
        {"too large", "Huge.xlsx", &huge, 413, "Sổ tính lớn hơn mức máy chủ này nhận", "larger than this service takes"},
        {"not a workbook", "notes.txt", &text, 400, "notes.txt: không phải sổ tính Excel", "notes.txt: not a workbook"},
    };
    const std::string secret = XlsBytes(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string& bytes = c.bytes != nullptr ? *c.bytes : secret;
        for (const char* lang : {"&lang=vi", "&lang=en", ""}) {
            const HttpAnswer answer = Request(service.Url(Query(c.name, lang)), &bytes);
            ASSERT_EQ(answer.status, c.status) << answer.body;
            const json body = json::parse(answer.body);
            const std::string message = body["error"].get<std::string>();
            EXPECT_THAT(message, HasSubstr(std::string_view(lang) == "&lang=vi" ? c.vietnamese : c.english)) << lang;
            if (answer.status == 422) {
                // The result names the workbook; its message is the answer's words, the
                // layer's detail beside it, which never names the service's own copy.
                EXPECT_EQ(body["result"]["path"], c.name);
                EXPECT_EQ(body["result"]["message"], message);
                EXPECT_THAT(body["result"]["detail"].get<std::string>(), HasSubstr(c.name));
                EXPECT_THAT(body["result"]["detail"].get<std::string>(), ::testing::Not(HasSubstr("/")));
            }
            if (std::string_view(lang) != "&lang=vi") {
                EXPECT_THAT(message, ::testing::Not(HasSubstr("sổ tính"))) << lang;
            }
        }
    }
}

TEST(ServeApi, DryRunAndJsonResultsAndMultipart)
{
    const ServiceProcess service;
    const std::string book = PackageBytes(3);

    const HttpAnswer dryRun = Request(service.Url(Query("Book.xlsx", "&dry-run=1")), &book);
    ASSERT_EQ(dryRun.status, 200);
    EXPECT_EQ(dryRun.headers.at("content-type"), "application/json");
    const json counted = json::parse(dryRun.body);
    EXPECT_EQ(counted["dryRun"], true);
    EXPECT_EQ(counted["removed"], 3);
    EXPECT_EQ(counted["outcome"], "cleaned");
    EXPECT_GT(counted["stylePartBytesBefore"].get<int>(), 0);
    EXPECT_TRUE(counted["stylePartBytesAfter"].is_null());

    const HttpAnswer asJson = Request(service.Url(Query("Book.xlsx", "&result=json")), &book);
    ASSERT_EQ(asJson.status, 200);
    const json result = json::parse(asJson.body);
    EXPECT_EQ(result["removed"], 3);
    EXPECT_LT(result["stylePartBytesAfter"].get<int>(), result["stylePartBytesBefore"].get<int>());
    for (const char* field : {"path", "format", "outcome", "removed", "removedNames", "pinnedFormats", "differingFormats",
                              "rewritten", "stylePartBytesBefore", "stylePartBytesAfter", "message", "timeMs"})
        EXPECT_TRUE(result.contains(field)) << field;

    // Only the compaction changed it: compacted, not unchanged.
    const std::string unusedFormat = PackageBytes(
        "<styleSheet><cellStyleXfs count=\"2\"><xf/><xf fontId=\"1\"/></cellStyleXfs><cellXfs count=\"1\">"
        "<xf xfId=\"0\"/></cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
        "</cellStyles></styleSheet>");
    const HttpAnswer compacted = Request(service.Url(Query("Book.xlsx", "&result=json&compact=1")), &unusedFormat);
    ASSERT_EQ(compacted.status, 200) << compacted.body;
    EXPECT_EQ(json::parse(compacted.body)["outcome"], "compacted");

    const HttpAnswer form = Request(service.Url("/api/clean"), &book, "Từ biểu mẫu.xlsx");
    ASSERT_EQ(form.status, 200) << form.body;
    EXPECT_EQ(json::parse(form.headers.at("x-quendrel-result")).value("removed", -1), 3);
    EXPECT_TRUE(form.body == CleanedByTheCommandLine("Book.xlsx", book));
    EXPECT_THAT(form.headers.at("content-disposition"),
                HasSubstr("filename*=UTF-8''T%E1%BB%AB%20bi%E1%BB%83u%20m%E1%BA%ABu.xlsx"));
}

// The memory budget and the merge through the API: a workbook that alone
// needs more than --max-memory is refused (422), untouched; merge-formats=1
// says how many cell formats there were and are.
TEST(ServeApi, TheMemoryBudgetAndTheMerge)
{
    const ServiceProcess service({"--max-memory", "9M"});
    const std::string small = PackageBytes(2);
    const HttpAnswer merged = Request(service.Url(Query("Book.xlsx", "&result=json&merge-formats=1")), &small);
    ASSERT_EQ(merged.status, 200) << merged.body;
    const json result = json::parse(merged.body);
    EXPECT_TRUE(result["cellFormatsBefore"].is_number()) << merged.body;
    EXPECT_TRUE(result.contains("cellFormatsAfter"));

    // 100,000 custom styles: some 4 MB of style part, three times that to clean.
    const std::string large = PackageBytes(100000);
    const HttpAnswer refused = Request(service.Url(Query("Large.xlsx")), &large);
    EXPECT_EQ(refused.status, 422) << refused.body;
    EXPECT_THAT(refused.body, HasSubstr("--max-memory"));
}

TEST(ServeApi, ThePageAndItsHeaders)
{
    const ServiceProcess service;
    for (const char* path : {"/", "/page.js", "/page.css"}) {
        SCOPED_TRACE(path);
        const HttpAnswer page = Request(service.Url(path));
        ASSERT_EQ(page.status, 200);
        EXPECT_THAT(page.headers.at("content-security-policy"), HasSubstr("script-src 'self'"));
        EXPECT_THAT(page.headers.at("content-security-policy"), HasSubstr("frame-ancestors 'none'"));
        EXPECT_EQ(page.headers.at("x-content-type-options"), "nosniff");
        // Nothing from another site, no inline script.
        EXPECT_THAT(page.body, ::testing::Not(HasSubstr("http")));
        EXPECT_THAT(page.body, ::testing::Not(HasSubstr("<script>")));
    }
    EXPECT_EQ(Request(service.Url("/elsewhere")).status, 404);
    EXPECT_EQ(Request(service.Url("/api/clean")).status, 405);
}

TEST(ServeApi, FiftyConcurrentUploadsAllAnsweredWithMemoryBounded)
{
    const ServiceProcess service({"--jobs", "4", "--queue", "64"});
    // Five workbooks, each uploaded ten times: written once each, so that a
    // second's tick in their entries' times cannot tell two copies apart.
    std::vector<std::string> variants;
    for (int i = 0; i < 5; ++i)
        variants.push_back(PackageBytes(1 + i));
    std::vector<std::string> books;
    for (int i = 0; i < 50; ++i)
        books.push_back(variants[i % 5]);
    std::vector<std::string> expected;
    for (int i = 0; i < 5; ++i)
        expected.push_back(CleanedByTheCommandLine("Book.xlsx", books[i]));
    std::vector<std::future<HttpAnswer>> answers;
    for (const std::string& book : books)
        answers.push_back(std::async(std::launch::async, [&] { return Request(service.Url(Query("Book.xlsx")), &book); }));
    for (std::size_t i = 0; i < books.size(); ++i) {
        const HttpAnswer answer = answers[i].get();
        ASSERT_EQ(answer.status, 200) << i << ": " << answer.body;
        EXPECT_EQ(json::parse(answer.headers.at("x-quendrel-result")).value("removed", 0), 1 + i % 5);
        EXPECT_TRUE(answer.body == expected[i % 5])
            << i << ": not the command line's bytes (" << answer.body.size() << " bytes, not "
            << expected[i % 5].size() << "; result " << answer.headers.at("x-quendrel-result") << ")";
    }
    EXPECT_LT(service.PeakMemoryKiB(), 64 * 1024);
    EXPECT_THAT(service.FilesLeft(), IsEmpty());
}

// A full disk or a file-size limit costs the one upload, told as 507; the
// service stays and answers the next.
TEST(ServeApi, AnUploadThatCannotBeKeptIsAnsweredAndTheServiceStays)
{
    const ServiceProcess service({}, 64 * 1024);
    const std::string tooMuch = PackageBytes(1) + std::string(256 * 1024, 'x');
    for (const bool asForm : {false, true}) {
        const HttpAnswer answer =
            asForm ? Request(service.Url("/api/clean"), &tooMuch, "Book.xlsx") : Request(service.Url(Query("Book.xlsx")), &tooMuch);
        EXPECT_EQ(answer.status, 507) << answer.body;
        EXPECT_THAT(json::parse(answer.body)["error"].get<std::string>(), HasSubstr("File too large")) << answer.body;
    }
    EXPECT_THAT(service.FilesLeft(), IsEmpty());
    const std::string book = PackageBytes(1);
    EXPECT_EQ(Request(service.Url(Query("Book.xlsx")), &book).status, 200);
}

TEST(ServeApi, AClientThatStopsMidwayLeavesNothing)
{
    const ServiceProcess service;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(service.Port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const std::string head = "POST /api/clean?name=Book.xlsx HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n";
        const std::string part = PackageBytes(2).substr(0, 300);
        ASSERT_GT(::send(sock, head.data(), head.size(), 0), 0);
        ASSERT_GT(::send(sock, part.data(), part.size(), 0), 0);
        ::close(sock);
    }
    // Each request ends with its line in the access log: wait for the three.
    const auto logged = [&] {
        const std::string log = service.Log();
        std::size_t lines = 0;
        for (auto at = log.find("/api/clean"); at != std::string::npos; at = log.find("/api/clean", at + 1))
            ++lines;
        return lines >= 3;
    };
    EXPECT_TRUE(testing::WaitUntil(logged)) << service.Log();
    EXPECT_THAT(service.FilesLeft(), IsEmpty());
    const std::string book = PackageBytes(1);
    EXPECT_EQ(Request(service.Url(Query("Book.xlsx")), &book).status, 200);
}

} // namespace
} // namespace quendrel
