#include "app/serve/service/AccessLog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

namespace quendrel::serve {

namespace {

// A client's bytes in a quoted field: quotes, backslashes and what is not
// printable ASCII become \xHH, so that one request stays one line.
std::string Escaped(std::string_view text)
{
    std::string escaped;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            escaped += hex;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string Field(std::string_view text) { return text.empty() ? "-" : Escaped(text); }

std::tm Utc(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return utc;
}

std::string CommonLine(const RequestRecord& record)
{
    char time[40];
    const std::tm utc = Utc(record.started);
    std::strftime(time, sizeof time, "%d/%b/%Y:%H:%M:%S +0000", &utc);
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.1f", static_cast<double>(record.duration.count()) / 1000);
    std::string line = Field(record.client) + " - - [" + time + "] \"";
    line += record.method.empty() ? "-" : Escaped(record.method) + " " + Escaped(record.target) + " " + Escaped(record.protocol);
    line += "\" " + (record.status != 0 ? std::to_string(record.status) : std::string("-")) + " "
            + std::to_string(record.bytesOut) + " in=" + std::to_string(record.bytesIn) + " ms=" + duration
            + " outcome=" + Field(record.outcome)
            + " removed=" + (record.removed ? std::to_string(*record.removed) : std::string("-"));
    if (!record.error.empty())
        line += " error=\"" + Escaped(record.error) + "\"";
    return line + "\n";
}

std::string JsonLine(const RequestRecord& record)
{
    char time[40];
    const std::tm utc = Utc(record.started);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(record.started.time_since_epoch()).count() % 1000;
    const std::size_t length = std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(time + length, sizeof time - length, ".%03dZ", static_cast<int>(millis));
    auto orNull = [](const std::string& text) { return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text); };
    const nlohmann::json line{
        {"time", time},
        {"client", record.client},
        {"method", orNull(record.method)},
        {"path", orNull(record.target)},
        {"protocol", orNull(record.protocol)},
        {"status", record.status != 0 ? nlohmann::json(record.status) : nlohmann::json(nullptr)},
        {"bytesIn", record.bytesIn},
        {"bytesOut", record.bytesOut},
        {"durationMs", static_cast<double>(record.duration.count()) / 1000},
        {"outcome", orNull(record.outcome)},
        {"removed", record.removed ? nlohmann::json(*record.removed) : nlohmann::json(nullptr)},
        {"error", orNull(record.error)},
    };
    return line.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n";
}

bool IsNumericAddress(const std::string& text)
{
    in6_addr ignored{};
    return inet_pton(AF_INET, text.c_str(), &ignored) == 1 || inet_pton(AF_INET6, text.c_str(), &ignored) == 1;
}

} // namespace

std::string AccessLine(const RequestRecord& record, LogFormat format)
{
    return format == LogFormat::Json ? JsonLine(record) : CommonLine(record);
}

std::string AddressText(const sockaddr* address)
{
    char text[INET6_ADDRSTRLEN] = "-";
    if (address != nullptr && address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else if (address != nullptr && address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    return text;
}

std::string ClientOf(const std::string& peer, const char* forwardedFor, const std::string& trustedProxy)
{
    if (forwardedFor == nullptr || trustedProxy.empty() || peer != trustedProxy)
        return peer;
    // The proxy appends the address it saw; earlier hops are the client's word.
    std::string_view hops(forwardedFor);
    const std::size_t comma = hops.rfind(',');
    std::string_view last = comma == std::string_view::npos ? hops : hops.substr(comma + 1);
    while (!last.empty() && (last.front() == ' ' || last.front() == '\t'))
        last.remove_prefix(1);
    while (!last.empty() && (last.back() == ' ' || last.back() == '\t'))
        last.remove_suffix(1);
    const std::string hop(last);
    return IsNumericAddress(hop) ? hop : peer;
}

} // namespace quendrel::serve
