#pragma once

// The command line of quendrel-serve.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace quendrel::serve {

enum class LogFormat { Common, Json };

struct ServeOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 8080; // 0: any free port (the one taken is printed)
    std::uint64_t maxSize = std::uint64_t{256} << 20;
    unsigned jobs = 0;        // 0 until parsed: then the processors
    // Waiting uploads beyond the jobs; kQueueAsJobs until parsed: then as many as jobs.
    static constexpr unsigned kQueueAsJobs = ~0u;
    unsigned queue = kQueueAsJobs;
    unsigned connections = 0; // 0 until parsed: jobs + queue + 32
    // Connections from one address at once; kConnectionsPerClientUnset until
    // parsed: then jobs + queue + 16, or no limit of its own behind --trust-proxy
    // (every connection comes from the proxy then). 0: no limit of its own.
    static constexpr unsigned kConnectionsPerClientUnset = ~0u;
    unsigned connectionsPerClient = kConnectionsPerClientUnset;
    std::chrono::seconds headerTime{10}; // the whole head of a request, from the connection's accept
    std::chrono::seconds queueWait{30};
    // The memory all jobs together may take; 0 until parsed: then the default.
    std::uint64_t maxMemory = 0;
    std::chrono::seconds idleTimeout{60};
    std::chrono::seconds uploadTime{600};
    LogFormat logFormat = LogFormat::Common;
    // The reverse proxy whose X-Forwarded-For is believed (its last hop is
    // the client); empty: none is.
    std::string trustedProxy;
};

struct ParsedServeCommandLine {
    enum class Action { Serve, Help, Version, UsageError };
    Action action = Action::UsageError;
    ServeOptions options;
    std::string error;
};

ParsedServeCommandLine ParseServeCommandLine(const std::vector<std::string>& arguments);

std::string ServeUsageText();
std::string ServeVersionText();

// "256M", "1G", "512K", "1000": bytes (K, M, G are powers of 1024). Throws
// std::invalid_argument.
std::uint64_t ParseSize(const std::string& text);

} // namespace quendrel::serve
