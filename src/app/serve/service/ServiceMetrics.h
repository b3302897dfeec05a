#pragma once

// The counts behind GET /metrics, in the Prometheus text format: requests by
// status and outcome, their latency, bytes in and out; the gauges (jobs,
// connections) are read when the page is asked for. The memory the jobs have
// reserved is not among them: the service keeps no budget of it yet.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "app/serve/service/AccessLog.h"

namespace quendrel::serve {

struct ServiceGauges {
    std::size_t jobsRunning = 0, jobsWaiting = 0;
    std::size_t connections = 0;
    std::uint64_t slowHeadsClosed = 0;
};

class ServiceMetrics {
public:
    void Record(const RequestRecord& record);
    std::string Text(const ServiceGauges& gauges) const;

    // Upper bounds of the latency buckets, in seconds.
    static constexpr std::array<double, 12> kBuckets{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                     0.1,   0.25,   0.5,   1,    2.5,   10};

private:
    mutable std::mutex mutex_;
    std::map<std::pair<unsigned, std::string>, std::uint64_t> requests_; // (status, outcome)
    std::array<std::uint64_t, kBuckets.size()> buckets_{};            // not cumulative
    std::uint64_t count_ = 0;
    double seconds_ = 0;
    std::uint64_t bytesIn_ = 0, bytesOut_ = 0;
};

} // namespace quendrel::serve
