/*
 * Turns a stop signal into an exception thrown where the work can bear it. While an InterruptGuard
 * lives, the handler only stores the signal's number in one process-wide atomic, and
 * ThrowIfInterrupted throws on whichever thread next calls it outside an UninterruptibleSection.
 * The number outlives both the throw and the guard, so a new run must call ClearInterruption or
 * stop at its first check.
 */
#include "fs/Interruption.h"

#include <atomic>
#include <cstring>
#include <string>

namespace quendrel::fs {

namespace {

// Set by the handler, read by every worker of a batch.
std::atomic<int> recordedSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler stores without a lock");
// Per thread, so a worker that must finish does not hold off the stop in others. A count, so
// sections nest: two entered and one left gives 1, still uninterruptible.
thread_local int uninterruptibleDepth = 0;

constexpr int kGuardedSignals[3] = {SIGINT, SIGTERM, SIGHUP};

// The latest signal wins: SIGINT followed by SIGTERM leaves SIGTERM.
extern "C" void RecordSignal(int signalNumber) { recordedSignal = signalNumber; }

} // namespace

std::string SignalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal " + std::to_string(signalNumber);
    }
}

InterruptedError::InterruptedError(int signalNumber) : InterruptedError(ErrorKind::Interrupted, signalNumber) {}

InterruptedError::InterruptedError(ErrorKind kind, int signalNumber)
    : Error(kind, {}, "Stopped by " + SignalName(signalNumber) + "; the workbook was left as it was")
    , signal_(signalNumber)
{
}

NotStartedError::NotStartedError(int signalNumber) : InterruptedError(ErrorKind::NotStarted, signalNumber) {}

InterruptGuard::InterruptGuard()
{
    struct sigaction action {};
    action.sa_handler = RecordSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking read or write returns at once, so the stop is
    // seen without waiting for it.
    action.sa_flags = 0;
    // previous_[i] belongs to kGuardedSignals[i]; the destructor relies on the same order.
    for (int i = 0; i < 3; ++i)
        ::sigaction(kGuardedSignals[i], &action, &previous_[i]);
}

InterruptGuard::~InterruptGuard()
{
    for (int i = 0; i < 3; ++i)
        ::sigaction(kGuardedSignals[i], &previous_[i], nullptr);
}

// Disregards uninterruptibleDepth, so it reports a signal even where ThrowIfInterrupted stays
// quiet.
int PendingInterruption() noexcept { return recordedSignal.load(); }

void ThrowIfInterrupted()
{
    if (const int signalNumber = recordedSignal.load(); signalNumber != 0 && uninterruptibleDepth == 0)
        throw InterruptedError(signalNumber);
}

void ClearInterruption() noexcept { recordedSignal = 0; }

void RecordInterruption(int signalNumber) noexcept { recordedSignal = signalNumber; }

UninterruptibleSection::UninterruptibleSection() noexcept { ++uninterruptibleDepth; }

UninterruptibleSection::~UninterruptibleSection() { --uninterruptibleDepth; }

} // namespace quendrel::fs
