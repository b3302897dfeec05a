#pragma once

// What the service tells of each request it ends: one line of the access log
// (standard error, which journald keeps) and the counts of /metrics.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/serve/service/ServeOptions.h"

struct sockaddr;

namespace quendrel::serve {

struct RequestRecord {
    std::chrono::system_clock::time_point started;
    std::string client;   // the peer, or the trusted proxy's last forwarded hop
    std::string method;   // empty: the connection ended before a request head
    std::string target;   // the path and the query, less the workbook's name
    std::string protocol;
    unsigned status = 0;  // 0: no answer was sent
    std::uint64_t bytesIn = 0, bytesOut = 0; // bodies
    std::chrono::microseconds duration{0};
    std::string outcome;  // of a cleaning; empty for the other requests
    std::optional<std::size_t> removed;
    std::string error;    // the answer's error text, or why the connection ended
};

// One line, newline included. Common: "CLIENT - - [TIME] "METHOD TARGET
// PROTOCOL" STATUS BYTES_OUT in=BYTES_IN ms=DURATION outcome=... removed=...
// error="..."", quoted and escaped where a client's bytes may appear; Json:
// one object.
std::string AccessLine(const RequestRecord& record, LogFormat format);

// The numeric address of a socket address ("-" for another family).
std::string AddressText(const sockaddr* address);

// The client of a request from `peer`: the last hop of X-Forwarded-For when
// the peer is the trusted proxy and that hop is a numeric address, else the
// peer itself.
std::string ClientOf(const std::string& peer, const char* forwardedFor, const std::string& trustedProxy);

} // namespace quendrel::serve
