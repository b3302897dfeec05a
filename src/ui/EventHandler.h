#pragma once

#include <functional>

namespace quendrel {

// The top of every event handler: a failure that reaches it is told to the
// user (ReportError) and the program keeps running.
void RunEventHandler(const std::function<void()>& handler);

} // namespace quendrel
