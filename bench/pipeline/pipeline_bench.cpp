// The page pipeline from the page file to the copied record, with a
// segmentation that finds nothing and no recogniser: what remains is reading
// the page, the working files, binarisation and, in the second-pass case,
// re-binarising and deskewing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "invoicegen/invoicegen.h"
#include "pipeline.h"

namespace {

int32_t setImage(int32_t, int32_t, uint8_t**, uint8_t**) { return 1; }
int32_t getBlockEmpty(BlockBuffer*) { return kSegFilled; }
// Box i starts at x 1452 + 30i and is 24 wide, leaving 6-pixel gaps: i = 35 spans 2502 to 2526.
// Every box carries the same '1'.
int32_t getBlockCipherRow(BlockBuffer* b)
{
    // One failing cipher row, so that the second pass re-binarises it.
    for (int i = 0; i < 36; ++i)
        b->box[0][i] = CharBox{1452 + i * 30, 150, 1476 + i * 30, 185, {'1', 0, 0, 0}, 11};
    return kSegFilled;
}
int32_t accept() { return 0; }
int32_t reject() { return 1; }
// Reports no rules but a slope of 0.02, which gives the two-pass case a skew to correct.
int eraseSkewed(uint8_t**, int*, int*, int32_t* rules, float* slope)
{
    *rules = 0;
    *slope = 0.02f;
    return 1;
}

const std::string& pageFile()
{
    // A function-local static is built once, so both benchmarks read the same page, and
    // TARVIK_DRIVES is set before the first pipeline call.
    static const std::string file = [] {
        auto dir = std::filesystem::temp_directory_path() / "tarvik-pipeline-bench";
        std::filesystem::create_directories(dir / "c");
        ::setenv("TARVIK_DRIVES", dir.c_str(), 1);
        invoicegen::PageOptions o;
        o.seed = 3;
        o.depth = invoicegen::PixelDepth::Grey8;
        o.dpi = 300;
        o.noise = 0.3;
        auto rendered = invoicegen::renderPage(o);
        imaging::Image img;
        img.allocate(rendered.image.width, rendered.image.height, 8);
        // Copied row by row because each image has its own row addressing; a source row must hold
        // at least img.stride bytes.
        for (int y = 0; y < img.height; ++y)
            std::memcpy(img.row(y), rendered.image.row(y), static_cast<size_t>(img.stride));
        std::string path = (dir / "page.tif").string();
        imaging::writeImageFile(path, img);
        return path;
    }();
    return file;
}

void run(benchmark::State& state, const corvane::PipelineHooks& hooks)
{
    // State and input outlive the iterations and only the result starts afresh. Fetching the file
    // here keeps rendering out of the timed loop.
    corvane::PageState st;
    corvane::PageInput in;
    in.file = pageFile();
    for (auto _ : state) {
        FpPageResult r{};
        if (corvane::runPagePipeline(st, in, hooks, r) != kFpOk)
            state.SkipWithError("page refused");
    }
}

void BM_PipelineOnePass(benchmark::State& state)
{
    corvane::PipelineHooks h;
    h.setImage = &setImage;
    h.getBlock = &getBlockEmpty;
    h.checkAreaOk = &accept;
    run(state, h);
}
// Process CPU time also counts work done on other threads; only the aggregates of the five
// repetitions are printed.
BENCHMARK(BM_PipelineOnePass)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Repetitions(5)->ReportAggregatesOnly();

void BM_PipelineTwoPassesDeskewed(benchmark::State& state)
{
    // Differs from the one-pass case in the filled cipher row, the rejecting area check and the
    // eraseLine hook, which is left unset there.
    corvane::PipelineHooks h;
    h.setImage = &setImage;
    h.getBlock = &getBlockCipherRow;
    h.checkAreaOk = &reject;
    h.eraseLine = &eraseSkewed;
    run(state, h);
}
BENCHMARK(BM_PipelineTwoPassesDeskewed)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Repetitions(5)->ReportAggregatesOnly();

} // namespace

BENCHMARK_MAIN();
