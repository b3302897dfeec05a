#include "app/windows/CleaningQueue.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace quendrel {

CleaningQueue::CleaningQueue()
    : worker_([this] { Work(); })
{
}

CleaningQueue::~CleaningQueue()
{
    {
        std::lock_guard lock(mutex_);
        pending_.clear();
        stopping_ = true;
    }
    wake_.notify_all();
    // A run under way may be waiting for a box on this thread.
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (!running_)
                break;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    worker_.join();
}

void CleaningQueue::Post(std::function<void()> run)
{
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(run));
    }
    if (!busy_) {
        busy_ = true;
        emit busyChanged(true);
    }
    wake_.notify_one();
}

void CleaningQueue::DropPending()
{
    std::lock_guard lock(mutex_);
    pending_.clear();
}

void CleaningQueue::Work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        if (stopping_)
            return;
        std::function<void()> run = std::move(pending_.front());
        pending_.pop_front();
        running_ = true;
        lock.unlock();
        run();
        lock.lock();
        running_ = false;
        if (pending_.empty() && !stopping_)
            QMetaObject::invokeMethod(this, [this] { TellBusy(false); }, Qt::QueuedConnection);
    }
}

void CleaningQueue::TellBusy(bool busy)
{
    // A run posted since the worker found the queue empty keeps it busy.
    {
        std::lock_guard lock(mutex_);
        if (!busy && (running_ || !pending_.empty()))
            return;
    }
    if (busy_ != busy) {
        busy_ = busy;
        emit busyChanged(busy);
    }
}

} // namespace quendrel
