/*
 * Lets threads block on a mutex-guarded flag that stays raised, letting waits through, until
 * reset() lowers it.
 */
#include "platform/event.h"

#include <chrono>

namespace plat {

void ManualResetEvent::set()
{
    {
        std::lock_guard lock(m_);
        signalled_ = true;
    }
    cv_.notify_all();
}

void ManualResetEvent::reset()
{
    std::lock_guard lock(m_);
    signalled_ = false;
}

bool ManualResetEvent::isSet() const
{
    std::lock_guard lock(m_);
    return signalled_;
}

void ManualResetEvent::wait()
{
    std::unique_lock lock(m_);
    // The predicate is checked again on waking, so a reset() that runs first keeps this thread
    // waiting.
    cv_.wait(lock, [this] { return signalled_; });
}

bool ManualResetEvent::waitFor(unsigned milliseconds)
{
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return signalled_; });
}

} // namespace plat
