#pragma once

// The open connections, for two limits the idle timeout cannot give: how
// many one client may hold at once, and the deadline for the head of each
// request (every byte resets the idle timeout): from the connection's accept
// for its first request, from the end of the previous one on a kept-alive
// connection. A watcher thread shuts down the socket of a connection past its
// deadline; the HTTP library then closes it as a connection the client ended.
// The socket is only touched while its connection is known to be open.
//
// The library's own per-address limit is not used: it forgets a connection
// only when its thread is reaped, well after the connection ended, so that a
// client making many short requests is turned away below its limit.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

namespace quendrel::serve {

class ConnectionWatch {
public:
    // `onClosed` is told the client of each connection closed for its head
    // (from the watcher thread).
    // `perClient`: connections one client may hold at once (0: no limit).
    ConnectionWatch(std::chrono::milliseconds headTime, unsigned perClient,
                    std::function<void(const std::string& client)> onClosed);
    ~ConnectionWatch();
    ConnectionWatch(const ConnectionWatch&) = delete;
    ConnectionWatch& operator=(const ConnectionWatch&) = delete;

    // Whether a new connection of `client` stays within its limit.
    bool Admits(const std::string& client) const;
    // `connection` names one connection from its Opened to its Closed.
    void Opened(const void* connection, int socket, std::string client);
    void HeadReceived(const void* connection);
    void RequestEnded(const void* connection);
    void Closed(const void* connection);

    std::size_t Open() const;
    std::uint64_t ClosedForHead() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Watched {
        int socket = -1;
        std::string client;
        std::optional<Clock::time_point> deadline;
    };
    void Watch();
    // Wakes the watcher when `deadline` comes before the one it waits for.
    void WakeFor(Clock::time_point deadline, std::unique_lock<std::mutex>& lock);

    const std::chrono::milliseconds headTime_;
    const unsigned perClient_;
    const std::function<void(const std::string&)> onClosed_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::unordered_map<const void*, Watched> connections_;
    std::unordered_map<std::string, unsigned> ofClient_;
    std::uint64_t closedForHead_ = 0;
    Clock::time_point watcherWakes_ = Clock::time_point::max();
    std::thread watcher_;
};

} // namespace quendrel::serve
