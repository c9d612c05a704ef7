// A clock that stands still until the code under test sleeps: sleeping moves
// it on by exactly the time asked, and the sleeps are counted.
#pragma once

#include "host/sys_unix.h"

namespace host_test {

inline double fake_now;
inline int sleeps;

class FakeClock {
public:
    FakeClock()
    {
        fake_now = 1000.0;
        sleeps = 0;
        saved_clock_ = sys_clock;
        saved_sleep_ = sys_sleep_seconds;
        sys_clock = [] { return fake_now; };
        sys_sleep_seconds = [](double seconds) {
            sleeps++;
            fake_now += seconds;
        };
        Sys_ResetClock();
    }
    ~FakeClock()
    {
        sys_clock = saved_clock_;
        sys_sleep_seconds = saved_sleep_;
        Sys_ResetClock();
    }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

private:
    double (*saved_clock_)();
    void (*saved_sleep_)(double);
};

}  // namespace host_test
