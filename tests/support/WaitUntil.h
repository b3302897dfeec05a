#pragma once

// Waiting on a state a test cannot be told of: `holds` is asked again and
// again until it holds. The bound only ends a test that would otherwise hang;
// no loaded machine comes near it, so nothing depends on how fast it is.

#include <chrono>
#include <thread>

namespace quendrel::testing {

template <typename Check>
bool WaitUntil(Check holds, std::chrono::milliseconds bound = std::chrono::seconds(60))
{
    for (const auto end = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < end;) {
        if (holds())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return holds();
}

} // namespace quendrel::testing
