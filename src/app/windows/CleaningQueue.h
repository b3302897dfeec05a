#pragma once

// The window's cleaning runs, one after the other on a thread of their own,
// so that the window repaints and takes clicks meanwhile. Everything a run
// shows is handed to the user-interface thread (GuiThread.h).

#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace quendrel {

class CleaningQueue : public QObject {
    Q_OBJECT
public:
    CleaningQueue();
    // Drops the runs not yet started and waits for the one under way, the
    // user-interface thread answering its boxes meanwhile.
    ~CleaningQueue() override;

    // Queues `run` behind those already waiting.
    void Post(std::function<void()> run);

    // Forgets the runs not yet started; the one under way goes on.
    void DropPending();

    // Whether a run is under way or waiting (as last told to this thread).
    bool IsBusy() const { return busy_; }

signals:
    // On the user-interface thread: the first run began, or the last ended.
    void busyChanged(bool busy);

private:
    void Work();
    void TellBusy(bool busy);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> pending_;
    bool running_ = false;
    bool stopping_ = false;
    bool busy_ = false;
    std::thread worker_;
};

} // namespace quendrel
