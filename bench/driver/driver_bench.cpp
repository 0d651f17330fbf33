// Reading a 300-dpi G4 TIFF page and a baseline grey JPEG page, and a grey
// A4 page from the SANE test backend to a TIFF file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "imaging/imagefile.h"
#include "platform/dynlib.h"
#include "twscan.h"

namespace fs = std::filesystem;
using imaging::Image;

namespace {

// Times the decoding of two drawn pages and a scan through the functions of twscanYS.dll. For the
// decoders, page() draws the image, a file is written once and its bytes are loaded before the
// loop, so the timed part reads from memory and not from disk. The scan benchmark writes its SANE
// configuration and sets the environment before it loads the library, then runs start, scan and
// end in that order on each pass. All files go to one folder per process, created on the first
// call.
fs::path workDir()
{
    static fs::path d = [] {
        fs::path p = fs::temp_directory_path() / ("corvane-bench-" + std::to_string(::getpid()));
        fs::create_directories(p);
        return p;
    }();
    return d;
}

// A page-like image: white paper, text-sized ink strokes and form rules.
Image page(int bpp)
{
    Image img;
    img.allocate(2480, 3508, bpp);
    // The fixed seed puts the strokes in the same places on every run and at both depths.
    std::mt19937 rng(7);
    auto ink = [&](int x, int y) {
        // At 1 bit a set bit is ink and the leftmost pixel is the highest bit: x = 10 sets 0x20 in
        // byte 1.
        if (bpp == 1)
            img.row(y)[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        else
            img.row(y)[x] = 20;
    };
    if (bpp == 8)
        std::fill(img.pixels.begin(), img.pixels.end(), 235);
    for (int y = 300; y < 3200; y += 120)
        for (int x = 200; x < 2280; ++x)
            for (int k = 0; k < 3; ++k)
                ink(x, y + k);
    for (int n = 0; n < 2500; ++n) {
        // x0 is at most 2199 and y0 at most 3119, so a stroke ends by x = 2202 and y = 3148,
        // inside the page; ink() checks no bounds.
        int x0 = 200 + static_cast<int>(rng() % 2000), y0 = 320 + static_cast<int>(rng() % 2800);
        for (int y = y0; y < y0 + 30; ++y)
            for (int x = x0; x < x0 + 4; ++x)
                ink(x, y);
    }
    return img;
}

std::vector<uint8_t> fileBytes(const fs::path& f)
{
    std::ifstream in(f, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_ReadG4Tiff(benchmark::State& state)
{
    fs::path f = workDir() / "g4.tif";
    imaging::writeImageFile(f.string(), page(1), imaging::kCompG4);
    auto bytes = fileBytes(f);
    for (auto _ : state) {
        // A new Image each pass, so its allocation is part of the time.
        Image img;
        if (imaging::readImageMemory(imaging::FileKind::Tif, bytes.data(), bytes.size(), img) != 0)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(img.pixels.data());
    }
}
BENCHMARK(BM_ReadG4Tiff)->Unit(benchmark::kMillisecond);

void BM_ReadGreyJpeg(benchmark::State& state)
{
    fs::path f = workDir() / "grey.jpg";
    imaging::writeImageFile(f.string(), page(8));
    auto bytes = fileBytes(f);
    for (auto _ : state) {
        Image img;
        if (imaging::readImageMemory(imaging::FileKind::Jpg, bytes.data(), bytes.size(), img) != 0)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(img.pixels.data());
    }
}
BENCHMARK(BM_ReadGreyJpeg)->Unit(benchmark::kMillisecond);

void BM_SaneGreyA4ToFile(benchmark::State& state)
{
    fs::path sane = workDir() / "sane";
    fs::create_directories(sane);
    // Only the test backend is listed, so SANE's dll backend does not go looking for real
    // scanners.
    std::ofstream(sane / "dll.conf") << "test\n";
    std::ofstream(sane / "test.conf")
        << "resolution 300.0\ngeometry_min 0.0\ngeometry_max 432.0\ngeometry_quant 1.0\nbr_x 210.0\nbr_y 297.0\n";
    ::setenv("SANE_CONFIG_DIR", sane.c_str(), 1);
    ::setenv("TARVIK_REGISTRY", (workDir() / "registry.reg").c_str(), 1);
    // Loaded on the first call, after the variables above are set, and kept for later calls.
    static plat::Library lib(std::string(TARVIK_BENCH_BIN) + "/twscanYS.dll");
    auto start = lib.get<TwainScanStartFn>("TwainScanStart");
    auto scan = lib.get<TwainScanImageFn>("TwainScanImage");
    auto end = lib.get<TwainScanEndFn>("TwainScanEnd");
    if (!start || !scan || !end) {
        state.SkipWithError("twscanYS.dll not found");
        return;
    }
    std::string target = (workDir() / "scan.tif").string();
    for (auto _ : state) {
        start(nullptr, 0, 1, 300, 0, 0, 0, 0, 826, 1169, 0, 0);
        if (!scan(target.c_str()))
            state.SkipWithError("scan failed");
        // Ending inside the loop gives each pass a session of its own, opening and closing
        // included in the time.
        end();
    }
}
BENCHMARK(BM_SaneGreyA4ToFile)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
