// Manual-reset event: stays signalled until reset.
#pragma once

#include <condition_variable>
#include <mutex>

namespace plat {

class ManualResetEvent {
public:
    explicit ManualResetEvent(bool signalled = false) : signalled_(signalled) {}
    void set();
    void reset();
    bool isSet() const;
    void wait();
    // False on time-out.
    bool waitFor(unsigned milliseconds);

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool signalled_;
};

} // namespace plat
