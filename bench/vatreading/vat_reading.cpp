// Reads generated VAT pages with the VAT driver of the build's VAT program
// folder and prints, per area, the share read exactly, the pages with every
// field exact, the pages whose rules all pass, the goods list cells of
// FpOcrMx read exactly, and the driver's CPU time a page.
//
// What counts: every page, in every figure. Areas are compared in the record
// as FpGetNewPage returns it, whatever its result: an area the page lacks
// must come back empty, text read there is an error. A page not read (result
// other than 0) is never all exact and passes no rule. Every goods cell the
// page prints counts (not read when the page or FpOcrMx fails), and so does
// every cell read where the page prints none, as an error.
//
//   vat_reading [--pages N] [--seed S]
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fpapi.h"
#include "invoicegen/invoicegen.h"
#include "platform/dynlib.h"
#include "platform/message.h"
#include "vatapi.h"

namespace fs = std::filesystem;

namespace {

double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

std::string text(const char* f, size_t n) { return std::string(f, strnlen(f, n)); }

std::string cell(const std::vector<uint8_t>& out, int offset, size_t n)
{
    return text(reinterpret_cast<const char*>(out.data()) + offset, n);
}

struct Tally {
    int pages = 0, notRead = 0, noGoods = 0, allExact = 0, rulesPass = 0, goodsCells = 0, goodsExact = 0;
    int wrongCipherPassed = 0;
    int areaExact[10] = {};
};

void printTally(const char* name, const Tally& t)
{
    if (t.pages == 0)
        return;
    std::printf("%s pages: %d (not read: %d; goods list not given: %d); every field exact on %d (%.1f %%); every rule passed "
                "on %d (%.1f %%); goods cells exact %d of %d (%.2f %%); misread ciphers passing the cipher rule: %d\n",
                name, t.pages, t.notRead, t.noGoods, t.allExact, 100.0 * t.allExact / t.pages, t.rulesPass,
                100.0 * t.rulesPass / t.pages, t.goodsExact, t.goodsCells,
                t.goodsCells ? 100.0 * t.goodsExact / t.goodsCells : 0.0, t.wrongCipherPassed);
    static const char* kNames[10] = {"cipher", "code", "date", "number", "buyer id", "amount", "tax", "seller id", "rate", "check code"};
    for (int a = 0; a < 10; ++a)
        std::printf("  area %d %-10s %6.2f %%\n", a, kNames[a], 100.0 * t.areaExact[a] / t.pages);
}

} // namespace

int main(int argc, char** argv)
{
    int pages = 40;
    uint64_t seed = 11;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--pages"))
            pages = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--seed"))
            seed = std::strtoull(argv[i + 1], nullptr, 10);
    }
    const fs::path work = fs::temp_directory_path() / ("vat-reading-" + std::to_string(::getpid()));
    fs::create_directories(work / "drives" / "c");
    fs::create_directories(work / "pages");
    ::setenv("TARVIK_DRIVES", (work / "drives").c_str(), 1);
    ::setenv("TARVIK_REGISTRY", (work / "registry.reg").c_str(), 1);
    plat::setMessageSink([](const plat::Message& m) {
        std::fprintf(stderr, "message: %s\n", m.text.c_str());
        return 1;
    });

    plat::Library lib;
    if (!lib.open(std::string(VAT_READING_DIR) + "/Brindle.dll")) {
        std::fprintf(stderr, "vat_reading: %s\n", lib.error().c_str());
        return 2;
    }
    auto init = lib.get<FpScannerInitializeFn>("FpScannerInitialize");
    auto newPage = lib.get<int32_t (*)(VatPageResult*)>("FpGetNewPage");
    auto check = lib.get<FpCheckAreaOkFn>("FpCheckAreaOk");
    auto ocrMx = lib.get<FpOcrMxFn>("FpOcrMx");
    if (!init || !newPage || !check || !ocrMx || init() != 0) {
        std::fprintf(stderr, "vat_reading: the driver did not initialise\n");
        return 2;
    }

    Tally clean, noisy;
    std::vector<double> cpu;
    std::vector<uint8_t> out(kOcrMxSetBytes);
    for (int i = 0; i < pages; ++i) {
        const invoicegen::VatOptions o = invoicegen::mixedVatOptions(seed, i);
        const invoicegen::VatPage p = invoicegen::renderVatPage(o);
        const std::string file = invoicegen::writeVatPage(p, (work / "pages" / ("vat_" + std::to_string(i))).string());
        VatPageResult r{};
        std::snprintf(r.ImagePath, sizeof r.ImagePath, "%s", file.c_str());
        const double t0 = cpuMs();
        const int rc = newPage(&r);
        cpu.push_back(cpuMs() - t0);
        const bool isClean = o.page.noise == 0 && o.page.blur == 0 && o.page.fade == 0;
        Tally& t = isClean ? clean : noisy;
        ++t.pages;
        const std::pair<const char*, size_t> fields[10] = {
            {r.Mw, sizeof r.Mw}, {r.DM, sizeof r.DM}, {r.RQ, sizeof r.RQ}, {r.HM, sizeof r.HM},
            {r.GFSH, sizeof r.GFSH}, {r.JE, sizeof r.JE}, {r.SE, sizeof r.SE}, {r.XFSH, sizeof r.XFSH},
            {r.SL, sizeof r.SL}, {r.JYM, sizeof r.JYM}};
        t.notRead += rc != 0;
        bool all = rc == 0;
        for (int a = 0; a < 10; ++a) {
            const bool exact = text(fields[a].first, fields[a].second) == p.truth.areas[a];
            t.areaExact[a] += exact;
            all = all && exact;
            if (!exact)
                std::fprintf(stderr, "page %d area %d: read \"%s\", printed \"%s\"\n", i, a,
                             text(fields[a].first, fields[a].second).c_str(), p.truth.areas[a].c_str());
        }
        if (rc == 0 && !r.DM[0] && !r.HM[0] && !r.GFSH[0])
            std::fprintf(stderr, "page %d: no field read (depth %d, %d dpi, font %d, blur %.1f, noise %.1f)\n", i,
                         static_cast<int>(o.page.depth), o.page.dpi, static_cast<int>(o.page.font), o.page.blur,
                         o.page.noise);
        t.allExact += all;
        const int mask = rc == 0 ? check() : -1;
        t.rulesPass += mask == 0;
        t.wrongCipherPassed += rc == 0 && (mask & 1) == 0 && text(r.Mw, sizeof r.Mw) != p.truth.areas[0];
        if (rc != 0)
            std::fprintf(stderr, "page %d: FpGetNewPage %d\n", i, rc);
        // The goods cells of a page not read, or whose list FpOcrMx refuses,
        // count as not read.
        const bool goods = rc == 0 && ocrMx(&r, out.data(), nullptr, 1) == 0;
        t.noGoods += !goods;
        const size_t rows = std::max(p.truth.goods.size(), static_cast<size_t>(kOcrMxRowsPerSet));
        for (size_t row = 0; row < rows; ++row) {
            const int step = static_cast<int>(row) * kOcrMxRowStep;
            std::string want[3];
            if (row < p.truth.goods.size()) {
                const auto& g = p.truth.goods[row];
                want[0] = g.amount, want[1] = std::to_string(g.rate), want[2] = g.tax;
            }
            const int at[3] = {kOcrMxColumn0, kOcrMxColumn1, kOcrMxColumn2};
            const size_t bytes[3] = {kOcrMxColumn1 - kOcrMxColumn0, kOcrMxColumn2 - kOcrMxColumn1,
                                     kOcrMxColumn0 + kOcrMxRowStep - kOcrMxColumn2};
            for (int c = 0; c < 3; ++c) {
                const std::string got = goods && row < kOcrMxRowsPerSet ? cell(out, at[c] + step, bytes[c]) : "";
                if (want[c].empty() && got.empty())
                    continue;  // no cell printed, none read
                ++t.goodsCells;
                t.goodsExact += got == want[c];
                if (goods && got != want[c])
                    std::fprintf(stderr, "page %d goods row %zu column %d: read \"%s\", printed \"%s\"\n", i, row, c,
                                 got.c_str(), want[c].c_str());
            }
        }
    }
    std::sort(cpu.begin(), cpu.end());
    printTally("clean", clean);
    printTally("noisy", noisy);
    std::printf("driver CPU a page: median %.0f ms, 95th percentile %.0f ms (%zu pages)\n", cpu[cpu.size() / 2],
                cpu[std::min(cpu.size() - 1, cpu.size() * 95 / 100)], cpu.size());
    fs::remove_all(work);
    return 0;
}
