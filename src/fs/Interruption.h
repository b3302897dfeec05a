#pragma once

// A stop asked for by the user (Ctrl+C, SIGTERM, a closed terminal) ends the
// run as a failure at the next check instead of killing it midway, so that
// everything it did is put back first.

#include <csignal>
#include <string>

#include "errors/Errors.h"

namespace quendrel::fs {

// "SIGINT", "SIGTERM", "SIGHUP", else "signal N".
std::string SignalName(int signalNumber);

// The run was stopped by a signal; what it did has been undone.
class InterruptedError : public Error {
public:
    explicit InterruptedError(int signalNumber);
    int Signal() const noexcept { return signal_; }
    // The conventional exit status: 128 plus the signal's number.
    int ExitStatus() const noexcept { return 128 + signal_; }

protected:
    InterruptedError(ErrorKind kind, int signalNumber);

private:
    int signal_;
};

// A stop came before the run's turn to clean: it read and changed nothing,
// and counts as not started.
class NotStartedError : public InterruptedError {
public:
    explicit NotStartedError(int signalNumber);
};

// While alive, SIGINT, SIGTERM and SIGHUP are recorded instead of ending the
// process; the previous handlers come back when it goes. One at a time.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    struct sigaction previous_[3];
};

// The signal recorded since the guard went up, or 0.
int PendingInterruption() noexcept;

// Throws InterruptedError when a signal has been recorded.
void ThrowIfInterrupted();

// Forgets a recorded signal (for tests, and a new run).
void ClearInterruption() noexcept;

// Records `signalNumber` as if it had arrived (for tests).
void RecordInterruption(int signalNumber) noexcept;

// While alive, ThrowIfInterrupted lets the work go on: past the point of no
// return, stopping halfway would do more harm than finishing.
class UninterruptibleSection {
public:
    UninterruptibleSection() noexcept;
    ~UninterruptibleSection();
    UninterruptibleSection(const UninterruptibleSection&) = delete;
    UninterruptibleSection& operator=(const UninterruptibleSection&) = delete;
};

} // namespace quendrel::fs
