// quendrel-serve as deployed: results of any size through the service and a
// real nginx, the access log and /metrics, slow clients held off.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/serve/ServiceProcess.h"
#include "app/serve/service/HttpService.h"
#include "cleaning/PackageFixture.h"
#include "support/WaitUntil.h"

namespace quendrel {
namespace {

using nlohmann::json;
using testing::HttpAnswer;
using testing::ReadBytes;
using testing::Request;
using testing::ScratchFolder;
using testing::ServiceProcess;
using testing::WaitUntil;
using testing::WriteBytes;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// These tests run the cleaning service as its users meet it and check the answers, the access log
// and the metrics against each other. Some start the real program as a child process, once behind
// a real nginx. Others build the service inside the test process with a scripted cleaner, so that
// a job can be held and each log line captured. Workbooks are made in scratch folders and travel
// as byte strings. Requests go out over libcurl on the loopback. Log lines are matched to requests
// by position, so the order in which requests are sent and their lines awaited matters.
std::string PackageBytes(int customStyles)
{
    ScratchFolder folder;
    testing::package::WritePackage(folder / "Book.xlsx", testing::package::Workbook(testing::package::StyleSheet(customStyles)));
    return ReadBytes(folder / "Book.xlsx");
}

// Binding with port 0 makes the kernel choose an unused port, which getsockname then reads back.
// The socket is closed before the return so that nginx can bind the same number.
int FreePort()
{
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(sock);
    return ntohs(address.sin_port);
}

// One attempt to connect, meant to be polled while a server starts. Each call uses a fresh socket,
// so a refused attempt leaves nothing behind for the next.
bool Accepts(int port)
{
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(sock);
    return connected;
}

// The value of one sample line of a Prometheus text ("name{labels} value").
double Sample(const std::string& metrics, const std::string& series)
{
    // The newline in front and the space behind make the whole series name match at the start of a
    // line. So "quendrel_connections" matches neither its own "# TYPE" line nor a longer name that
    // begins the same way.
    const std::size_t at = metrics.find("\n" + series + " ");
    // No value expected in these tests is negative, so a missing series fails the comparison
    // instead of passing for a zero.
    if (at == std::string::npos)
        return -1;
    // `at` is the newline, so the value starts one newline, the name and one space later. With
    // `at` 10 and a name of 20 characters that is 32. std::stod stops at the end of the number, so
    // the lines after it do no harm.
    return std::stod(metrics.substr(at + series.size() + 2));
}

// The book is built at the first call and kept until the process ends, so the tests share it and
// may pass its address to Request.
const std::string& TenThousandStyles()
{
    static const std::string book = PackageBytes(10000);
    return book;
}

// The program rewrites the file in place, so the result is read back from the path it was given.
// The single quotes keep the shell from splitting the path, which must not hold a single quote
// itself.
std::string CleanedByTheCommandLine(const std::string& bytes)
{
    ScratchFolder folder;
    WriteBytes(folder / "Styles.xlsx", bytes);
    const std::string command = std::string(QUENDREL_CLEAN_PROGRAM) + " -q '" + (folder / "Styles.xlsx").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return ReadBytes(folder / "Styles.xlsx");
}

// The names of 10,000 removed styles go to the JSON result; the header beside
// the workbook keeps the counts, far under what a proxy's buffer holds.
TEST(ServeDeployment, TenThousandRemovedStylesComeWithAResultHeaderUnderTwoKilobytes)
{
    const ServiceProcess service;
    const HttpAnswer answer = Request(service.Url("/api/clean?name=Styles.xlsx"), &TenThousandStyles());
    ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 300);
    // KeepHeader stores header names in lower case, so they must be looked up that way. A missing
    // header makes at() throw, which fails the test.
    const std::string& header = answer.headers.at("x-quendrel-result");
    EXPECT_LT(header.size(), 2048u);
    EXPECT_EQ(json::parse(header).value("removed", 0), 10000);
    // Compared inside EXPECT_TRUE, so a failure prints the short message and not two binary
    // workbooks.
    EXPECT_TRUE(answer.body == CleanedByTheCommandLine(TenThousandStyles())) << "not the command line's bytes";
    for (const char* query : {"&result=json", "&dry-run=1"}) {
        const json result = json::parse(Request(service.Url(std::string("/api/clean?name=Styles.xlsx") + query), &TenThousandStyles()).body);
        ASSERT_EQ(result.at("removedNames").size(), 10000u) << query;
        // Index 9999 is the last of the 10,000 names, which count from 1. The check shows that the
        // list is neither cut short nor reordered.
        EXPECT_EQ(result.at("removedNames").at(9999), "Custom 10000") << query;
    }
}

// The README's nginx block, with a private port and folders in place of its
// TLS and system paths, in front of the service.
TEST(ServeDeployment, ThroughNginxAsTheReadmeSetsItUp)
{
    const char* nginx = "/usr/sbin/nginx";
    if (::access(nginx, X_OK) != 0)
        GTEST_SKIP() << "nginx is not installed (scripts/setup.sh installs nginx-light)";
    const ServiceProcess service;
    ScratchFolder prefix;
    const int port = FreePort();
    const std::string folder = prefix.Path().string();
    // With "daemon off" and "master_process off" nginx stays in the one forked process, so the pid
    // from fork is the one to signal and wait for. The pid file, logs and temporary folders all
    // lie in the scratch folder, so the test needs no rights to system paths.
    WriteBytes(prefix / "nginx.conf",
               "daemon off;\nmaster_process off;\npid " + folder + "/nginx.pid;\nerror_log " + folder + "/error.log;\n"
               "events {}\nhttp {\n  access_log off;\n"
               "  client_body_temp_path " + folder + "/body;\n  proxy_temp_path " + folder + "/proxy;\n"
               "  fastcgi_temp_path " + folder + "/fastcgi;\n  uwsgi_temp_path " + folder + "/uwsgi;\n"
               "  scgi_temp_path " + folder + "/scgi;\n"
               "  upstream quendrel { server 127.0.0.1:" + std::to_string(service.Port()) + "; }\n"
               "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n"
               "    client_max_body_size 256m;\n    proxy_request_buffering off;\n"
               "    location / { proxy_pass http://quendrel; proxy_read_timeout 600s; }\n  }\n}\n");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // If execl fails, _exit ends the child at once. Returning instead would run the destructors
    // the child copied from its parent, and the one of `service` would stop the service the parent
    // still uses.
    if (pid == 0) {
        const std::string conf = folder + "/nginx.conf";
        ::execl(nginx, nginx, "-p", folder.c_str(), "-c", conf.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Stops and reaps nginx even when an ASSERT leaves the test early. It is declared after
    // `service` and `prefix`, so it runs before the service ends and the folder goes.
    struct Stop {
        pid_t pid;
        ~Stop()
        {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } stop{pid};
    ASSERT_TRUE(WaitUntil([&] { return Accepts(port); })) << ReadBytes(prefix / "error.log");

    const HttpAnswer answer =
        Request("http://127.0.0.1:" + std::to_string(port) + "/api/clean?name=Styles.xlsx", &TenThousandStyles());
    ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 300) << ReadBytes(prefix / "error.log");
    EXPECT_LT(answer.headers.at("x-quendrel-result").size(), 2048u);
    // The same upload sent straight to the service must give the same bytes, so the proxy neither
    // cut nor changed the answer.
    EXPECT_TRUE(answer.body == Request(service.Url("/api/clean?name=Styles.xlsx"), &TenThousandStyles()).body);

    // The longest name the service takes, in Vietnamese: its download keeps
    // a name a file system takes, and the headers still pass.
    std::string longName;
    // "Sổ" is 4 bytes in UTF-8, one for S and three for ổ, so the loop stops at exactly 1000 bytes
    // after 250 rounds. The extension makes it 1005.
    while (longName.size() < 1000)
        longName += "Sổ";
    longName += ".xlsx";
    const std::string book = PackageBytes(1);
    CURL* curl = curl_easy_init();
    // Escaping turns each 4-byte pair into the 10 characters S%E1%BB%95, about 2500 for the whole
    // name. The string belongs to libcurl and must go back through curl_free.
    char* escaped = curl_easy_escape(curl, longName.c_str(), static_cast<int>(longName.size()));
    const HttpAnswer named = Request("http://127.0.0.1:" + std::to_string(port) + "/api/clean?name=" + escaped, &book);
    curl_free(escaped);
    curl_easy_cleanup(curl);
    ASSERT_EQ(named.status, 200) << named.body.substr(0, 300) << ReadBytes(prefix / "error.log");
    const std::string& disposition = named.headers.at("content-disposition");
    // The full escaped name would be about 2500 characters long, so this bound holds only if the
    // service shortens the name.
    EXPECT_LT(disposition.size(), 1200u) << disposition;
    // The plain name has one underscore for each ổ, and the second form keeps the letter as
    // escaped UTF-8. The optional last S allows a cut between the two letters, but a cut within
    // the three bytes of ổ would not match.
    EXPECT_THAT(disposition, MatchesRegex(R"(attachment; filename="(S_)+S?\.xlsx"; filename\*=UTF-8''(S%E1%BB%95)+S?\.xlsx)"));
    // nginx logs these words when an upstream's answer header does not fit its buffer.
    EXPECT_THAT(ReadBytes(prefix / "error.log"), Not(HasSubstr("too big header")));
}

// A cleaner of the service's seam that answers by the client's name, and
// holds "Held.xlsx" until told, so that the service is busy exactly then.
class ScriptedCleaner : public serve::WorkbookCleaner {
public:
    // The client's name picks the answer: "Held.xlsx" waits and is then cleaned, "Damaged.xlsx" is
    // refused without any bytes, and other names are cleaned with two styles removed.
    serve::CleanedWorkbook Clean(const serve::UploadFile& upload, const serve::CleaningRequest& request) override
    {
        serve::CleanedWorkbook cleaned;
        serve::CleaningResult& result = cleaned.result;
        result.path = request.clientName;
        result.format = request.format;
        result.dryRun = request.dryRun;
        if (request.clientName == "Held.xlsx") {
            std::unique_lock lock(mutex_);
            // The predicate covers spurious wakeups and a release that came before the wait. The
            // flag is never cleared, so after one Release a held upload passes straight through.
            released_.wait(lock, [&] { return release_; });
        }
        if (request.clientName == "Damaged.xlsx") {
            result.outcome = serve::Outcome::Refused;
            result.message = "The workbook Damaged.xlsx is damaged";
            return cleaned;
        }
        result.outcome = serve::Outcome::Cleaned;
        result.removed = 2;
        result.removedNames = {"Custom 1", "Custom 2"};
        // A dry run reports what would be removed but carries no workbook, so neither the file nor
        // its size is set.
        if (!request.dryRun) {
            const std::string bytes = "cleaned from " + std::to_string(upload.Size()) + " bytes";
            // The cleaned bytes live in an anonymous file in memory. Writing leaves its offset at
            // the end, so it is set back to 0 for a reader that starts from the current position.
            cleaned.bytes = fs::UniqueFd(::memfd_create("cleaned", MFD_CLOEXEC));
            EXPECT_EQ(::write(cleaned.bytes.Get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            ::lseek(cleaned.bytes.Get(), 0, SEEK_SET);
            cleaned.size = bytes.size();
        }
        return cleaned;
    }
    // The flag changes under the mutex, so a waiter cannot check it, miss the change and then
    // sleep for good. Calling this more than once does no harm, and the tests do so.
    void Release()
    {
        {
            std::lock_guard lock(mutex_);
            release_ = true;
        }
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
};

// The service in this process, its access log kept line by line.
class LoggedService {
public:
    explicit LoggedService(std::vector<std::string> arguments)
    {
        // Port 0 lets the kernel choose a port, which Url() then asks the service for. The test's
        // own options follow.
        arguments.insert(arguments.begin(), {"--listen", "127.0.0.1:0"});
        const serve::ParsedServeCommandLine parsed = serve::ParseServeCommandLine(arguments);
        EXPECT_EQ(parsed.action, serve::ParsedServeCommandLine::Action::Serve) << parsed.error;
        // The log callback copies the text out of the view, so the line outlives the call. It
        // shares `mutex_` with Line(), which reads the same vector from the test's thread.
        service_ = std::make_unique<serve::HttpService>(parsed.options, cleaner_, uploads_.Path(), [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    // The cleaner is released first, because a Clean still waiting for "Held.xlsx" would otherwise
    // never return while the service is being shut down.
    ~LoggedService()
    {
        cleaner_.Release();
        service_.reset();
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(service_->Port()) + path; }
    ScriptedCleaner& Cleaner() { return cleaner_; }
    // Line `index` of the log, once it is written.
    std::string Line(std::size_t index)
    {
        EXPECT_TRUE(WaitUntil([&] {
            std::lock_guard lock(mutex_);
            return lines_.size() > index;
        })) << "no log line " << index;
        std::lock_guard lock(mutex_);
        // If the wait ran out, an empty string is returned instead of reading past the end. The
        // failure has been recorded by then.
        return index < lines_.size() ? lines_[index] : std::string();
    }

private:
    ScriptedCleaner cleaner_;
    ScratchFolder uploads_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    // Declared last, so it is built after the cleaner, folder, mutex and lines it uses, and
    // destroyed before them.
    std::unique_ptr<serve::HttpService> service_;
};

// Files written by this process are held to `bytes` (the upload's file too).
class FileSizeLimit {
public:
    // Lowers only the soft limit, and never above the hard one, so the destructor can raise it
    // again without privileges. The limit holds for the whole process, so keep the object's scope
    // short. A write past it raises SIGXFSZ, and fails with EFBIG where that signal is ignored.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limited = saved_;
        limited.rlim_cur = std::min(bytes, saved_.rlim_max);
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
};

TEST(ServeDeployment, AccessLogAndMetricsTellEachRequest)
{
    // One job and no queue make a second upload find the service busy as soon as the first is
    // running.
    LoggedService service({"--jobs", "1", "--queue", "0", "--max-size", "64K", "--log-format", "json"});
    // `huge` is 66,560 bytes, just over the 64K allowed. `unkept` is the book plus 49,152 bytes:
    // it must stay below 64K, so that it is not refused for its size, yet exceed the 16 KiB file
    // limit set for its row.
    const std::string book = PackageBytes(2), huge(65 << 10, 'x'), unkept = book + std::string(48 << 10, 'x');
    // The held upload takes the one job; the busy row comes while it does.
    auto held = std::async(std::launch::async, [&] { return Request(service.Url("/api/clean?name=Held.xlsx"), &book); });
    // Declared after `held`, so it is destroyed first. The future's destructor waits for the
    // request to end, and after an early ASSERT that would take until libcurl's 60 s timeout if
    // the cleaner were not released.
    struct ReleaseAtTheEnd {
        ScriptedCleaner& cleaner;
        ~ReleaseAtTheEnd() { cleaner.Release(); }
    } releaseAtTheEnd{service.Cleaner()};
    std::size_t lines = 0; // one a health check
    // Each poll is a request with a log line of its own, so the predicate counts them. Once one
    // job is running, the held upload has reached the cleaner.
    ASSERT_TRUE(WaitUntil([&] {
        ++lines;
        return json::parse(Request(service.Url("/api/health")).body).value("running", 0) == 1;
    }));
    // A request is logged once its answer has gone, so the last health check's
    // line may still be on its way: the next request's line must come after it.
    service.Line(lines - 1);

    // The order of the rows matters. The first four are sent while the held upload has the only
    // job, and just the first expects 503: a bad name, too large a body and a failed write are
    // answered before a free job is asked for. The held row must come next, since it frees the job
    // for the rest.
    const struct Case {
        const char* what;
        // Appended to /api/clean, except in the row without a body, where it is the whole path of
        // a GET.
        std::string query;
        const std::string* body;
        unsigned status;
        // The path as logged loses its `name` parameter and keeps the others:
        // "?name=Book.xlsx&lang=en" becomes "?lang=en".
        const char* loggedPath;
        const char* outcome; // nullptr: none
        int removed;         // -1: none
    } cases[] = {
        {"busy", "?name=Book.xlsx&lang=en", &book, 503, "/api/clean?lang=en", nullptr, -1},
        {"not a workbook", "?name=notes.txt", &book, 400, "/api/clean", nullptr, -1},
        {"too large", "?name=Huge.xlsx", &huge, 413, "/api/clean", nullptr, -1},
        {"cannot be kept", "?name=Book.xlsx", &unkept, 507, "/api/clean", nullptr, -1},
        {"the held one, cleaned", "", &book, 200, "/api/clean", "cleaned", 2},
        {"cleaned, from a form", "", &book, 200, "/api/clean", "cleaned", 2},
        {"refused", "?name=Damaged.xlsx&dry-run=1", &book, 422, "/api/clean?dry-run=1", "refused", 0},
        {"a page", "/", nullptr, 200, "/", nullptr, -1},
    };
    std::uint64_t bytesIn = 0, bytesOut = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpAnswer answer;
        if (c.status == 507) {
            // The service runs in this process, so the limit applies to the upload file it writes.
            // It is lifted at the end of this branch, before the log is read.
            const FileSizeLimit limit(16 << 10);
            answer = Request(service.Url("/api/clean" + c.query), c.body);
        } else if (std::string_view(c.what) == "the held one, cleaned") {
            service.Cleaner().Release();
            answer = held.get();
        } else if (std::string_view(c.what) == "cleaned, from a form") {
            // No name is in the query here, so the service has to take it from the file field of
            // the form.
            answer = Request(service.Url("/api/clean"), c.body, "Từ biểu mẫu.xlsx");
        } else if (c.body == nullptr) {
            answer = Request(service.Url(c.query));
        } else {
            answer = Request(service.Url("/api/clean" + c.query), c.body);
        }
        ASSERT_EQ(answer.status, c.status) << answer.body;
        // A request's line is awaited before the next request goes out, so the running count is
        // also the index of its line. The held upload was sent first but is logged only when
        // answered, so its line falls at its row.
        const json line = json::parse(service.Line(lines++));
        EXPECT_EQ(line.value("client", ""), "127.0.0.1");
        EXPECT_EQ(line.value("method", ""), c.body != nullptr ? "POST" : "GET");
        EXPECT_EQ(line.value("path", ""), c.loggedPath);
        EXPECT_EQ(line.value("protocol", ""), "HTTP/1.1");
        EXPECT_EQ(line.value("status", 0u), c.status);
        // Only the body counts as bytes out, not the status line and headers.
        EXPECT_EQ(line.value("bytesOut", std::uint64_t{0}), answer.body.size());
        if (c.outcome != nullptr) {
            // At least the book's size and not exactly it, since the form adds its own framing
            // around the file.
            EXPECT_GE(line.value("bytesIn", std::uint64_t{0}), book.size());
        }
        // at() demands that the key is there even when there is nothing to tell, with null as its
        // value.
        EXPECT_EQ(line.at("outcome"), c.outcome != nullptr ? json(c.outcome) : json(nullptr));
        EXPECT_EQ(line.at("removed"), c.removed >= 0 ? json(c.removed) : json(nullptr));
        EXPECT_GE(line.value("durationMs", -1.0), 0.0);
        EXPECT_THAT(line.value("time", ""), MatchesRegex(R"(20[0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-9:]{8}\.[0-9]{3}Z)"));
        if (c.status == 200)
            EXPECT_TRUE(line.at("error").is_null());
        else
            EXPECT_EQ(line.value("error", ""), json::parse(answer.body).value("error", "")) << "not the answer's own words";
        // The client's file names stay out of the log.
        EXPECT_THAT(line.dump(), Not(HasSubstr("Book.xlsx")));
        EXPECT_THAT(line.dump(), Not(HasSubstr("Huge")));
    }
    for (std::size_t i = 0; i < lines; ++i) {
        const json line = json::parse(service.Line(i));
        bytesIn += line.value("bytesIn", std::uint64_t{0});
        bytesOut += line.value("bytesOut", std::uint64_t{0});
    }

    // /metrics counts the same requests (the health checks above among them).
    const std::string metrics = Request(service.Url("/metrics")).body;
    // The first series counts the held upload and the form; the page and the health checks are 200
    // as well but have no outcome. The totals match the lines read so far, so the request for
    // /metrics is not yet in its own figures. The gauges must be back at 0 now that no job is
    // left.
    for (const auto& [series, count] : std::vector<std::pair<std::string, double>>{
             {R"(quendrel_requests_total{status="200",outcome="cleaned"})", 2},
             {R"(quendrel_requests_total{status="400",outcome="none"})", 1},
             {R"(quendrel_requests_total{status="413",outcome="none"})", 1},
             {R"(quendrel_requests_total{status="422",outcome="refused"})", 1},
             {R"(quendrel_requests_total{status="503",outcome="none"})", 1},
             {R"(quendrel_requests_total{status="507",outcome="none"})", 1},
             {"quendrel_request_duration_seconds_count", static_cast<double>(lines)},
             {R"(quendrel_request_duration_seconds_bucket{le="+Inf"})", static_cast<double>(lines)},
             {"quendrel_sent_bytes_total", static_cast<double>(bytesOut)},
             {"quendrel_received_bytes_total", static_cast<double>(bytesIn)},
             {"quendrel_jobs_running", 0},
             {"quendrel_jobs_waiting", 0},
             {"quendrel_memory_reserved_bytes", 0},
         })
        EXPECT_EQ(Sample(metrics, series), count) << series << "\n" << metrics;
    EXPECT_THAT(metrics, HasSubstr("# TYPE quendrel_request_duration_seconds histogram\n"));
}

TEST(ServeDeployment, TheCommonLogFormatAndTheTrustedProxysClient)
{
    const std::vector<std::string> forwarded{"X-Forwarded-For: 203.0.113.9, 198.51.100.7"};
    const struct Case {
        const char* what;
        std::vector<std::string> options;
        // Part of a regular expression, hence the escaped dots.
        const char* client;
    } cases[] = {
        {"from the trusted proxy: its last hop", {"--trust-proxy", "127.0.0.1"}, "198\\.51\\.100\\.7"},
        {"no proxy trusted: the peer", {}, "127\\.0\\.0\\.1"},
        {"another proxy trusted: the peer", {"--trust-proxy", "192.0.2.1"}, "127\\.0\\.0\\.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new service for each row, so the request's line is the first in its log.
        LoggedService service(c.options);
        ASSERT_EQ(Request(service.Url("/api/health"), nullptr, {}, forwarded).status, 200);
        EXPECT_THAT(service.Line(0), MatchesRegex(std::string("^") + c.client
                                                  + R"( - - \[[0-3][0-9]/[A-Z][a-z][a-z]/20[0-9][0-9]:[0-9:]{8} \+0000\] )"
                                                    R"("GET /api/health HTTP/1\.1" 200 [0-9]+ in=0 ms=[0-9.]+ outcome=- removed=-)"
                                                    "\n$"));
    }
    // A client's bytes cannot break a line or its quotes.
    LoggedService service({});
    const std::string book = PackageBytes(1);
    // Once decoded, the query holds quotes, newlines and a backslash. It names no workbook, so the
    // answer is 400, and the log must show those characters as \x22, \x0A and \x5C.
    ASSERT_EQ(Request(service.Url("/api/clean?x%22%0Ay=%0A%22%5C"), &book).status, 400);
    const std::string line = service.Line(0);
    // The one newline allowed is the line's own end.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_THAT(line, HasSubstr(R"("POST /api/clean?x\x22\x0Ay=\x0A\x22\x5C HTTP/1.1" 400 )")) << line;
    EXPECT_THAT(line, HasSubstr(R"(error="Give the workbook's name)")) << line;
}

// Slow clients from another address, each sending a header line now and
// then: they get no more than their share of connections, health answers
// meanwhile, and the head deadline closes them although they never go idle.
TEST(ServeDeployment, SlowClientsAreHeldOffWhileHealthAnswers)
{
    const ServiceProcess service({"--jobs", "2", "--queue", "2"}); // --header-time 10
    // The share follows from the options above, 2 jobs and 2 waiting plus 16, which makes 20.
    // Change it together with them. 60 clients are three times the share, so most must be turned
    // away.
    constexpr int kSlowClients = 60, kPerClient = 2 + 2 + 16;
    std::vector<int> sockets;
    for (int i = 0; i < kSlowClients; ++i) {
        const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{}, to{};
        from.sin_family = to.sin_family = AF_INET;
        // A second loopback address makes these connections count as another client's, so the
        // test's own requests do not use up the same share.
        inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(service.Port()));
        ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        // The blank line that ends a request head is missing, so the service keeps waiting for
        // more.
        const std::string head = "GET / HTTP/1.1\r\nHost: x\r\n";
        ::send(sock, head.data(), head.size(), MSG_NOSIGNAL);
        sockets.push_back(sock);
    }
    // Each sends one more header line every 200 ms, as long as it is let.
    std::atomic<bool> stop{false};
    // Starts at the full number, so a wait for fewer cannot succeed before the thread has made its
    // first pass.
    std::atomic<int> open{kSlowClients};
    std::thread slow([&] {
        while (!stop && open > 0) {
            int stillOpen = 0;
            for (int& sock : sockets) {
                if (sock < 0)
                    continue;
                char byte;
                // recv gives 0 when the service has closed the connection and -1 when there is
                // merely nothing to read. A reset connection shows in the failing send, where
                // MSG_NOSIGNAL keeps SIGPIPE from ending the test.
                const bool ended = ::recv(sock, &byte, 1, MSG_DONTWAIT) == 0
                                   || ::send(sock, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL) < 0;
                if (ended) {
                    ::close(sock);
                    // Marks the socket as closed, so neither later passes nor the cleanup touch a
                    // descriptor number that may be in use again.
                    sock = -1;
                } else {
                    ++stillOpen;
                }
            }
            // Set once after each full pass, so the test never sees a half-finished count.
            open = stillOpen;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    // Runs on an early ASSERT too, where destroying a thread that is still joinable would end the
    // program. It joins before it reads `sockets`, since until then the vector belongs to the
    // thread.
    struct Join {
        std::atomic<bool>& stop;
        std::thread& thread;
        std::vector<int>& sockets;
        ~Join()
        {
            stop = true;
            thread.join();
            for (const int sock : sockets)
                if (sock >= 0)
                    ::close(sock);
        }
    } join{stop, slow, sockets};

    // The service holds the slow clients' share (and the connection asking).
    ASSERT_TRUE(WaitUntil([&] { return open <= kPerClient; })) << open << " slow connections still open";
    const std::string metrics = Request(service.Url("/metrics")).body;
    // The one added is the connection that asks for the metrics.
    EXPECT_EQ(Sample(metrics, "quendrel_connections"), open + 1) << metrics;
    for (int i = 0; i < 5; ++i) {
        const HttpAnswer health = Request(service.Url("/api/health"));
        EXPECT_EQ(health.status, 200);
    }
    // With no slow connection left, the health answers above would say nothing about a service
    // under load.
    EXPECT_GT(open, 0) << "the deadline came before health was asked: the test proves nothing";
    // Trickling keeps them from the idle timeout (60 s); the head deadline closes them.
    ASSERT_TRUE(WaitUntil([&] { return open == 0; })) << open << " slow connections outlived --header-time";
    // Not the full 60, since the connections beyond the share were closed earlier, before the head
    // deadline.
    EXPECT_GE(Sample(Request(service.Url("/metrics")).body, "quendrel_slow_heads_closed_total"), 1);
    EXPECT_THAT(service.Log(), HasSubstr("127.0.0.2 - - ["));
    EXPECT_THAT(service.Log(), HasSubstr(R"(error="the request head was not received whole within --header-time")"));
}

} // namespace
} // namespace quendrel
