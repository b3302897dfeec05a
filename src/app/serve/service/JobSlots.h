#pragma once

// At most `jobs` cleanings at once; up to `queue` more wait for a slot, for a
// while; the rest are turned away at once (the service answers 503).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

namespace quendrel::serve {

class JobSlots {
public:
    JobSlots(std::size_t jobs, std::size_t queue);

    class Slot {
    public:
        explicit Slot(JobSlots& owner) : owner_(&owner) {}
        Slot(Slot&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
        Slot& operator=(Slot&&) = delete;
        ~Slot()
        {
            if (owner_ != nullptr)
                owner_->Release();
        }

    private:
        JobSlots* owner_;
    };

    // A slot, or nothing when the queue is full or none came free in `wait`.
    std::optional<Slot> Acquire(std::chrono::milliseconds wait);

    std::size_t Running() const;
    std::size_t Waiting() const;

private:
    void Release();

    const std::size_t jobs_, queue_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t running_ = 0, waiting_ = 0;
};

} // namespace quendrel::serve
