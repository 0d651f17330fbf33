// The segmentation library on a synthetic 300-dpi invoice page with the real
// recognition components: GetBlock alone on the working page the pipeline
// made, and the whole page pipeline from the grey page file (both reading
// passes when the first does not accept the cipher).
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "amount.h"
#include "charrecog.h"
#include "components.h"
#include "cipher_check.h"
#include "invoicegen/invoicegen.h"
#include "pipeline.h"
#include "platform/paths.h"
#include "segapi.h"

namespace {

// Times segmentation alone and the whole page pipeline on one generated grey page. The first call
// of setup() loads the libraries, fills the hooks and writes the page file; later calls return the
// same object. The callbacks get no context argument and find the current page through setup(), so
// each benchmark must point `page` at its own PageState before anything is read. BM_GetBlock runs
// the pipeline once and then repeats SetImage and GetBlock on the working page it left, while
// BM_WholePage repeats the full run.
struct Setup {
    SegInitFn segInit = nullptr;
    SetImageFn setImage = nullptr;
    GetBlockFn getBlock = nullptr;
    std::unique_ptr<Components> comp;
    corvane::RecogFunctions fn;
    corvane::PageState* page = nullptr;
    corvane::PipelineHooks hooks;
    std::string file;
};

// Declared ahead because the callbacks call setup(), while its body takes their addresses.
Setup& setup();

int32_t charRecog(int32_t area, int32_t index, int32_t ink, CharBox* box, uint8_t** rows)
{
    const corvane::PageState& p = *setup().page;
    corvane::RecogPage page{p.width, p.height, p.hasGrey() ? &p.grey : nullptr};
    return corvane::recogniseBox(setup().fn, page, area, index, ink, box, rows);
}

int32_t checkAreaOk()
{
    const int mask = corvane::checkCipherArea(setup().page->blocks);
    if (mask == 0) setup().page->cipherAccepted = true;
    return mask;
}

Setup& setup()
{
    static Setup s = [] {
        Setup x;
        const std::string folder = plat::programFolder();
        void* lib = dlopen((folder + LATCHET_FILE_NAME).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            std::fprintf(stderr, "cannot load %s%s\n", folder.c_str(), LATCHET_FILE_NAME);
            std::exit(1);
        }
        x.segInit = reinterpret_cast<SegInitFn>(dlsym(lib, LATCHET_SEGINIT));
        x.setImage = reinterpret_cast<SetImageFn>(dlsym(lib, LATCHET_SETIMAGE));
        x.getBlock = reinterpret_cast<GetBlockFn>(dlsym(lib, LATCHET_GETBLOCK));
        // Components cannot be copied or moved. Held by pointer, it keeps its address when Setup
        // is returned, so the engine state stored in `fn` stays valid.
        x.comp = std::make_unique<Components>(folder);
        x.fn = {x.comp->setRange, x.comp->recognize, x.comp->state, x.comp->billRecog, x.comp->hRecog};
        x.hooks.setImage = x.setImage;
        x.hooks.getBlock = x.getBlock;
        x.hooks.eraseLine = x.comp->eraseLine;
        x.hooks.charRecog = &charRecog;
        x.hooks.checkAreaOk = &checkAreaOk;
        x.hooks.cleanAmount = &corvane::cleanAmountArea;
        auto dir = std::filesystem::temp_directory_path() / "tarvik-seg-bench";
        std::filesystem::create_directories(dir / "c");
        ::setenv("TARVIK_DRIVES", dir.c_str(), 1);
        // Fixed seed and settings, so every run measures the same page.
        invoicegen::PageOptions o;
        o.seed = 12;
        o.depth = invoicegen::PixelDepth::Grey8;
        o.dpi = 300;
        o.skewDegrees = 0.7;
        o.noise = 0.2;
        x.file = invoicegen::writePage(invoicegen::renderPage(o), (dir / "page").string());
        return x;
    }();
    // Placed after the static is complete, so a callback that enters setup() finds it finished. It
    // runs on every call and registers the same function again.
    s.segInit(&charRecog);
    return s;
}

void BM_GetBlock(benchmark::State& state)
{
    Setup& s = setup();
    corvane::PageState st;
    s.page = &st;
    corvane::PageInput in;
    in.file = s.file;
    FpPageResult r{};
    if (corvane::runPagePipeline(st, in, s.hooks, r) != kFpOk) state.SkipWithError("page refused");
    // The working page as the pipeline left it, read again and again.
    corvane::PageInput again;
    again.file = "c:\\temp2.tif";
    imaging::Image working;
    if (imaging::readImageFile(again.file, working) != 0) state.SkipWithError("no working page");
    std::vector<uint8_t*> rows = corvane::rowPointers(working);
    // charRecog passes these sizes on with the rows, so they are set to match the image being
    // read.
    st.width = working.width;
    st.height = working.height;
    BlockBuffer buffer{};
    for (auto _ : state) {
        s.setImage(working.width, working.height, rows.data(), rows.data());
        // Clears the boxes of the previous pass; this small cost is part of the measured time.
        std::memset(&buffer, 0, sizeof buffer);
        if (s.getBlock(&buffer) != kSegFilled) state.SkipWithError("no form found");
        benchmark::DoNotOptimize(buffer);
    }
}
// Counts CPU time of all threads in the process, and reports the statistics of five repetitions,
// not the single runs.
BENCHMARK(BM_GetBlock)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Repetitions(5)->ReportAggregatesOnly();

void BM_WholePage(benchmark::State& state)
{
    Setup& s = setup();
    corvane::PageState st;
    s.page = &st;
    corvane::PageInput in;
    in.file = s.file;
    for (auto _ : state) {
        // Each pass starts with an empty record, so no field text remains from the one before.
        FpPageResult r{};
        if (corvane::runPagePipeline(st, in, s.hooks, r) != kFpOk) state.SkipWithError("page refused");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_WholePage)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Repetitions(5)->ReportAggregatesOnly();

} // namespace

BENCHMARK_MAIN();
