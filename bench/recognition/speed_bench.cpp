// Speed of the recognition components: one box through the engine and each
// recogniser, the line eraser on a 300-dpi page, and the model loads.
#include "components.h"
#include "render.h"

#include "invoicegen/invoicegen.h"
#include "platform/paths.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Times single-box recognition, line erasing and model loading against one shared Components
// object, built on first use. The glyph samples are also made once and then cycled through by the
// recognition benchmarks, the engine taking grey pixels and the two recognisers packed 1-bit
// boxes. Input is prepared before the loops or with the clock paused, so the figures cover the
// component calls. The engine keeps its range between calls, so each engine benchmark sets its own
// first.
std::string folder()
{
    return plat::programFolder();
}

Components& components()
{
    static Components c(folder());
    return c;
}

// Renders the ten digits in every freefont face found. The fixed generator seed gives the same
// noise on each run with the same fonts, and glyphs that fail to render are left out.
std::vector<glyphgen::Sample>& samples()
{
    static std::vector<glyphgen::Sample> s = [] {
        std::vector<glyphgen::Sample> out;
        std::vector<glyphgen::FontFace> faces;
        std::string error;
        glyphgen::findFonts(faces, error);
        glyphgen::Renderer r;
        glyphgen::Rng rng(7);
        for (const auto& f : faces) {
            if (f.family != "freefont") continue;
            for (const auto& g : glyphgen::glyphsFor(f, "1234567890", glyphgen::Style::Print)) {
                glyphgen::Sample smp;
                if (r.render(f, g, glyphgen::Style::Print, glyphgen::noiseLevel(1), rng, smp)) out.push_back(smp);
            }
        }
        return out;
    }();
    return s;
}

// Packs each sample into 128 rows of 16 bytes, 2048 in all, with unused space zero. Row 3 starts
// at byte 48; a sample with a 5-byte stride fills bytes 48 to 52 there, while anything past 16
// bytes or 128 rows is cut off.
std::vector<std::vector<uint8_t>> boxes()
{
    std::vector<std::vector<uint8_t>> out;
    for (const auto& s : samples()) {
        std::vector<uint8_t> b(2048, 0);
        for (int y = 0; y < s.height && y < 128; ++y)
            std::memcpy(b.data() + y * 16, s.bits.data() + y * s.stride(), std::min(s.stride(), 16));
        out.push_back(b);
    }
    return out;
}

void BM_EngineRecognize(benchmark::State& st)
{
    Components& c = components();
    const auto& s = samples();
    c.setRange(1 << 1, c.state);
    size_t i = 0;
    for (auto _ : st) {
        const auto& smp = s[i++ % s.size()];
        int16_t codes[4], dist[2];
        benchmark::DoNotOptimize(c.recognize(smp.grey.data(), smp.height, smp.width, codes, dist, c.state));
    }
}
BENCHMARK(BM_EngineRecognize);

void BM_EngineRecognizeCipherClass(benchmark::State& st)
{
    Components& c = components();
    const auto& s = samples();
    // Bit 0 in place of bit 1 is the one difference from the benchmark above, so the two times
    // compare the ranges.
    c.setRange(1 << 0, c.state);
    size_t i = 0;
    for (auto _ : st) {
        const auto& smp = s[i++ % s.size()];
        int16_t codes[4], dist[2];
        benchmark::DoNotOptimize(c.recognize(smp.grey.data(), smp.height, smp.width, codes, dist, c.state));
    }
}
BENCHMARK(BM_EngineRecognizeCipherClass);

void BM_FirstRecogniser(benchmark::State& st)
{
    Components& c = components();
    // Packed ahead of the loop, so that this work is not timed.
    const auto b = boxes();
    size_t i = 0;
    for (auto _ : st) {
        uint8_t res[12];
        benchmark::DoNotOptimize(c.billRecog(b[i++ % b.size()].data(), res, 0, 20000));
    }
}
BENCHMARK(BM_FirstRecogniser);

void BM_SecondRecogniser(benchmark::State& st)
{
    Components& c = components();
    const auto b = boxes();
    size_t i = 0;
    for (auto _ : st) {
        uint16_t code;
        benchmark::DoNotOptimize(c.hRecog(b[i++ % b.size()].data(), &code));
    }
}
BENCHMARK(BM_SecondRecogniser);

// A 300-dpi A4 page (2480 x 3508) with a ruled form turned by one degree and
// a few thousand character-sized marks.
void BM_EraseLine(benchmark::State& st)
{
    Components& c = components();
    const int w = 2480, h = 3508, stride = (w + 7) / 8;
    std::vector<uint8_t> page(static_cast<size_t>(stride) * h, 0);
    // Sets one pixel, the leftmost in a byte being the highest bit: x = 10 is byte 1, mask 0x20.
    // Points off the page are ignored, so callers need not clip.
    auto set = [&](int x, int y) {
        if (x >= 0 && y >= 0 && x < w && y < h) page[static_cast<size_t>(y) * stride + x / 8] |= 0x80 >> (x & 7);
    };
    const double s = std::tan(3.14159265 / 180);
    for (int y0 = 300; y0 < 2000; y0 += 100)
        for (int x = 150; x < 2330; ++x)
            for (int t = 0; t < 3; ++t) set(x, static_cast<int>(y0 + s * x) + t);
    // Subtracting s * y leans these lines left going down, which keeps them at right angles to the
    // rows above, which drop to the right.
    for (int x0 = 150; x0 < 2400; x0 += 400)
        for (int y = 300; y < 1903; ++y)
            for (int t = 0; t < 3; ++t) set(static_cast<int>(x0 - s * y) + t, y);
    // Hollow 20 by 30 boxes with walls three pixels thick: rows 0 to 2 and 27 to 29, columns 0 to
    // 2 and 17 to 19.
    for (int y0 = 330; y0 < 1950; y0 += 100)
        for (int x = 200; x < 2300; x += 40)
            for (int y = 0; y < 30; ++y)
                for (int dx = 0; dx < 20; ++dx)
                    if (y < 3 || y > 26 || dx < 3 || dx > 16) set(x + dx, y0 + y);
    std::vector<uint8_t> work(page.size());
    std::vector<uint8_t*> rows(h);
    for (int y = 0; y < h; ++y) rows[y] = work.data() + static_cast<size_t>(y) * stride;
    for (auto _ : st) {
        st.PauseTiming();
        // Restores the page so that nothing the eraser wrote carries over to the next pass. Both
        // vectors have the same size, so the copy reuses the buffer and the pointers in `rows`
        // stay valid.
        work = page;
        st.ResumeTiming();
        int ww = w, hh = h;
        int32_t n;
        float slope;
        benchmark::DoNotOptimize(c.eraseLine(rows.data(), &ww, &hh, &n, &slope));
    }
    st.SetLabel("300 dpi A4");
}
BENCHMARK(BM_EraseLine)->Unit(benchmark::kMillisecond);

// A generated 1-bit invoice page at 300 dpi, turned by 1.2 degrees, with
// dot-matrix print and scan noise.
void BM_EraseLineInvoice(benchmark::State& st)
{
    Components& c = components();
    invoicegen::PageOptions o;
    o.seed = 5;
    o.depth = invoicegen::PixelDepth::Bit1;
    o.skewDegrees = 1.2;
    o.font = invoicegen::PrintFont::DotMatrix;
    o.noise = 0.4;
    const invoicegen::Image page = invoicegen::renderPage(o).image;
    invoicegen::Image work = page;
    std::vector<uint8_t*> rows(work.height);
    for (int y = 0; y < work.height; ++y) rows[y] = work.row(y);
    for (auto _ : st) {
        st.PauseTiming();
        // Copies the pixels alone, into the equally large buffer that `rows` already points to.
        work.data = page.data;
        st.ResumeTiming();
        int ww = work.width, hh = work.height;
        int32_t n;
        float slope;
        benchmark::DoNotOptimize(c.eraseLine(rows.data(), &ww, &hh, &n, &slope));
    }
    st.SetLabel("invoice page, 300 dpi");
}
BENCHMARK(BM_EraseLineInvoice)->Unit(benchmark::kMillisecond);

void BM_LoadModels(benchmark::State& st)
{
    Components& c = components();
    for (auto _ : st) {
        c.kernelInit(c.state, LUMOCR_STATE_BYTES, c.dictionary.data());
        c.billAlloc(folder().c_str());
        c.hAlloc(folder().c_str());
        // Each pass frees the letters loaded before it and loads them again, which leaves one set
        // for the Components destructor to free.
        c.freeEnglish();
        c.loadEnglish();
    }
    st.SetLabel("engine + English letters + both recognisers");
}
BENCHMARK(BM_LoadModels)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
