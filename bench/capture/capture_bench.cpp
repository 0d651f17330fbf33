// tarvik-capture end to end on a folder of generated 300-dpi pages, batch
// mode, the program pinned to one core: every iteration is one run of the
// program on a fresh database. Reported per run: pages per minute (wall
// time), CPU time per page from the page file to the stored row, and the
// program's peak resident memory, and the pictures the last run stored (one
// a page). The goal is 600 pages a minute.
//
// TARVIK_CAPTURE_BENCH_PAGES sets the number of pages (default 60).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "install_lib.h"
#include "invoicegen/invoicegen.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kNsrsbh = "110101999999999";

struct Installation {
    fs::path root, prog, pages, db;
    int pageCount = 0;
};

// Program folder with the driver in its slot, drives, registry and the pages.
const Installation& installation() {
    static const Installation inst = [] {
        Installation i;
        i.root = fs::temp_directory_path() / "tarvik-capture-bench";
        fs::remove_all(i.root);
        i.prog = i.root / "prog";
        i.pages = i.root / "pages";
        fs::create_directories(i.prog);
        fs::create_directories(i.pages);
        fs::create_directories(i.root / "drives" / "c" / "data");
        ::setenv("TARVIK_DRIVES", (i.root / "drives").c_str(), 1);
        ::setenv("TARVIK_REGISTRY", (i.root / "registry.reg").c_str(), 1);
        ::unsetenv("TWSCAN_SOURCE");
        for (const auto& e : fs::directory_iterator(TARVIK_BENCH_BIN)) {
            const std::string name = e.path().filename().string();
            const bool wanted = name.ends_with(".dll") || name.ends_with(".so") || name.ends_with(".dat") ||
                                name.ends_with(".lib") || name == "YSFPType.pnt";
            if (wanted && name != "Brindle.dll" && name != "Corvane.dll") fs::create_symlink(e.path(), i.prog / name);
        }
        fs::copy_file(fs::path(TARVIK_BENCH_BIN) / "Corvane.dll", i.prog / "Brindle.dll");
        fs::copy_file(fs::path(TARVIK_BENCH_BIN) / "tarvik-capture", i.prog / "tarvik-capture");
        std::ofstream(i.prog / "simpleYS.cfg") << "[Scan]\r\nDorrel=0\r\n[Twain]\r\nShowSetup=0\r\n";
        tarvik::install::RegistryValues v;
        v.path = "c:\\data";
        tarvik::install::WriteRegistryValues((i.root / "registry.reg").string(), v);
        i.db = i.root / "drives" / "c" / "data" / "RzNsr9x.mdb";

        const char* count = std::getenv("TARVIK_CAPTURE_BENCH_PAGES");
        i.pageCount = count ? std::max(1, std::atoi(count)) : 60;
        for (int n = 0; n < i.pageCount; ++n) {
            invoicegen::PageOptions o = invoicegen::mixedOptions(500, n);
            o.dpi = 300;
            o.consignee = kNsrsbh;
            o.blank.clear();
            char base[32];
            std::snprintf(base, sizeof base, "page_%04d", n + 1);
            invoicegen::writePage(invoicegen::renderPage(o), (i.pages / base).string());
        }
        return i;
    }();
    return inst;
}

void freshDatabase(const Installation& i) {
    tarvik::install::CreateDatabase(i.db.string(), true);
    tarvik::install::EnterpriseRow e;
    e.nsrsbh = kNsrsbh;
    tarvik::install::InsertEnterprise(i.db.string(), e);
    tarvik::install::NetworkRow n;
    n.intime = 0;  // batch: from the file to the stored row, no exchange
    tarvik::install::InsertNetwork(i.db.string(), n);
    fs::remove_all(i.root / "drives" / "c" / "KOVA");
}

void BM_CaptureFolder(benchmark::State& state) {
    const Installation& inst = installation();
    double cpuSeconds = 0, wallSeconds = 0;
    long peakKb = 0;
    int runs = 0, failed = 0, pictures = 0;
    for (auto _ : state) {
        freshDatabase(inst);
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(0, &one);
            ::sched_setaffinity(0, sizeof one, &one);
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            const std::string exe = (inst.prog / "tarvik-capture").string();
            const std::string folder = inst.pages.string();
            ::execl(exe.c_str(), exe.c_str(), "-q", folder.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        rusage ru{};
        ::wait4(pid, &status, 0, &ru);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(wall);
        if (!WIFEXITED(status) || WEXITSTATUS(status) == 127 || WEXITSTATUS(status) == 2) ++failed;
        wallSeconds += wall;
        cpuSeconds += static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                      static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
        peakKb = std::max(peakKb, ru.ru_maxrss);
        ++runs;
        // Every page keeps its picture, whatever its file kind.
        const fs::path stored = inst.root / "drives" / "c" / "KOVA" / "FPIMG";
        pictures = 0;
        if (fs::is_directory(stored))
            for ([[maybe_unused]] const auto& e : fs::directory_iterator(stored)) ++pictures;
    }
    const double pages = static_cast<double>(inst.pageCount) * runs;
    state.counters["pages"] = inst.pageCount;
    state.counters["pages_per_min"] = wallSeconds > 0 ? pages * 60.0 / wallSeconds : 0;
    state.counters["cpu_ms_per_page"] = pages > 0 ? cpuSeconds * 1000.0 / pages : 0;
    state.counters["peak_rss_MB"] = static_cast<double>(peakKb) / 1024.0;
    state.counters["failed_runs"] = failed;
    state.counters["pictures"] = pictures;
}
BENCHMARK(BM_CaptureFolder)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
