#include "cleaning/MemoryBudget.h"
#include "app/serve/service/ServeOptions.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <limits>
#include <stdexcept>
#include <thread>

namespace quendrel::serve {

namespace {

unsigned long ParseNumber(const std::string& text, unsigned long least, unsigned long most)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        throw std::invalid_argument("not a number");
    const unsigned long value = std::stoul(text);
    if (value < least || value > most)
        throw std::invalid_argument("out of range (" + std::to_string(least) + " to " + std::to_string(most) + ")");
    return value;
}

// "HOST:PORT", "[V6]:PORT".
void ParseListen(const std::string& text, ServeOptions& options)
{
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw std::invalid_argument("expected ADDRESS:PORT");
    std::string host = text.substr(0, colon);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']')
            throw std::invalid_argument("expected [ADDRESS]:PORT for IPv6");
        host = host.substr(1, host.size() - 2);
    }
    options.host = host;
    options.port = static_cast<std::uint16_t>(ParseNumber(text.substr(colon + 1), 0, 65535));
}

struct OptionRow {
    const char* name;
    const char* argument; // nullptr: takes none
    const char* help;
    std::function<void(const std::string&, ServeOptions&)> set;
};

const std::vector<OptionRow>& OptionTable()
{
    static const std::vector<OptionRow> table{
        {"--listen", "ADDRESS:PORT", "listen there (default 127.0.0.1:8080; port 0: any free one)", ParseListen},
        {"--max-size", "SIZE", "refuse larger uploads with 413 (default 256M; K, M, G suffixes)",
         [](const std::string& v, ServeOptions& o) { o.maxSize = ParseSize(v); }},
        {"--jobs", "N", "clean N workbooks at a time (default: one a processor)",
         [](const std::string& v, ServeOptions& o) { o.jobs = static_cast<unsigned>(ParseNumber(v, 1, 1024)); }},
        {"--queue", "N", "let N more uploads wait for a job; further ones get 503 (default: as many as --jobs)",
         [](const std::string& v, ServeOptions& o) { o.queue = static_cast<unsigned>(ParseNumber(v, 0, 65536)); }},
        {"--max-memory", "SIZE",
         "let all jobs together take at most SIZE of memory (512M, 2G; default: half the memory); an upload that "
         "would wait past --queue-wait for room gets 503",
         [](const std::string& v, ServeOptions& o) {
             const std::optional<std::uint64_t> bytes = ParseMemorySize(v);
             if (!bytes)
                 throw std::invalid_argument("a size such as 512M or 2G");
             o.maxMemory = *bytes;
         }},
        {"--queue-wait", "SECONDS", "answer 503 to an upload that waited this long for a job (default 30)",
         [](const std::string& v, ServeOptions& o) { o.queueWait = std::chrono::seconds(ParseNumber(v, 1, 86400)); }},
        {"--connections", "N", "accept at most N connections at once (default: jobs + queue + 32)",
         [](const std::string& v, ServeOptions& o) { o.connections = static_cast<unsigned>(ParseNumber(v, 1, 65536)); }},
        {"--connections-per-client", "N",
         "accept at most N connections at once from one address (default: jobs + queue + 16; 0: no such limit)",
         [](const std::string& v, ServeOptions& o) {
             o.connectionsPerClient = static_cast<unsigned>(ParseNumber(v, 0, 65536));
         }},
        {"--header-time", "SECONDS", "close a connection whose request head is not received whole in this time (default 10)",
         [](const std::string& v, ServeOptions& o) { o.headerTime = std::chrono::seconds(ParseNumber(v, 1, 3600)); }},
        {"--timeout", "SECONDS", "close a connection idle this long (default 60)",
         [](const std::string& v, ServeOptions& o) { o.idleTimeout = std::chrono::seconds(ParseNumber(v, 1, 86400)); }},
        {"--upload-time", "SECONDS", "give up on an upload not received whole in this time (default 600)",
         [](const std::string& v, ServeOptions& o) { o.uploadTime = std::chrono::seconds(ParseNumber(v, 1, 86400)); }},
        {"--log-format", "FORMAT", "the access log on standard error: common (default) or json (one object a line)",
         [](const std::string& v, ServeOptions& o) {
             if (v == "common")
                 o.logFormat = LogFormat::Common;
             else if (v == "json")
                 o.logFormat = LogFormat::Json;
             else
                 throw std::invalid_argument("expected common or json");
         }},
        {"--trust-proxy", "ADDRESS", "log the last hop of X-Forwarded-For as the client of requests from this proxy",
         [](const std::string& v, ServeOptions& o) {
             in6_addr ignored{};
             if (inet_pton(AF_INET, v.c_str(), &ignored) != 1 && inet_pton(AF_INET6, v.c_str(), &ignored) != 1)
                 throw std::invalid_argument("not a numeric IPv4 or IPv6 address");
             o.trustedProxy = v;
         }},
    };
    return table;
}

} // namespace

std::uint64_t ParseSize(const std::string& text)
{
    std::string digits = text;
    unsigned shift = 0;
    if (!digits.empty()) {
        switch (std::toupper(static_cast<unsigned char>(digits.back()))) {
        case 'K': shift = 10; break;
        case 'M': shift = 20; break;
        case 'G': shift = 30; break;
        default: break;
        }
        if (shift != 0)
            digits.pop_back();
    }
    const std::uint64_t value = ParseNumber(digits, 1, std::numeric_limits<unsigned long>::max());
    if (value > (std::numeric_limits<std::uint64_t>::max() >> shift))
        throw std::invalid_argument("too large");
    return value << shift;
}

ParsedServeCommandLine ParseServeCommandLine(const std::vector<std::string>& arguments)
{
    ParsedServeCommandLine parsed;
    ServeOptions& options = parsed.options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "-h" || argument == "--help") {
            parsed.action = ParsedServeCommandLine::Action::Help;
            return parsed;
        }
        if (argument == "--version") {
            parsed.action = ParsedServeCommandLine::Action::Version;
            return parsed;
        }
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const auto row = std::find_if(OptionTable().begin(), OptionTable().end(),
                                      [&](const OptionRow& r) { return name == r.name; });
        if (row == OptionTable().end()) {
            parsed.error = "unknown option '" + argument + "'";
            return parsed;
        }
        std::string value;
        if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            value = arguments[++i];
        } else {
            parsed.error = "option '" + name + "' needs " + row->argument;
            return parsed;
        }
        try {
            row->set(value, options);
        } catch (const std::exception& error) {
            parsed.error = "invalid " + name + " '" + value + "': " + error.what();
            return parsed;
        }
    }
    if (options.jobs == 0)
        options.jobs = std::max(1u, std::thread::hardware_concurrency());
    if (options.maxMemory == 0)
        options.maxMemory = DefaultMemoryBudget();
    if (options.queue == ServeOptions::kQueueAsJobs)
        options.queue = options.jobs;
    if (options.connections == 0)
        options.connections = options.jobs + options.queue + 32;
    if (options.connectionsPerClient == ServeOptions::kConnectionsPerClientUnset)
        options.connectionsPerClient = options.trustedProxy.empty() ? options.jobs + options.queue + 16 : 0;
    parsed.action = ParsedServeCommandLine::Action::Serve;
    return parsed;
}

std::string ServeUsageText()
{
    std::string text = "Usage: quendrel-serve [OPTION]...\n"
                       "Cleans workbooks from a browser: serves a page and POST /api/clean.\n\n";
    for (const OptionRow& row : OptionTable()) {
        std::string left = std::string("  ") + row.name + " " + row.argument;
        left.resize(std::max<std::size_t>(left.size() + 2, 30), ' ');
        text += left + row.help + "\n";
    }
    text += "  -h, --help                  show this help\n"
            "      --version               show the version\n";
    return text;
}

std::string ServeVersionText() { return std::string("quendrel-serve (Quendrel) ") + QUENDREL_VERSION + "\n"; }

} // namespace quendrel::serve
