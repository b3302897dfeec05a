#pragma once

// The deadline for the head of each request, which the idle timeout cannot
// give (every byte resets it): from the connection's accept for its first
// request, from the end of the previous one on a kept-alive connection. A
// watcher thread shuts down the socket of a connection past its deadline; the
// HTTP library then closes it as a connection the client ended. The socket is
// only touched while its connection is known to be open.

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
    ConnectionWatch(std::chrono::milliseconds headTime, std::function<void(const std::string& client)> onClosed);
    ~ConnectionWatch();
    ConnectionWatch(const ConnectionWatch&) = delete;
    ConnectionWatch& operator=(const ConnectionWatch&) = delete;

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

    const std::chrono::milliseconds headTime_;
    const std::function<void(const std::string&)> onClosed_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::unordered_map<const void*, Watched> connections_;
    std::uint64_t closedForHead_ = 0;
    std::thread watcher_;
};

} // namespace quendrel::serve
