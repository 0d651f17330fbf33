// Page preprocessing on synthetic invoice pages (2800 x 2200 at 300 dpi; the
// 150- and 200-dpi pages for enlarging), beside Leptonica's Otsu and Sauvola
// binarisation of the same grey page.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>

#include <cstring>

#include "invoicegen/invoicegen.h"
#include "preprocess.h"

using imaging::Image;

namespace {

// Times the page preparation steps one by one, then two chains of them, then two Leptonica
// binarisers for comparison. The pages come from invoicePage with one seed and the same flaws, so
// the steps see the same invoice at different depths and resolutions; this function copies the
// generator's image into the type the steps take. The shared grey and colour pages are rendered
// once, on first use, and handed out as const, so a step that changes its page needs a copy of its
// own. Rendering happens before the timed loops.
Image fromGenerated(const invoicegen::Image& src)
{
    Image img;
    img.allocate(src.width, src.height, static_cast<int>(src.depth));
    img.xres = img.yres = src.dpi;
    // Copied row by row through row(), so the two images may pad their rows differently; each
    // source row must hold at least img.stride bytes.
    for (int y = 0; y < src.height; ++y)
        std::memcpy(img.row(y), src.row(y), static_cast<size_t>(img.stride));
    return img;
}

Image invoicePage(invoicegen::PixelDepth depth, int dpi)
{
    invoicegen::PageOptions o;
    o.seed = 11;
    o.depth = depth;
    o.dpi = dpi;
    o.noise = 0.3;
    o.blur = 0.6;
    o.tint = true;
    o.skewDegrees = 0.4;
    return fromGenerated(invoicegen::renderPage(o).image);
}

const Image& greyPage()
{
    static const Image page = invoicePage(invoicegen::PixelDepth::Grey8, 300);
    return page;
}

const Image& colourPage()
{
    static const Image page = invoicePage(invoicegen::PixelDepth::Colour24, 300);
    return page;
}

void BM_ColourToGrey(benchmark::State& state)
{
    const Image& page = colourPage();
    for (auto _ : state)
        benchmark::DoNotOptimize(corvane::colourToGrey(page));
}
BENCHMARK(BM_ColourToGrey)->Unit(benchmark::kMillisecond);

void BM_Binarise(benchmark::State& state)
{
    const Image& page = greyPage();
    // DenseRange below runs this for each method from 0 to 6.
    const int method = static_cast<int>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(corvane::binarise(page, method));
    // Share of ink on the page, to see that each method gives a usable page.
    const Image b = corvane::binarise(page, method);
    int64_t ink = 0;
    // Each byte holds eight pixels, so its set bits are counted. On a page of 2800 x 2200, 616,000
    // set bits give 10 %.
    for (uint8_t v : b.pixels)
        ink += __builtin_popcount(v);
    state.counters["ink%"] = 100.0 * static_cast<double>(ink) / (static_cast<double>(page.width) * page.height);
}
BENCHMARK(BM_Binarise)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

void BM_EnlargeBy2(benchmark::State& state)
{
    static const Image page = invoicePage(invoicegen::PixelDepth::Grey8, 150);
    for (auto _ : state)
        benchmark::DoNotOptimize(corvane::enlargeBy2(page));
    state.counters["width"] = corvane::enlargeBy2(page).width;
}
BENCHMARK(BM_EnlargeBy2)->Unit(benchmark::kMillisecond);

void BM_EnlargeBy3Half(benchmark::State& state)
{
    static const Image page = invoicePage(invoicegen::PixelDepth::Grey8, 200);
    for (auto _ : state)
        benchmark::DoNotOptimize(corvane::enlargeBy3Half(page));
    // 200 dpi times three halves is 300 dpi, so the width reported should match that of the
    // 300-dpi pages.
    state.counters["width"] = corvane::enlargeBy3Half(page).width;
}
BENCHMARK(BM_EnlargeBy3Half)->Unit(benchmark::kMillisecond);

void BM_Polarity(benchmark::State& state)
{
    // One image serves all passes: whatever the call changes in it is still there for the next.
    Image binary = corvane::binarise(greyPage(), 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(corvane::fixPolarity(binary));
}
BENCHMARK(BM_Polarity)->Unit(benchmark::kMicrosecond);

// The cipher area of layout 1 widened as the second pass widens it, and the whole page.
void BM_RebinariseRect(benchmark::State& state)
{
    const Image& page = greyPage();
    Image binary = corvane::binarise(page, 0);
    const bool whole = state.range(0) != 0;
    // The right and bottom edges are exclusive, as the whole-page values show. The small area is
    // 1098 x 250 pixels, about 4.5 % of a page of 2800 x 2200.
    const int l = whole ? 0 : 1447, t = whole ? 0 : 430, r = whole ? page.width : 2545,
              b = whole ? page.height : 680;
    for (auto _ : state)
        corvane::rebinariseRect(page, binary, l, t, r, b);
}
BENCHMARK(BM_RebinariseRect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Deskew(benchmark::State& state)
{
    const Image source = state.range(0) == 8 ? greyPage() : corvane::binarise(greyPage(), 0);
    Image page;
    for (auto _ : state) {
        state.PauseTiming();
        // deskew works on the page in place, so each pass needs the skewed source again; without
        // the copy, later passes would time a page already treated. The copy is kept out of the
        // time.
        page = source;
        state.ResumeTiming();
        corvane::deskew(page, 0.012);
    }
}
BENCHMARK(BM_Deskew)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond);

// What the page takes before the first pass: a colour page to grey and
// binarised; a 200-dpi grey page enlarged and binarised (method 0 throughout).
void BM_PageColour300(benchmark::State& state)
{
    const Image& page = colourPage();
    for (auto _ : state) {
        // The grey image lives for one pass, so allocating and freeing it is timed as part of the
        // chain.
        Image g = corvane::colourToGrey(page);
        benchmark::DoNotOptimize(corvane::binarise(g, 0));
    }
}
BENCHMARK(BM_PageColour300)->Unit(benchmark::kMillisecond);

void BM_PageGrey200(benchmark::State& state)
{
    static const Image page = invoicePage(invoicegen::PixelDepth::Grey8, 200);
    for (auto _ : state) {
        Image g = corvane::enlargeBy3Half(page);
        benchmark::DoNotOptimize(corvane::binarise(g, 0));
    }
}
BENCHMARK(BM_PageGrey200)->Unit(benchmark::kMillisecond);

// Leptonica on the same grey page.
PIX* leptonicaPage()
{
    const Image& g = greyPage();
    PIX* pix = pixCreate(g.width, g.height, 8);
    for (int y = 0; y < g.height; ++y) {
        // Leptonica keeps rows as 32-bit words, so the offset is counted in words: 700 for a row
        // of 2800 grey pixels. SET_DATA_BYTE finds the right byte within the word on either byte
        // order, which a plain copy of the row would not. The caller owns the PIX and must destroy
        // it.
        l_uint32* line = pixGetData(pix) + static_cast<size_t>(y) * pixGetWpl(pix);
        for (int x = 0; x < g.width; ++x)
            SET_DATA_BYTE(line, x, g.row(y)[x]);
    }
    return pix;
}

void BM_LeptonicaOtsu(benchmark::State& state)
{
    PIX* pix = leptonicaPage();
    const int w = pixGetWidth(pix), h = pixGetHeight(pix);
    for (auto _ : state) {
        PIX* out = nullptr;
        // A tile as large as the page makes this one global threshold, like plain Otsu; the null
        // argument skips the image of thresholds.
        pixOtsuAdaptiveThreshold(pix, w, h, 0, 0, 0.1f, nullptr, &out);
        benchmark::DoNotOptimize(out);
        // Freed on each pass, or every pass would leave a whole page in memory.
        pixDestroy(&out);
    }
    pixDestroy(&pix);
}
BENCHMARK(BM_LeptonicaOtsu)->Unit(benchmark::kMillisecond);

void BM_LeptonicaSauvola(benchmark::State& state)
{
    PIX* pix = leptonicaPage();
    for (auto _ : state) {
        PIX* out = nullptr;
        // A half-width of 7 means a window of 15 x 15 pixels; the 1 has Leptonica add a border so
        // that the window also fits at the page edges. The three nulls skip the intermediate maps.
        pixSauvolaBinarize(pix, 7, 0.34f, 1, nullptr, nullptr, nullptr, &out);
        benchmark::DoNotOptimize(out);
        pixDestroy(&out);
    }
    pixDestroy(&pix);
}
BENCHMARK(BM_LeptonicaSauvola)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
