// filesim: serves the file servlets on loopback until SIGINT or SIGTERM.
//   filesim [--port N] [--prefix /path] [--proxy-port M] [--account TAXPAYER:PASSWORD]...
//           [--result TAXPAYER:FILE]... [--welcome FILE] [--update FILE] [--version TYPE:VERSION]
#include "filesim.h"

#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Binary mode keeps the bytes unchanged. `out` is touched only once the file has opened; an empty
// file counts as read and gives an empty string.
bool readFile(const std::string& path, std::string& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    out = s.str();
    return true;
}

// Splits at the first colon, so the second part may hold colons or be empty: "17:a:b" gives "17"
// and "a:b". A missing or leading colon fails.
bool splitPair(const std::string& arg, std::string& a, std::string& b) {
    size_t c = arg.find(':');
    if (c == std::string::npos || c == 0) return false;
    a = arg.substr(0, c);
    b = arg.substr(c + 1);
    return true;
}

int usage() {
    std::cerr << "usage: filesim [--port N] [--prefix /path] [--proxy-port M] [--account TAXPAYER:PASSWORD]...\n"
                 "               [--result TAXPAYER:FILE]... [--welcome FILE] [--update FILE] [--version TYPE:VERSION]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    filesim::FileSimState state;
    // Port 0 lets the system pick a free one; -1 for the proxy means that none is started.
    int port = 0, proxyPort = -1;
    std::string prefix;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Each option takes a value, so an option standing last is a usage error.
        if (i + 1 >= argc) return usage();
        std::string v = argv[++i];
        // A pair option whose value does not split falls through the chain to usage().
        std::string a, b, data;
        if (arg == "--port") {
            port = std::atoi(v.c_str());
        } else if (arg == "--proxy-port") {
            proxyPort = std::atoi(v.c_str());
        } else if (arg == "--prefix") {
            prefix = v;
        } else if (arg == "--account" && splitPair(v, a, b)) {
            state.AddAccount(a, b);
        } else if (arg == "--result" && splitPair(v, a, b)) {
            if (!readFile(b, data)) {
                std::cerr << "filesim: cannot read " << b << "\n";
                return 1;
            }
            // Only the file name is kept: "out/r.zip" becomes "r.zip". Without a slash, npos + 1
            // wraps to 0 and the whole string is used.
            state.AddResultFile(filesim::ResultKind::Files, a, {b.substr(b.find_last_of('/') + 1), data});
        } else if (arg == "--welcome") {
            if (!readFile(v, data)) {
                std::cerr << "filesim: cannot read " << v << "\n";
                return 1;
            }
            state.SetWelcome(data);
        } else if (arg == "--update") {
            if (!readFile(v, data)) {
                std::cerr << "filesim: cannot read " << v << "\n";
                return 1;
            }
            state.AddDownload("setup.exe", data);
        } else if (arg == "--version" && splitPair(v, a, b)) {
            state.SetLatestVersion(std::atoi(a.c_str()), b);
        } else {
            return usage();
        }
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before the threads start, because they inherit the mask; otherwise a signal could
    // end the process in one of them instead of waiting for sigwait below.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    httplib::Server server;
    filesim::RegisterFileServlets(server, state, prefix);
    // Binding here, before the server thread, lets a failure end the program and gives the real
    // port to print.
    int bound = port > 0 ? (server.bind_to_port("127.0.0.1", port) ? port : -1)
                         : server.bind_to_any_port("127.0.0.1");
    if (bound <= 0) {
        std::cerr << "filesim: cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    httplib::Server proxy;
    filesim::ProxyState proxyState;
    int proxyBound = -1;
    if (proxyPort >= 0) {
        filesim::RegisterLoopbackProxy(proxy, proxyState);
        proxyBound = proxyPort > 0 ? (proxy.bind_to_port("127.0.0.1", proxyPort) ? proxyPort : -1)
                                   : proxy.bind_to_any_port("127.0.0.1");
        if (proxyBound <= 0) {
            std::cerr << "filesim: cannot listen on 127.0.0.1:" << proxyPort << "\n";
            return 1;
        }
    }
    // std::endl flushes, so a program reading the output through a pipe learns the port at once.
    std::cout << "filesim: servlets at http://127.0.0.1:" << bound << prefix << std::endl;
    if (proxyBound > 0) std::cout << "filesim: proxy at 127.0.0.1:" << proxyBound << std::endl;

    std::thread serverThread([&] { server.listen_after_bind(); });
    // Returns at once when no proxy was bound, so the join below works in both cases.
    std::thread proxyThread([&] {
        if (proxyBound > 0) proxy.listen_after_bind();
    });
    int sig = 0;
    sigwait(&signals, &sig);
    state.stopping = true;
    server.stop();
    proxy.stop();
    // The threads use these locals by reference, so they must end before main returns.
    serverThread.join();
    proxyThread.join();
    return 0;
}
