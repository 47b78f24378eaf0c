// Waiting in tests for something another process or thread brings about:
// polls the condition until it holds or the limit has passed. Limits are
// generous on purpose (a loaded 2-core CI machine); no test asserts that
// something happened quickly.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kelmora::netns {

inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                    std::chrono::milliseconds pause = std::chrono::milliseconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(pause);
    }
    return condition();
}

}  // namespace kelmora::netns
