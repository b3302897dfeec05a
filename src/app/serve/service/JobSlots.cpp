#include "app/serve/service/JobSlots.h"

namespace quendrel::serve {

JobSlots::JobSlots(std::size_t jobs, std::size_t queue)
    : jobs_(jobs == 0 ? 1 : jobs)
    , queue_(queue)
{
}

std::optional<JobSlots::Slot> JobSlots::Acquire(std::chrono::milliseconds wait)
{
    std::unique_lock lock(mutex_);
    if (running_ >= jobs_) {
        if (waiting_ >= queue_)
            return std::nullopt;
        ++waiting_;
        const bool got = freed_.wait_for(lock, wait, [&] { return running_ < jobs_; });
        --waiting_;
        if (!got)
            return std::nullopt;
    }
    ++running_;
    return Slot(*this);
}

void JobSlots::Release()
{
    {
        std::lock_guard lock(mutex_);
        --running_;
    }
    freed_.notify_one();
}

std::size_t JobSlots::Running() const
{
    std::lock_guard lock(mutex_);
    return running_;
}

std::size_t JobSlots::Waiting() const
{
    std::lock_guard lock(mutex_);
    return waiting_;
}

} // namespace quendrel::serve
