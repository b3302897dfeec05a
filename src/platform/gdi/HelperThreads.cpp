#include "platform/gdi/HelperThreads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

namespace quendrel::gdi {

// One piece of work: its parts are claimed by index, and done counts the
// finished ones. A helper that comes late claims nothing and so never calls
// the function after the caller has returned.
struct HelperThreads::Job {
    const std::function<void(size_t)>* function;
    size_t parts;
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};

    // Works on claimed parts until none is left.
    void work()
    {
        for (size_t part = next.fetch_add(1); part < parts; part = next.fetch_add(1)) {
            (*function)(part);
            if (done.fetch_add(1) + 1 == parts)
                done.notify_all();
        }
    }
};

struct HelperThreads::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::shared_ptr<Job> job; // the copy in progress, null between copies
    uint64_t generation = 0;
    bool stopping = false;
    bool started = false;
    std::atomic<bool> busy{false};
    std::vector<std::thread> threads;
};

HelperThreads& HelperThreads::Instance()
{
    // Never destroyed: its threads wait until the process ends.
    static HelperThreads& helpers
        = *new HelperThreads(std::min(3u, std::max(1u, std::thread::hardware_concurrency()) - 1));
    return helpers;
}

HelperThreads::HelperThreads(unsigned helpers, ThreadStarter start)
    : wanted_(helpers), start_(std::move(start)), state_(new State)
{
}

HelperThreads::~HelperThreads()
{
    {
        const std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    for (std::thread& thread : state_->threads)
        thread.join();
    delete state_;
}

unsigned HelperThreads::running() const
{
    const std::lock_guard lock(state_->mutex);
    return static_cast<unsigned>(state_->threads.size());
}

void HelperThreads::startHelpers()
{
    state_->started = true;
    for (unsigned i = 0; i < wanted_; ++i) {
        try {
            state_->threads.push_back(start_([this] { helperLoop(); }));
        } catch (const std::system_error&) {
            break; // the system has no thread to spare: fewer helpers
        }
    }
}

void HelperThreads::helperLoop()
{
    uint64_t seen = 0;
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(state_->mutex);
            state_->wake.wait(lock, [&] { return state_->stopping || state_->generation != seen; });
            if (state_->stopping)
                return;
            seen = state_->generation;
            job = state_->job;
        }
        if (job)
            job->work();
    }
}

void HelperThreads::copy(uint32_t* d, const uint32_t* s, size_t n)
{
    if (n <= kPartWords) {
        std::memcpy(d, s, n * 4);
        return;
    }
    run((n + kPartWords - 1) / kPartWords, [=](size_t part) {
        const size_t begin = part * kPartWords;
        std::memcpy(d + begin, s + begin, std::min(kPartWords, n - begin) * 4);
    });
}

void HelperThreads::run(size_t parts, const std::function<void(size_t)>& work)
{
    // Work started while other work is in progress (another thread) goes alone.
    if (parts <= 1 || state_->busy.exchange(true)) {
        for (size_t part = 0; part < parts; ++part)
            work(part);
        return;
    }
    auto job = std::make_shared<Job>();
    job->function = &work;
    job->parts = parts;
    {
        const std::lock_guard lock(state_->mutex);
        if (!state_->started)
            startHelpers();
        state_->job = job;
        ++state_->generation;
    }
    state_->wake.notify_all();
    job->work();
    // Only parts a helper has claimed and not finished are left to wait for.
    for (size_t done = job->done.load(); done < job->parts; done = job->done.load())
        job->done.wait(done);
    {
        const std::lock_guard lock(state_->mutex);
        state_->job.reset();
    }
    state_->busy.store(false);
}

} // namespace quendrel::gdi
