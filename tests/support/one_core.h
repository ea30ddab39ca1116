// Pins the calling thread to one core of its affinity set for a scope and puts the set back
// afterwards, so threads it starts meanwhile share that core.
#ifndef ZVT_TESTS_ONE_CORE_H
#define ZVT_TESTS_ONE_CORE_H

#include <sched.h>

namespace zvt_test {

// Cores the calling thread may run on (0 when the set cannot be read).
inline int allowed_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

class OneCore {
public:
    OneCore() {
        CPU_ZERO(&saved_);
        if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (!CPU_ISSET(c, &saved_)) continue;
            CPU_SET(c, &one);
            break;
        }
        pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OneCore() {
        if (pinned_) sched_setaffinity(0, sizeof saved_, &saved_);
    }
    OneCore(const OneCore&) = delete;
    OneCore& operator=(const OneCore&) = delete;
    bool pinned() const { return pinned_; }

private:
    cpu_set_t saved_;
    bool pinned_ = false;
};

}  // namespace zvt_test

#endif
