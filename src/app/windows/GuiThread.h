#pragma once

// Hand-over to the user-interface thread: message boxes and dialogs are
// widgets and live there, while a cleaning run works on a thread of its own.

#include <functional>

namespace quendrel {

// Runs `work` on the user-interface thread and returns when it has finished;
// on that thread itself, runs it at once. An exception `work` throws is
// rethrown here.
void RunOnGuiThread(const std::function<void()>& work);

} // namespace quendrel
