#include "cleaning/MemoryBudget.h"
#include "app/serve/service/ServiceMetrics.h"

#include <cstdio>

namespace quendrel::serve {

void ServiceMetrics::Record(const RequestRecord& record)
{
    const double seconds = static_cast<double>(record.duration.count()) / 1e6;
    std::lock_guard lock(mutex_);
    ++requests_[{record.status, record.outcome}];
    for (std::size_t i = 0; i < kBuckets.size(); ++i)
        if (seconds <= kBuckets[i]) {
            ++buckets_[i];
            break;
        }
    ++count_;
    seconds_ += seconds;
    bytesIn_ += record.bytesIn;
    bytesOut_ += record.bytesOut;
}

std::string ServiceMetrics::Text(const ServiceGauges& gauges) const
{
    std::string text;
    auto line = [&](const std::string& name, const std::string& labels, auto value) {
        text += name + labels + " " + std::to_string(value) + "\n";
    };
    auto head = [&](const char* name, const char* type, const char* help) {
        text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    };
    std::lock_guard lock(mutex_);
    head("quendrel_requests_total", "counter", "Requests ended, by the status answered (none: closed unanswered) and the cleaning's outcome.");
    for (const auto& [key, count] : requests_)
        line("quendrel_requests_total",
             "{status=\"" + (key.first != 0 ? std::to_string(key.first) : std::string("none")) + "\",outcome=\""
                 + (key.second.empty() ? std::string("none") : key.second) + "\"}",
             count);
    head("quendrel_request_duration_seconds", "histogram", "Time from a request's head to its answer sent.");
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < kBuckets.size(); ++i) {
        cumulative += buckets_[i];
        char bound[32];
        std::snprintf(bound, sizeof bound, "%g", kBuckets[i]);
        line("quendrel_request_duration_seconds_bucket", std::string("{le=\"") + bound + "\"}", cumulative);
    }
    line("quendrel_request_duration_seconds_bucket", "{le=\"+Inf\"}", count_);
    char sum[40];
    std::snprintf(sum, sizeof sum, "%.6f", seconds_);
    text += std::string("quendrel_request_duration_seconds_sum ") + sum + "\n";
    line("quendrel_request_duration_seconds_count", "", count_);
    head("quendrel_received_bytes_total", "counter", "Bytes of request bodies received.");
    line("quendrel_received_bytes_total", "", bytesIn_);
    head("quendrel_sent_bytes_total", "counter", "Bytes of response bodies sent.");
    line("quendrel_sent_bytes_total", "", bytesOut_);
    head("quendrel_jobs_running", "gauge", "Cleanings at work.");
    line("quendrel_jobs_running", "", gauges.jobsRunning);
    head("quendrel_jobs_waiting", "gauge", "Uploads waiting for a job.");
    line("quendrel_jobs_waiting", "", gauges.jobsWaiting);
    head("quendrel_memory_reserved_bytes", "gauge", "Memory the jobs at work have reserved from --max-memory.");
    line("quendrel_memory_reserved_bytes", "", MemoryBudget::Reserved());
    head("quendrel_memory_budget_bytes", "gauge", "The memory all jobs together may take (--max-memory).");
    line("quendrel_memory_budget_bytes", "", MemoryBudget::Limit());
    head("quendrel_connections", "gauge", "Connections open.");
    line("quendrel_connections", "", gauges.connections);
    head("quendrel_slow_heads_closed_total", "counter", "Connections closed because a request head took longer than --header-time.");
    line("quendrel_slow_heads_closed_total", "", gauges.slowHeadsClosed);
    return text;
}

} // namespace quendrel::serve
