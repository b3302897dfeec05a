#include "platform/kernel/Clock.h"
#include "platform/kernel/Timing.h"

#include <chrono>
#include <ctime>

namespace quendrel::kernel {

double SystemTimeSource::LocalNow()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    // Local wall-clock seconds since the Unix epoch, then shifted to 1899-12-30.
    const double localSeconds = static_cast<double>(seconds + local.tm_gmtoff)
                                + duration<double>(now.time_since_epoch() - duration_cast<std::chrono::seconds>(now.time_since_epoch())).count();
    constexpr double kDaysFrom1899To1970 = 25569.0;
    return kDaysFrom1899To1970 + localSeconds / 86400.0;
}

} // namespace quendrel::kernel
