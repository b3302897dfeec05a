#include "app/serve/service/ConnectionWatch.h"

#include <sys/socket.h>

#include <vector>

namespace quendrel::serve {

ConnectionWatch::ConnectionWatch(std::chrono::milliseconds headTime, unsigned perClient,
                                 std::function<void(const std::string&)> onClosed)
    : headTime_(headTime)
    , perClient_(perClient)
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

void ConnectionWatch::WakeFor(Clock::time_point deadline, std::unique_lock<std::mutex>& lock)
{
    // Deadlines are set at now + the head time, so a new one comes after any
    // the watcher already waits for: it is woken only when it waits for none.
    if (deadline >= watcherWakes_)
        return;
    watcherWakes_ = deadline;
    lock.unlock();
    changed_.notify_all();
}

bool ConnectionWatch::Admits(const std::string& client) const
{
    if (perClient_ == 0)
        return true;
    std::lock_guard lock(mutex_);
    const auto found = ofClient_.find(client);
    return found == ofClient_.end() || found->second < perClient_;
}

void ConnectionWatch::Opened(const void* connection, int socket, std::string client)
{
    std::unique_lock lock(mutex_);
    const Clock::time_point deadline = Clock::now() + headTime_;
    ++ofClient_[client];
    connections_[connection] = {socket, std::move(client), deadline};
    WakeFor(deadline, lock);
}

void ConnectionWatch::HeadReceived(const void* connection)
{
    std::lock_guard lock(mutex_);
    if (const auto found = connections_.find(connection); found != connections_.end())
        found->second.deadline.reset();
}

void ConnectionWatch::RequestEnded(const void* connection)
{
    std::unique_lock lock(mutex_);
    const auto found = connections_.find(connection);
    if (found == connections_.end())
        return;
    found->second.deadline = Clock::now() + headTime_;
    WakeFor(*found->second.deadline, lock);
}

void ConnectionWatch::Closed(const void* connection)
{
    // The library closes the socket only after this returns, so the watcher,
    // holding the lock, never shuts down a descriptor reused by another file.
    std::lock_guard lock(mutex_);
    const auto found = connections_.find(connection);
    if (found == connections_.end())
        return;
    if (const auto client = ofClient_.find(found->second.client); client != ofClient_.end() && --client->second == 0)
        ofClient_.erase(client);
    connections_.erase(found);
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
        Clock::time_point next = Clock::time_point::max();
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
        watcherWakes_ = next;
        if (next == Clock::time_point::max())
            changed_.wait(lock);
        else
            changed_.wait_until(lock, next);
    }
}

} // namespace quendrel::serve
