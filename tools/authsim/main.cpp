// authsim: the authentication service simulator.
//   authsim --genkey KEYFILE [--install]   new 256-bit service key pair; the
//       private key file is written with mode 0600; --install stores the public
//       half for the client (registry value "ServerKey").
//   authsim --gencert CERT KEY [NAME]      self-signed signing certificate (EC P-256).
//   authsim --key KEYFILE [--port N] [--base /rz] [--behaviour B] [--sign-cert PEM] [--record FILE]
//       serves POST <base>/TelmYsfpControlServlet on 127.0.0.1 until interrupted.
//       B: pass 520 530 fail[:code] echo-code echo-number not-number two-lines
//          no-break delay[:ms] 500 close huge
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "serverkey.h"
#include "simulator.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

int usage() {
    std::fprintf(stderr,
                 "usage: authsim --genkey KEYFILE [--install]\n"
                 "       authsim --gencert CERT KEY [NAME]\n"
                 "       authsim --key KEYFILE [--port N] [--base /rz] [--behaviour B] [--sign-cert PEM] "
                 "[--record FILE]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string cmd = argv[1];
    std::string error;
    if (cmd == "--genkey") {
        if (argc < 3) return usage();
        authsim::ServiceKey k = authsim::GenerateServiceKey(256);
        if (!authsim::SaveServiceKey(k, argv[2], &error)) {
            std::fprintf(stderr, "authsim: %s\n", error.c_str());
            return 1;
        }
        if (argc > 3 && std::strcmp(argv[3], "--install") == 0) {
            if (!tarvik::WriteServerKey(k.n, k.e, &error)) {
                std::fprintf(stderr, "authsim: %s\n", error.c_str());
                return 1;
            }
        }
        std::printf("N=%s\nE=%s\n", authsim::ToHex(k.n).c_str(), authsim::ToHex(k.e).c_str());
        return 0;
    }
    if (cmd == "--gencert") {
        if (argc < 4) return usage();
        if (!authsim::GenerateSigningCert(argv[2], argv[3], argc > 4 ? argv[4] : "Tarvik signing", &error)) {
            std::fprintf(stderr, "authsim: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (cmd != "--key" || argc < 3) return usage();
    authsim::ServiceKey key;
    if (!authsim::LoadServiceKey(argv[2], key, &error)) {
        std::fprintf(stderr, "authsim: %s\n", error.c_str());
        return 1;
    }
    int port = 0;
    std::string base = "/rz", signCert, record;
    authsim::Plan plan;
    for (int i = 3; i + 1 < argc; i += 2) {
        std::string opt = argv[i], val = argv[i + 1];
        if (opt == "--port") port = std::atoi(val.c_str());
        else if (opt == "--base") base = val;
        else if (opt == "--sign-cert") signCert = val;
        else if (opt == "--record") record = val;
        else if (opt == "--behaviour") {
            if (!authsim::ParseBehaviour(val, plan)) return usage();
        } else return usage();
    }
    authsim::Simulator sim(key, base);
    sim.setDefault(plan);
    if (!signCert.empty()) sim.setSignCert(signCert);
    if (!record.empty()) sim.setRecordFile(record);
    if (sim.start(port) < 0) {
        std::fprintf(stderr, "authsim: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("%s\n", sim.baseUrl().c_str());
    std::fflush(stdout);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (!g_stop) pause();
    sim.stop();
    return 0;
}
