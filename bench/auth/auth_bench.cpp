// EncodeAuthRequest and a full request/answer round trip to the simulator on loopback.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "authview.h"
#include "encode.h"
#include "platform/message.h"
#include "request.h"
#include "serverkey.h"
#include "simulator.h"

namespace {

// Times the building of one authentication request, and a whole submission answered by a simulator
// on loopback. Both benchmarks share one Env, built on first use: it points the registry and
// drives variables into a folder named after the process id before it writes the key's n and e for
// the client. The round trip hands that same key to its simulator, so both sides work from one
// pair.
struct Env {
    std::filesystem::path dir;
    authsim::ServiceKey key;
    std::string query;
    Env() {
        dir = std::filesystem::temp_directory_path() / ("tarvik-auth-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "prog");
        ::setenv("TARVIK_REGISTRY", (dir / "registry.reg").c_str(), 1);
        ::setenv("TARVIK_DRIVES", (dir / "drives").c_str(), 1);
        key = authsim::GenerateServiceKey(256);
        std::string err;
        if (!tarvik::WriteServerKey(key.n, key.e, &err)) std::abort();
        // Every message is answered with kIdOk at once, so no dialog can hold up a timed run.
        plat::setMessageSink([](const plat::Message&) { return static_cast<int>(plat::kIdOk); });
        query = "nsrsbh=440301123456789&czydm=ysrz01&passwd=pw123&action=ysrz&yfxj=1200.00&zgsw=14401000000"
                "&cyr=320102555555555&kprq=2007-3-5&jqbh=889912345678&fphm=00123456&fpdm=144001234567"
                "&fhr=110108987654321&shr=440301123456789&kpdw=&skm=" +
                std::string(144, 'a') + "&kjse=36.00&dkdw=&fplx=01";
    }
    ~Env() {
        // The error_code overload does not throw; an exception leaving a destructor would end the
        // program.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string folder() const { return (dir / "prog").string() + "/"; }
};

Env& env() {
    static Env e;
    return e;
}

class View : public tarvik::AuthView {
public:
    tarvik::ReplicaFields fields;
    tarvik::ReplicaFields replica() override { return fields; }
    void showStamps(bool, bool) override {}
    void addListEntry(const std::string&) override {}
};

void BM_EncodeAuthRequest(benchmark::State& state) {
    Env& e = env();
    for (auto _ : state) benchmark::DoNotOptimize(tarvik::EncodeAuthRequest(e.query, e.folder()));
}
BENCHMARK(BM_EncodeAuthRequest)->Unit(benchmark::kMicrosecond);

void BM_RoundTrip(benchmark::State& state) {
    Env& e = env();
    authsim::Simulator sim(e.key);
    if (sim.start() < 0) {
        state.SkipWithError("simulator did not start");
        return;
    }
    tarvik::ClientSettings s;
    s.programFolder = e.folder();
    s.ysSubServer = sim.baseUrl();
    s.nsrsbh = "440301123456789";
    s.serviceAccount = "ysrz01";
    s.servicePassword = "pw123";
    View view;
    view.fields[tarvik::Field::DMEdt] = "144001234567";
    view.fields[tarvik::Field::HMEdt] = "00123456";
    view.fields[tarvik::Field::MwEdt1] = std::string(36, 'a');
    // One state serves the whole loop, so each submission starts from what the one before left in
    // it.
    tarvik::ExchangeState exchange;
    for (auto _ : state) {
        int code = tarvik::SubmitAuthentication(s, exchange, view);
        // SkipWithError does not leave a range-based loop by itself, hence the break; sim.stop()
        // below still runs.
        if (code != 0) {
            state.SkipWithError("exchange did not pass");
            break;
        }
    }
    sim.stop();
}
BENCHMARK(BM_RoundTrip)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
