#include "platform/kernel/Timing.h"

#include "platform/kernel/Clock.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <sched.h>

namespace quendrel::kernel {

namespace {

// The window system's event processing, where a program has one.
std::atomic<void (*)()> eventPump{nullptr};

TimeSource*& Current()
{
    static SystemTimeSource system;
    static TimeSource* current = &system;
    return current;
}

} // namespace

int32_t SystemTimeSource::TickCount()
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const auto milliseconds = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    // The low 32 bits, read as signed: negative after 24.8 days, 0 again after 49.7.
    return static_cast<int32_t>(static_cast<uint32_t>(milliseconds));
}

void SystemTimeSource::Sleep(uint32_t milliseconds)
{
    if (milliseconds == 0) {
        ::sched_yield();
        return;
    }
    timespec wait{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal handler that returns must not cut the sleep short.
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

void SystemTimeSource::ProcessPendingEvents()
{
    if (void (*pump)() = eventPump.load())
        pump();
}

void SetEventPump(void (*pump)()) { eventPump.store(pump); }

ScopedTimeSource::ScopedTimeSource(TimeSource& source)
    : previous_(Current())
{
    Current() = &source;
}

ScopedTimeSource::~ScopedTimeSource() { Current() = previous_; }

int32_t GetTickCount() { return Current()->TickCount(); }

double Now() { return Current()->LocalNow(); }

void Sleep(uint32_t milliseconds) { Current()->Sleep(milliseconds); }

void ProcessPendingEvents() { Current()->ProcessPendingEvents(); }

} // namespace quendrel::kernel
