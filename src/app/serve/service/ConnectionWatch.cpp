#include "app/serve/service/ConnectionWatch.h"

#include <sys/socket.h>

#include <vector>

namespace quendrel::serve {

ConnectionWatch::ConnectionWatch(std::chrono::milliseconds headTime, std::function<void(const std::string&)> onClosed)
    : headTime_(headTime)
    , onClosed_(std::move(onClosed))
    , watcher_([this] { Watch(); })
{
}

ConnectionWatch::~ConnectionWatch()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    watcher_.join();
}

void ConnectionWatch::Opened(const void* connection, int socket, std::string client)
{
    {
        std::lock_guard lock(mutex_);
        connections_[connection] = {socket, std::move(client), Clock::now() + headTime_};
    }
    changed_.notify_all();
}

void ConnectionWatch::HeadReceived(const void* connection)
{
    std::lock_guard lock(mutex_);
    if (const auto found = connections_.find(connection); found != connections_.end())
        found->second.deadline.reset();
}

void ConnectionWatch::RequestEnded(const void* connection)
{
    {
        std::lock_guard lock(mutex_);
        if (const auto found = connections_.find(connection); found != connections_.end())
            found->second.deadline = Clock::now() + headTime_;
    }
    changed_.notify_all();
}

void ConnectionWatch::Closed(const void* connection)
{
    // The library closes the socket only after this returns, so the watcher,
    // holding the lock, never shuts down a descriptor reused by another file.
    std::lock_guard lock(mutex_);
    connections_.erase(connection);
}

std::size_t ConnectionWatch::Open() const
{
    std::lock_guard lock(mutex_);
    return connections_.size();
}

std::uint64_t ConnectionWatch::ClosedForHead() const
{
    std::lock_guard lock(mutex_);
    return closedForHead_;
}

void ConnectionWatch::Watch()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = now + std::chrono::hours(1);
        std::vector<std::string> closed;
        for (auto& [connection, watched] : connections_) {
            if (!watched.deadline)
                continue;
            if (*watched.deadline <= now) {
                ::shutdown(watched.socket, SHUT_RDWR);
                watched.deadline.reset();
                ++closedForHead_;
                closed.push_back(watched.client);
            } else if (*watched.deadline < next) {
                next = *watched.deadline;
            }
        }
        if (!closed.empty()) {
            lock.unlock();
            for (const std::string& client : closed)
                onClosed_(client);
            lock.lock();
            continue;
        }
        changed_.wait_until(lock, next);
    }
}

} // namespace quendrel::serve
