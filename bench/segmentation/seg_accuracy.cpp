// seg_accuracy: the segmentation library on generated invoice pages, read
// by the real recognition components through the driver's page pipeline.
// Per block: the share of true characters found as exactly one box, extra
// boxes, blocks left empty; pages refused by reason; fields of the page
// record read exactly; CPU time of the first GetBlock.
//
// What counts: every page of the mix. A page the pipeline fails (result
// other than 0) keeps its place: its blocks count as left empty, its fields
// as the record came back, and it is never all exact. Every field of the
// record counts on every page, compared as returned: a field the page lacks
// (Tax and dkdm on layout 1, BH without machine number) must come back
// empty, text read there is an error. Boxes in a block the page lacks are
// extra.
//
//   seg_accuracy [--pages N] [--seed S] [--folder PROGRAM_FOLDER] [--page I]
//                [--fonts a,b,...] [--verbose] [--keep]
//
// --page I runs only page I of the mix and prints its boxes beside the truth;
// --keep leaves the pages and the driver's working files in place.
#include <dlfcn.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../recognition/components.h"
#include "amount.h"
#include "charrecog.h"
#include "cipher_check.h"
#include "invoicegen/invoicegen.h"
#include "pipeline.h"
#include "platform/paths.h"
#include "segapi.h"

namespace fs = std::filesystem;
using invoicegen::PixelDepth;
using invoicegen::PrintFont;

namespace {

// Scores segmentation and reading against generated pages whose true characters and fields are
// known. For each page, main derives the options from seed and index, writes the rendered page,
// runs the pipeline on it and compares the captured boxes and the returned record with the truth,
// adding to a clean or a noisy tally that is printed at the end. The callbacks carry no context
// argument, so the current page, the recogniser functions and the capture are globals. Main must
// fill g_fn before the first page, and set g_page and reset g_capture before each one.
struct Latchet {
    SegInitFn segInit = nullptr;
    SetImageFn setImage = nullptr;
    GetBlockFn getBlock = nullptr;
};

Latchet g_latchet;
Components* g_comp = nullptr;
// Points at a PageState local to the page loop, so the callbacks may use it just while that page's
// pipeline runs.
corvane::PageState* g_page = nullptr;
corvane::RecogFunctions g_fn;

// The first GetBlock of a page: its result, its buffer and its CPU time.
struct Capture {
    int calls = 0;
    // Stays -1 when GetBlock never ran, and is printed as such in the page's line.
    int result = -1;
    BlockBuffer buffer{};
    double cpuMs = 0;
} g_capture;

// CPU time of the whole process in milliseconds, over all its threads and without time spent
// waiting: 1 s and 500,000,000 ns give 1500.
double cpuNow()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Called for a single box during segmentation. It wraps the current page's size and, if there is
// one, its grey image for recogniseBox; a page without grey passes null.
int32_t charRecog(int32_t area, int32_t index, int32_t ink, CharBox* box, uint8_t** rows)
{
    corvane::RecogPage page{g_page->width, g_page->height, g_page->hasGrey() ? &g_page->grey : nullptr};
    return corvane::recogniseBox(g_fn, page, area, index, ink, box, rows);
}

// Stands between the pipeline and the library. Later calls on the same page pass straight through,
// so a second reading cannot overwrite the first result. The time includes recognition, because
// the library calls charRecog from inside GetBlock.
int32_t getBlock(BlockBuffer* buffer)
{
    const double t0 = cpuNow();
    const int32_t r = g_latchet.getBlock(buffer);
    if (g_capture.calls++ == 0) {
        g_capture.cpuMs = cpuNow() - t0;
        g_capture.result = r;
        g_capture.buffer = *buffer;
    }
    return r;
}

// A mask of 0 means the cipher area passed, which is also noted on the page. Any other mask is
// returned and leaves the flag as it was.
int32_t checkAreaOk()
{
    const int mask = corvane::checkCipherArea(g_page->blocks);
    if (mask == 0) g_page->cipherAccepted = true;
    return mask;
}

struct Rect {
    double l, t, r, b;
};

// A box finds a character when each holds the other's centre (with two
// pixels of slack) and their sizes agree within half to one and a half
// times (four pixels of slack for thin marks, whose true boxes are those of
// the turned, smoothed glyph).
bool matches(const Rect& truth, const Rect& box)
{
    auto holds = [](const Rect& r, double x, double y) { return x >= r.l - 2 && x <= r.r + 2 && y >= r.t - 2 && y <= r.b + 2; };
    // A true width of 20 accepts boxes 6 to 34 wide, so one box over two such characters is
    // refused. A true width of 2 accepts up to 7.
    auto agree = [](double t, double b) { return b >= 0.5 * t - 4 && b <= 1.5 * t + 4; };
    return holds(truth, (box.l + box.r) / 2, (box.t + box.b) / 2) && holds(box, (truth.l + truth.r) / 2, (truth.t + truth.b) / 2) &&
           agree(truth.r - truth.l, box.r - box.l) && agree(truth.b - truth.t, box.b - box.t);
}

// `blocks` counts pages that really have the block, while `extra` can also grow on pages that lack
// it.
struct BlockTally {
    long chars = 0, exact = 0, extra = 0, missedBlocks = 0, blocks = 0;
};

struct Category {
    std::string name;
    BlockTally blocks[18];
    int pages = 0, failed = 0, refusedNoFrame = 0, refusedTilt = 0, allBlocksExact = 0;
    std::map<std::string, std::pair<int, int>> fields;  // exact, of
    int allFieldsExact = 0;
    // Holds pages that did not fail, so the median leaves failed pages out.
    std::vector<double> cpu;
};

// The order matters: optionsFor moves to the next face every six pages, so the default 24 pages
// use the first four and a full round takes 54. --fonts picks from this list alone.
const PrintFont kFonts[] = {PrintFont::DejaVuMono, PrintFont::LiberationMono, PrintFont::FreeMono, PrintFont::DotMatrix,
                             PrintFont::OcrB,       PrintFont::NarrowSans,     PrintFont::Pins9,    PrintFont::Pins24,
                             PrintFont::NotoMono};

// These names serve both the report and the --fonts option, so changing one changes what the
// command line accepts.
const char* fontName(PrintFont f)
{
    switch (f) {
    case PrintFont::DejaVuMono: return "dejavu";
    case PrintFont::LiberationMono: return "liberation";
    case PrintFont::FreeMono: return "freemono";
    case PrintFont::DotMatrix: return "dots";
    case PrintFont::CourierPrimeSealed: return "courier-sealed";
    case PrintFont::OcrB: return "ocrb";
    case PrintFont::NarrowSans: return "narrow";
    case PrintFont::Pins9: return "pin9";
    case PrintFont::Pins24: return "pin24";
    case PrintFont::NotoMono: return "noto";
    }
    return "?";
}

// The SplitMix64 step. It spreads neighbouring inputs over the full 64 bits, so consecutive page
// numbers get unrelated values.
uint64_t mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Advances `s`, then scales its top 53 bits by 2^53 to a fraction from 0 to below 1. With limits
// -40 and 40, a fraction of 0.75 gives 20.
double uniform(uint64_t& s, double lo, double hi)
{
    s = mix(s);
    return lo + (hi - lo) * static_cast<double>(s >> 11) / 9007199254740992.0;
}

// Page i of the mix: both layouts, 1-bit, grey and colour, the print
// styles in turn (cipher symbols at the heights the size rules expect or at
// the face's own), every other pair noisy, skew and shift within tolerance.
invoicegen::PageOptions optionsFor(uint64_t seed, int i, const std::vector<PrintFont>& fonts)
{
    // The large factor keeps seeds apart: seed 1 would need over a million pages to reach an input
    // of seed 2.
    uint64_t r = mix(seed * 1000003 + static_cast<uint64_t>(i));
    invoicegen::PageOptions o;
    o.seed = r;
    // The settings taken from `i` change at different rates so that they combine. Page 7, for
    // example, gets layout 2, 1-bit depth (7 / 2 % 3 = 0), the second font, natural symbol heights
    // and no noise.
    o.kind = 1 + i % 2;
    const PixelDepth depths[] = {PixelDepth::Bit1, PixelDepth::Grey8, PixelDepth::Colour24};
    o.depth = depths[(i / 2) % 3];
    o.font = fonts[static_cast<size_t>(i / 6) % fonts.size()];
    o.symbols = (i / 3) % 4 < 2 ? invoicegen::SymbolHeights::Rules : invoicegen::SymbolHeights::Natural;
    // Pages alternate in threes: 0 to 2 are clean, 3 to 5 noisy, and so on.
    const bool noisy = (i / 3) % 2 == 1;
    o.dpi = o.depth == PixelDepth::Bit1 ? 300 : (i / 4) % 3 == 0 ? 200 : (i / 4) % 3 == 1 ? 150 : 300;
    o.format = o.depth == PixelDepth::Colour24 ? invoicegen::FileFormat::Jpeg : invoicegen::FileFormat::Tiff;
    // Each draw moves `r` on, so adding, removing or reordering one changes all later values for
    // the same seed.
    o.skewDegrees = uniform(r, -2, 2);
    o.shiftX = static_cast<int>(uniform(r, -40, 40));
    o.shiftY = static_cast<int>(uniform(r, -40, 40));
    o.date = uniform(r, 0, 1) < 0.6 ? invoicegen::DateStyle::Chinese : invoicegen::DateStyle::Dashes;
    // Truncation gives 0, 1 or 2; the remainder keeps the value in range should rounding ever
    // reach 3.
    o.title = static_cast<invoicegen::TitleFace>(static_cast<int>(uniform(r, 0, 3)) % 3);
    o.printShiftX = static_cast<int>(uniform(r, -8, 8));
    o.printShiftY = static_cast<int>(uniform(r, -8, 8));
    o.weight = uniform(r, -0.5, 0.8);
    // On 1-bit pages the && skips the draw, so the noise settings below then take values one step
    // earlier in the sequence.
    o.tint = o.depth != PixelDepth::Bit1 && uniform(r, 0, 1) < 0.5;
    if (noisy) {
        // Main sorts pages by `noise > 0`, so the lower limit has to stay above zero.
        o.noise = uniform(r, 0.2, 0.7);
        o.fade = uniform(r, 0, 0.5);
        o.blur = uniform(r, 0, 1.2);
    }
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    int pages = 24, only = -1;
    uint64_t seed = 1;
    bool verbose = false, keep = false;
    std::string folder = plat::programFolder();
    std::vector<PrintFont> fonts(std::begin(kFonts), std::end(kFonts));
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the following argument and steps past it. At the end of the line it yields empty
        // text, which atoi reads as 0: a bare --pages then runs one page.
        auto next = [&] { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--pages") pages = std::max(1, std::atoi(next()));
        else if (a == "--seed") seed = std::strtoull(next(), nullptr, 10);
        else if (a == "--folder") folder = next();
        else if (a == "--page") only = std::atoi(next());
        else if (a == "--verbose") verbose = true;
        else if (a == "--keep") keep = true;
        else if (a == "--fonts") {
            fonts.clear();
            std::string list = next();
            // Cuts the list at commas. For "dots,pin9" the first pass takes 0 to 4, the second 5
            // to 9, and p = 10 ends the loop. With no comma left, min turns npos into the list's
            // length.
            for (size_t p = 0; p <= list.size();) {
                const size_t e = std::min(list.find(',', p), list.size());
                const std::string f = list.substr(p, e - p);
                for (PrintFont k : kFonts)
                    if (f == fontName(k)) fonts.push_back(k);
                p = e + 1;
            }
            // Unknown names are passed over as long as at least one matches.
            if (fonts.empty()) {
                std::fprintf(stderr, "no known font in %s\n", list.c_str());
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: seg_accuracy [--pages N] [--seed S] [--folder DIR] [--page I] [--fonts a,b] [--verbose] [--keep]\n");
            return 2;
        }
    }
    // Here and in Components file names are appended directly to the folder.
    if (folder.back() != '/') folder += '/';

    // The process id keeps runs at the same time out of each other's files.
    const fs::path work = fs::temp_directory_path() / ("seg-accuracy-" + std::to_string(::getpid()));
    fs::create_directories(work / "drives" / "c");
    ::setenv("TARVIK_DRIVES", (work / "drives").c_str(), 1);

    void* lib = dlopen((folder + LATCHET_FILE_NAME).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "cannot load %s%s: %s\n", folder.c_str(), LATCHET_FILE_NAME, dlerror());
        return 1;
    }
    g_latchet.segInit = reinterpret_cast<SegInitFn>(dlsym(lib, LATCHET_SEGINIT));
    g_latchet.setImage = reinterpret_cast<SetImageFn>(dlsym(lib, LATCHET_SETIMAGE));
    g_latchet.getBlock = reinterpret_cast<GetBlockFn>(dlsym(lib, LATCHET_GETBLOCK));
    Components comp(folder);
    g_comp = &comp;
    // The engine state is handed over by address, so `comp` must outlive every callback; being
    // local to main, it lasts through all pages.
    g_fn = {comp.setRange, comp.recognize, comp.state, comp.billRecog, comp.hRecog};
    g_latchet.segInit(&charRecog);

    corvane::PipelineHooks hooks;
    hooks.setImage = g_latchet.setImage;
    // The wrapper goes in here, not the library's own function, or nothing would be captured for
    // scoring.
    hooks.getBlock = &getBlock;
    hooks.eraseLine = comp.eraseLine;
    hooks.charRecog = &charRecog;
    hooks.checkAreaOk = &checkAreaOk;
    hooks.cleanAmount = &corvane::cleanAmountArea;

    Category clean{"clean"}, noisy{"noisy"};
    const char* fieldNames[] = {"Mw", "DM", "HM", "BH", "RQ", "CYR", "SWJG", "BID", "SID", "dkdm", "YF", "Tax", "FpKind"};
    for (int i = 0; i < pages; ++i) {
        // Options depend on seed and index alone, so a page run by itself equals the one in a full
        // run. The index must still be below --pages.
        if (only >= 0 && i != only) continue;
        const invoicegen::PageOptions o = optionsFor(seed, i, fonts);
        const invoicegen::Page page = invoicegen::renderPage(o);
        const std::string file = invoicegen::writePage(page, (work / "page").string());
        corvane::PageState st;
        g_page = &st;
        g_capture = Capture{};
        corvane::PageInput in;
        in.file = file;
        FpPageResult rec{};
        const int r = corvane::runPagePipeline(st, in, hooks, rec);
        Category& cat = o.noise > 0 ? noisy : clean;
        ++cat.pages;
        char what[200];
        std::snprintf(what, sizeof what, "page %d: layout %d, %d-bit %d dpi, %s, skew %.2f, shift %d,%d%s", i, o.kind,
                      static_cast<int>(o.depth), o.dpi, fontName(o.font), o.skewDegrees, o.shiftX, o.shiftY,
                      o.noise > 0 ? ", noisy" : "");
        // A failed page stays in every figure: no GetBlock ran, its buffer
        // is empty and its record as the pipeline left it.
        const bool failed = r != kFpOk || g_capture.calls == 0;
        if (failed) {
            std::printf("%s: pipeline result %d\n", what, r);
            ++cat.failed;
        } else {
            if (g_capture.result == kSegNoFrame) ++cat.refusedNoFrame;
            if (g_capture.result == kSegOutOfTolerance) ++cat.refusedTilt;
            cat.cpu.push_back(g_capture.cpuMs);
        }

        // Truth is in pixels of the generated image, boxes in pixels of the pipeline's page. If
        // 1000 columns became 1500, the factor is 1.5 and a true left edge of 40 moves to 60. A
        // page with no size keeps factor 1.
        const double sx = st.width > 0 ? static_cast<double>(st.width) / page.image.width : 1.0;
        const double sy = st.height > 0 ? static_cast<double>(st.height) / page.image.height : 1.0;
        bool allExact = !failed && g_capture.result == kSegFilled;
        std::string notes;
        for (int block = 0; block < 18; ++block) {
            const invoicegen::BlockTruth* bt = page.truth.block(block);
            std::vector<Rect> truth;
            std::string truthText;
            // For a block the page lacks, `bt` is null and the truth stays empty, so any box found
            // counts as extra.
            for (size_t c = 0; bt && c < bt->chars.size(); ++c) {
                const auto& ch = bt->chars[c];
                if ((block == 4 || block == 7) && ch.code == '-') continue;  // the printed hyphen is no character
                truth.push_back({ch.rect.left * sx, ch.rect.top * sy, ch.rect.right * sx, ch.rect.bottom * sy});
                truthText += ch.code;
            }
            std::vector<Rect> boxes;
            std::string text;
            for (int k = 0; k < kBoxesPerBlock; ++k) {
                const CharBox& b = g_capture.buffer.box[block][k];
                // A bottom of 0 ends the block's boxes. The zeroed buffer of a page without
                // GetBlock therefore gives none.
                if (b.bottom == 0) break;
                boxes.push_back({double(b.left), double(b.top), double(b.right), double(b.bottom)});
                // The placeholder keeps `text` in step with `boxes`, since the verbose listing
                // uses one index for both.
                text += b.cand[0] ? static_cast<char>(b.cand[0]) : '_';
            }
            if (!bt && boxes.empty()) continue;  // a block the page lacks, left empty
            BlockTally& t = cat.blocks[block];
            t.blocks += bt != nullptr;
            t.chars += static_cast<long>(truth.size());
            if (boxes.empty() && !truth.empty()) ++t.missedBlocks;
            std::vector<int> used(boxes.size(), 0);
            long exact = 0;
            for (const Rect& tr : truth) {
                int hits = 0, at = -1;
                for (size_t k = 0; k < boxes.size(); ++k)
                    if (matches(tr, boxes[k])) ++hits, at = static_cast<int>(k);
                // Two boxes matching the same character make it not exact. Neither is extra,
                // though, because each matches a true character: the block scores 0 exact and 0
                // extra.
                if (hits == 1) {
                    ++exact;
                    ++used[static_cast<size_t>(at)];
                }
            }
            long extra = 0;
            for (size_t k = 0; k < boxes.size(); ++k) {
                bool any = false;
                for (const Rect& tr : truth) any = any || matches(tr, boxes[k]);
                extra += !any;
            }
            t.exact += exact;
            t.extra += extra;
            if (exact != static_cast<long>(truth.size()) || extra) {
                allExact = false;
                char line[600];
                std::snprintf(line, sizeof line, "  block %2d: %ld/%zu exact, %ld extra; truth \"%s\" read \"%s\"\n", block,
                              exact, truth.size(), extra, truthText.c_str(), text.c_str());
                notes += line;
            }
            if (only >= 0 && verbose) {
                for (size_t k = 0; k < std::max(truth.size(), boxes.size()); ++k) {
                    std::printf("    %2d.%-3zu", block, k);
                    if (k < truth.size()) std::printf(" truth %c %5.0f %5.0f %5.0f %5.0f", truthText[k], truth[k].l, truth[k].t, truth[k].r, truth[k].b);
                    else std::printf("%36s", "");
                    if (k < boxes.size()) std::printf("   box %c %5.0f %5.0f %5.0f %5.0f", text[k], boxes[k].l, boxes[k].t, boxes[k].r, boxes[k].b);
                    std::printf("\n");
                }
            }
        }
        cat.allBlocksExact += allExact;
        bool allFields = !failed;
        std::string fieldNotes;
        for (const char* f : fieldNames) {
            size_t size = 0;
            std::string got;
            // FpKind belongs to no block, so it is read from the record directly. strnlen stops at
            // the array's end if the text fills it without a terminator.
            if (!std::strcmp(f, "FpKind")) got.assign(rec.FpKind, strnlen(rec.FpKind, sizeof rec.FpKind));
            else {
                // Maps field names to block numbers. A name added to fieldNames needs an entry
                // here and in the page truth, as at() throws on a missing one.
                static const std::map<std::string, int> area = {{"Mw", 0},   {"DM", 3},  {"HM", 12},  {"BH", 17}, {"RQ", 2},
                                                                {"CYR", 7},  {"SWJG", 13}, {"BID", 4}, {"SID", 16}, {"dkdm", 15},
                                                                {"YF", 5},   {"Tax", 6}};
                const char* field = corvane::areaField(rec, area.at(f), &size);
                got.assign(field, strnlen(field, size));
            }
            const std::string& want = page.truth.fields.at(f);
            auto& tally = cat.fields[f];
            ++tally.second;
            if (got == want) ++tally.first;
            else {
                allFields = false;
                fieldNotes += std::string("  field ") + f + ": \"" + want + "\" read \"" + got + "\"\n";
            }
        }
        cat.allFieldsExact += allFields;
        // Pages with everything exact stay silent unless --verbose or --page is given.
        if (verbose || only >= 0 || !allExact || !allFields)
            std::printf("%s: GetBlock %d, %.1f ms%s\n%s%s", what, g_capture.result, g_capture.cpuMs,
                        allExact && allFields ? ", all exact" : "", notes.c_str(), fieldNotes.c_str());
    }

    auto median = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        // With an even count this is the upper of the two middle values: 10, 20, 30, 40 gives 30.
        return v[v.size() / 2];
    };
    for (Category* c : {&clean, &noisy}) {
        if (c->pages == 0) continue;
        std::printf("\n%s pages: %d (failed: %d; refused by GetBlock: %d no frame, %d out of tolerance); every block exact on %d; "
                    "every field exact on %d\n",
                    c->name.c_str(), c->pages, c->failed, c->refusedNoFrame, c->refusedTilt, c->allBlocksExact, c->allFieldsExact);
        std::printf("block  chars   exact    share  extra  empty blocks\n");
        long chars = 0, exact = 0;
        for (int b = 0; b < 18; ++b) {
            const BlockTally& t = c->blocks[b];
            // A block on none of the pages still gets a row if boxes were wrongly found in it.
            if (t.blocks == 0 && t.extra == 0) continue;
            chars += t.chars;
            exact += t.exact;
            std::printf("%5d %6ld  %6ld  %6.2f%%  %5ld  %ld of %ld\n", b, t.chars, t.exact, t.chars ? 100.0 * t.exact / t.chars : 100.0,
                        t.extra, t.missedBlocks, t.blocks);
        }
        std::printf("  all %6ld  %6ld  %6.2f%%\n", chars, exact, chars ? 100.0 * exact / chars : 100.0);
        std::printf("fields exact:");
        for (const auto& [name, v] : c->fields) std::printf(" %s %d/%d", name.c_str(), v.first, v.second);
        std::printf("\nGetBlock CPU (recognition included): median %.1f ms\n", median(c->cpu));
    }
    if (keep)
        std::printf("working files kept in %s\n", work.c_str());
    else
        fs::remove_all(work);
    // The status says that the run finished; failed pages and low scores do not change it.
    return 0;
}
