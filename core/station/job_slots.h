#pragma once

#include <mutex>

namespace parvo::station {

// How many sticks may be under way at once (--jobs): a hub short of power or bandwidth
// takes only so many. Taken without waiting, so that an engine with no slot goes on
// ticking and tries again, and nothing ever blocks on another stick.
class JobSlots {
  public:
    explicit JobSlots(int cap = 0) : cap_(cap) {}

    bool TryAcquire() {
        std::lock_guard lock(mutex_);
        if (cap_ > 0 && used_ >= cap_) {
            return false;
        }
        ++used_;
        return true;
    }
    void Release() {
        std::lock_guard lock(mutex_);
        if (used_ > 0) {
            --used_;
        }
    }
    int used() const {
        std::lock_guard lock(mutex_);
        return used_;
    }

  private:
    mutable std::mutex mutex_;
    const int cap_;  // 0: no cap
    int used_ = 0;
};

}  // namespace parvo::station
