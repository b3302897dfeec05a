#pragma once

// The HTTP side of quendrel-serve, on libmicrohttpd (a thread per connection,
// which the job slots bound): the page, its assets and POST /api/clean.
// Uploads stream into anonymous files as they arrive, so that memory does
// not grow with their size or number.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "app/serve/service/JobSlots.h"
#include "app/serve/service/ServeOptions.h"
#include "app/serve/service/WorkbookCleaner.h"

struct MHD_Daemon;

namespace quendrel::serve {

class HttpService {
public:
    // Listens at once; throws Error when the address cannot be taken.
    // Uploads are kept in `uploadFolder` (private, on the file system the
    // cleaner's work folders are on).
    HttpService(const ServeOptions& options, WorkbookCleaner& cleaner, std::filesystem::path uploadFolder);
    ~HttpService(); // stops listening and ends the connections
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;

    std::uint16_t Port() const;

    struct Exchange;

private:
    friend struct Exchange;
    ServeOptions options_;
    WorkbookCleaner& cleaner_;
    std::filesystem::path uploadFolder_;
    JobSlots slots_;
    MHD_Daemon* daemon_ = nullptr;
};

} // namespace quendrel::serve
