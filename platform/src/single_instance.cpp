/*
 * Decides by an exclusive lock on a file named after the program whether this process is the first
 * one running, and lets later ones ask the first to show itself over a Unix socket. The
 * constructor settles the directory and the lock, on which everything else depends. After that
 * listen() serves requests on a background thread, while askFirstToRaise() is the asking side of
 * the same exchange: the line "raise" answered by the line "ok". Both sides check the other's user
 * before they trust a line. The destructor wakes the thread through a pipe and joins it before the
 * descriptors it polls are closed.
 */
#include "platform/single_instance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace plat {

namespace {

constexpr int kReplyTimeoutMs = 2000;

bool fillAddress(const std::string& path, sockaddr_un& addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The copy below takes the ending NUL too, so a path that exactly fills sun_path is already
    // too long; it is refused, as a shortened path would name another socket.
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Only a process of the same user may ask or answer.
bool peerIsSameUser(int fd)
{
    ucred cred {};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

int connectTo(const std::string& path)
{
    sockaddr_un addr;
    if (!fillAddress(path, addr))
        return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // 2000 ms becomes {2, 0}. The limits are set before connect() because the send limit also
    // bounds a connect that waits on a full backlog.
    timeval tv {kReplyTimeoutMs / 1000, (kReplyTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, std::string_view s)
{
    while (!s.empty()) {
        // MSG_NOSIGNAL turns a peer that has hung up into an error return; otherwise SIGPIPE would
        // by default end the process.
        ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// One line (without "\n"); false on time-out, error or end before the newline.
bool readLine(int fd, std::string& line)
{
    line.clear();
    char c;
    // Reading byte by byte stops exactly at the newline. The longest line accepted has 63
    // characters; at 64 the loop ends and the line is refused.
    while (line.size() < 64) {
        ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        if (c == '\n')
            return true;
        line += c;
    }
    return false;
}

std::string sanitize(std::string name)
{
    // A slash would lead the file names into another directory and a NUL would cut them short at
    // c_str(). "a/b" and "a_b" therefore share one lock.
    for (char& c : name)
        if (c == '/' || c == '\0')
            c = '_';
    return name;
}

} // namespace

SingleInstance::SingleInstance(std::string name) : name_(sanitize(std::move(name)))
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    if (runtime && *runtime && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode))
        dir_ = runtime;
    else
        dir_ = "/tmp";
    while (dir_.size() > 1 && dir_.back() == '/')
        dir_.pop_back();

    std::string lockPath = dir_ + "/" + name_ + ".lock";
    // A symbolic link at this path makes the open fail, and a program started by exec does not
    // inherit the descriptor and so cannot keep the lock held.
    lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) {
        // Without a lock file there is nothing to coordinate with: run.
        first_ = true;
        return;
    }
    int r;
    do
        r = ::flock(lockFd_, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    // EWOULDBLOCK alone means that another holder exists; any other failure to lock lets the
    // program run as first.
    first_ = r == 0;
    if (!first_ && errno != EWOULDBLOCK)
        first_ = true;
}

SingleInstance::~SingleInstance()
{
    if (thread_.joinable()) {
        char c = 'q';
        while (::write(wakeFd_[1], &c, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    for (int& fd : wakeFd_) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(socketPath().c_str());
    }
    // Closed last, so that no successor can become first and bind its own socket while this one's
    // path is still to be unlinked.
    if (lockFd_ >= 0)
        ::close(lockFd_);  // releases the lock
}

std::string SingleInstance::socketPath() const
{
    return dir_ + "/" + name_ + ".sock";
}

void SingleInstance::listen(std::function<void()> onRaise)
{
    if (!first_ || listenFd_ >= 0)
        return;
    std::string path = socketPath();
    sockaddr_un addr;
    if (!fillAddress(path, addr))
        return;

    struct stat st;
    // lstat() judges a symbolic link as itself, so it is left in place. A socket left by a crashed
    // process refuses the connection and is unlinked, since bind() fails on an existing path.
    if (::lstat(path.c_str(), &st) == 0) {
        // Replace the socket only when nobody answers on it.
        int probe = connectTo(path);
        if (probe >= 0) {
            ::close(probe);
            return;
        }
        if (!S_ISSOCK(st.st_mode))
            return;  // not ours to remove
        ::unlink(path.c_str());
    }

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return;
    }
    if (::pipe2(wakeFd_, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(fd);
        ::unlink(path.c_str());
        wakeFd_[0] = wakeFd_[1] = -1;
        return;
    }
    // Set before the thread starts, because its loop reads the member.
    listenFd_ = fd;

    thread_ = std::thread([this, onRaise = std::move(onRaise)] {
        for (;;) {
            pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
            int n = ::poll(fds, 2, -1);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // The wake byte is looked at before the listener, so shutdown wins over a request
            // waiting at the same time.
            if (fds[1].revents)
                return;
            if (!(fds[0].revents & POLLIN))
                continue;
            int conn = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0)
                continue;
            timeval tv {kReplyTimeoutMs / 1000, (kReplyTimeoutMs % 1000) * 1000};
            ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            ::setsockopt(conn, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            std::string request;
            bool raise = peerIsSameUser(conn) && readLine(conn, request) && request == "raise";
            if (raise)
                sendAll(conn, "ok\n");
            ::close(conn);
            // Answer first so that a slow window cannot time the asker out.
            if (raise && onRaise)
                onRaise();
        }
    });
}

// True means that the request was accepted, not that the window is up: "ok" is sent before the
// callback runs.
bool SingleInstance::askFirstToRaise() const
{
    int fd = connectTo(socketPath());
    if (fd < 0)
        return false;
    std::string reply;
    bool ok = peerIsSameUser(fd) && sendAll(fd, "raise\n") && readLine(fd, reply) && reply == "ok";
    ::close(fd);
    return ok;
}

} // namespace plat
