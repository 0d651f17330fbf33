// A named single-instance lock (flock on a file under $XDG_RUNTIME_DIR or
// /tmp). The first instance listens on a local socket named after the lock;
// a later start asks it to raise its window and ends.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace plat {

class SingleInstance {
public:
    explicit SingleInstance(std::string name);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when this process holds the lock (it is the first instance).
    bool isFirst() const { return first_; }

    // First instance: calls onRaise (on a background thread) whenever a later
    // start asks. Stale sockets left by a crash are replaced.
    void listen(std::function<void()> onRaise);

    // Later instance: asks the first one to raise its window. False when no
    // first instance answers.
    bool askFirstToRaise() const;

    std::string socketPath() const;

private:
    std::string name_;
    std::string dir_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    bool first_ = false;
    std::thread thread_;
};

} // namespace plat
