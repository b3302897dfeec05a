#pragma once

// The HTTP side of quendrel-serve, on libmicrohttpd (a thread per connection,
// which the job slots bound): the page, its assets and POST /api/clean.
// Uploads stream into anonymous files as they arrive, so that memory does
// not grow with their size or number.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "app/serve/service/AccessLog.h"
#include "app/serve/service/ConnectionWatch.h"
#include "app/serve/service/JobSlots.h"
#include "app/serve/service/ServiceMetrics.h"
#include "app/serve/service/ServeOptions.h"
#include "app/serve/service/WorkbookCleaner.h"

struct MHD_Daemon;

namespace quendrel::serve {

// Takes each line of the access log, from any connection's thread.
using AccessLogSink = std::function<void(std::string_view line)>;

// Writes a line to standard error in one write, so that lines of
// connections at work at once never mix.
void WriteToStandardError(std::string_view line);

class HttpService {
public:
    // Listens at once; throws Error when the address cannot be taken.
    // Uploads are kept in `uploadFolder` (private, on the file system the
    // cleaner's work folders are on).
    HttpService(const ServeOptions& options, WorkbookCleaner& cleaner, std::filesystem::path uploadFolder,
                AccessLogSink accessLog = WriteToStandardError);
    ~HttpService(); // stops listening and ends the connections
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;

    std::uint16_t Port() const;

    struct Exchange;

    // Logs and counts a request that has ended.
    void Ended(const RequestRecord& record);
    std::string MetricsText() const;
    ConnectionWatch& Connections() { return connections_; }
    const ServeOptions& Options() const { return options_; }

private:
    friend struct Exchange;
    ServeOptions options_;
    WorkbookCleaner& cleaner_;
    std::filesystem::path uploadFolder_;
    AccessLogSink accessLog_;
    JobSlots slots_;
    ServiceMetrics metrics_;
    ConnectionWatch connections_;
    MHD_Daemon* daemon_ = nullptr;
};

} // namespace quendrel::serve
