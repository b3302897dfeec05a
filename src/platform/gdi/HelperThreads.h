#pragma once

// A few threads kept for work over blocks far larger than the cache, which
// one core cannot move at the memory's full rate. The work is cut into parts;
// the caller works too and takes whatever the helpers have not claimed, so it
// never waits for a helper that the system does not schedule, and work that
// no helper could be started for is done by the caller alone.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

namespace quendrel::gdi {

class HelperThreads {
public:
    // Starts a helper running its loop; may throw as std::thread does.
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;

    static HelperThreads& Instance();

    explicit HelperThreads(unsigned helpers, ThreadStarter start = StartThread);
    ~HelperThreads();
    HelperThreads(const HelperThreads&) = delete;
    HelperThreads& operator=(const HelperThreads&) = delete;

    // Calls work(part) once for each part in [0, parts), from the caller and
    // the helpers; returns when every call has returned.
    void run(size_t parts, const std::function<void(size_t)>& work);
    // Copies n words between buffers that do not overlap.
    void copy(uint32_t* d, const uint32_t* s, size_t n);
    // The helpers that could be started (they start on the first large copy).
    unsigned running() const;

    // Words per part of a copy: small enough that a helper descheduled in the
    // middle of one holds the caller up only briefly.
    static constexpr size_t kPartWords = size_t{64} * 1024;

private:
    struct Job;
    struct State;
    static std::thread StartThread(std::function<void()> loop) { return std::thread(std::move(loop)); }
    void startHelpers();
    void helperLoop();

    unsigned wanted_;
    ThreadStarter start_;
    State* state_;
};

} // namespace quendrel::gdi
