#pragma once

// The kernel's clocks and sleep, and the processing of pending window events,
// behind one seam: tests put a stepped clock in place of the system's and run
// timed code without real time passing.

#include <cstdint>

namespace quendrel::kernel {

class TimeSource {
public:
    virtual ~TimeSource() = default;
    // Milliseconds since the system started, wrapping as a signed 32-bit value.
    virtual int32_t TickCount() = 0;
    // The local date and time as an automation date (Clock.h's Now).
    virtual double LocalNow() = 0;
    virtual void Sleep(uint32_t milliseconds) = 0;
    virtual void ProcessPendingEvents() = 0;
};

// The system's: CLOCK_BOOTTIME (so time asleep counts, as the platform's
// tick count does), nanosleep, and the event pump set by SetEventPump (the
// window system's: Qt's event loop of the calling thread, QtEventPump.h).
class SystemTimeSource : public TimeSource {
public:
    int32_t TickCount() override;
    double LocalNow() override; // the wall clock in the local time zone, Clock.cpp
    void Sleep(uint32_t milliseconds) override;
    void ProcessPendingEvents() override;
};

// What the system's time source runs to process pending events; none by
// default, so that programs without windows need no window system.
void SetEventPump(void (*pump)());

// Puts `source` in place of the system's for the scope's lifetime.
class ScopedTimeSource {
public:
    explicit ScopedTimeSource(TimeSource& source);
    ~ScopedTimeSource();
    ScopedTimeSource(const ScopedTimeSource&) = delete;
    ScopedTimeSource& operator=(const ScopedTimeSource&) = delete;

private:
    TimeSource* previous_;
};

int32_t GetTickCount();
// Sleep(0) only gives up the rest of the time slice.
void Sleep(uint32_t milliseconds);
// Dispatches every event waiting for this thread (input, paints, timers
// that are due), then returns.
void ProcessPendingEvents();

} // namespace quendrel::kernel
