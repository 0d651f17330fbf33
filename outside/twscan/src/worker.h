// The wrapper's worker thread: every SANE call runs on it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace twscan {

// Every SANE call runs on this one thread: concurrent use of two handles
// hangs some backends.
class Worker {
public:
    ~Worker()
    {
        if (thread_.joinable()) {
            post([this] { quit_ = true; });
            thread_.join();
        }
    }
    template <typename F> auto call(F&& f) -> decltype(f())
    {
        using R = decltype(f());
        std::packaged_task<R()> task(std::forward<F>(f));
        auto fut = task.get_future();
        post([&task] { task(); });
        return fut.get();
    }
    std::function<void()> atExit;

private:
    void post(std::function<void()> job)
    {
        std::lock_guard lock(m_);
        if (!thread_.joinable())
            thread_ = std::thread([this] { loop(); });
        jobs_.push_back(std::move(job));
        cv_.notify_one();
    }
    void loop()
    {
        while (!quit_) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
        if (atExit)
            atExit();
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::thread thread_;
    bool quit_ = false;
};

} // namespace twscan
