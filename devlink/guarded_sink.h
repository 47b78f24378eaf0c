// A callback that another thread may replace at any time. Get() hands out a
// copy taken under the lock, so the callback itself runs without the lock held
// (it may replace sinks or take other locks).
#pragma once

#include <mutex>
#include <utility>

namespace kelmora::devlink {

template <typename Fn>
class GuardedSink {
  public:
    void Set(Fn fn) {
        std::lock_guard lock(mutex_);
        fn_ = std::move(fn);
    }
    Fn Get() const {
        std::lock_guard lock(mutex_);
        return fn_;
    }

  private:
    mutable std::mutex mutex_;
    Fn fn_;
};

}  // namespace kelmora::devlink
