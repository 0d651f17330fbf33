// reading_accuracy: the real driver (FpGetNewPage through its exports) reads
// generated invoice pages given their true character boxes, empty, as a
// segmentation library hands them over. Every print style of the generator,
// both layouts, 1-bit, grey and colour pages at 150 to 300 dpi, clean and
// noisy. Prints per field and per print style: the share read exactly, the
// pages with every field exact, the cipher lines and pages passing their
// check, the wrong ciphers that passed it, and the CPU time of a page.
// The sealed print style (Noto Sans Mono), which no training or tuning
// decision looks at, is reported on its own and left out of the totals.
//
// What counts: every page rendered, and every field of it but FpKind, in the
// record as the driver returns it. A field the page lacks (Tax and dkdm on
// layout 1, BH on a page printed without machine number) must come back
// empty: text read there is an error. FpKind is handed over by the stand-in
// segmentation, not read, so it is left out of the field figures and shown
// apart as given. A page whose FpGetNewPage fails is never all exact.
//
//   reading_accuracy [--pages N] [--seed S] [--work FOLDER] [--style NAME]
//                    [--errors] [--perf N] [--bin FOLDER]
// --errors lists every field not read exactly (text read where the page has
// none included) with its misread characters; --perf N reads N 300-dpi grey
// pages five times each with and without their boxes and prints the CPU
// time of a page and of a box; --bin takes the driver, the components and
// their data from another build's program folder (to compare two builds).

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "charrecog.h"
#include "codes/codes.h"
#include "fpapi.h"
#include "invoicegen/invoicegen.h"
#include "page_bench.h"

namespace fs = std::filesystem;
using namespace invoicegen;
using namespace pagebench;

namespace {

struct Style {
    const char* name;
    PrintFont font;
    SymbolHeights symbols;
    bool sealed;
};

const Style kStyles[] = {
    {"dejavu-rules", PrintFont::DejaVuMono, SymbolHeights::Rules, false},
    {"liberation-rules", PrintFont::LiberationMono, SymbolHeights::Rules, false},
    {"freemono-rules", PrintFont::FreeMono, SymbolHeights::Rules, false},
    {"dots-rules", PrintFont::DotMatrix, SymbolHeights::Rules, false},
    {"dejavu", PrintFont::DejaVuMono, SymbolHeights::Natural, false},
    {"liberation", PrintFont::LiberationMono, SymbolHeights::Natural, false},
    {"freemono", PrintFont::FreeMono, SymbolHeights::Natural, false},
    {"ocr-b", PrintFont::OcrB, SymbolHeights::Natural, false},
    {"narrow-sans", PrintFont::NarrowSans, SymbolHeights::Natural, false},
    {"9-pin", PrintFont::Pins9, SymbolHeights::Natural, false},
    {"24-pin", PrintFont::Pins24, SymbolHeights::Natural, false},
    {"noto (sealed)", PrintFont::NotoMono, SymbolHeights::Natural, true},
};
constexpr int kStyleCount = static_cast<int>(sizeof kStyles / sizeof kStyles[0]);

// Options of page i: the style turns fastest, then the kind, the depth and
// whether the page is noisy; the rest from the page's own random numbers.
PageOptions pageOptions(uint64_t seed, int i, int style, bool* noisy)
{
    PageOptions o;
    const int j = i / kStyleCount;
    Rand r{mix(seed * 1000003 + static_cast<uint64_t>(i))};
    o.seed = r.s;
    o.font = kStyles[style].font;
    o.symbols = kStyles[style].symbols;
    *noisy = pickKindAndPaper(r, j, o);
    o.date = r.chance(0.6) ? DateStyle::Chinese : DateStyle::Dashes;
    o.weight = r.range(-0.6, 0.8);
    o.shiftX = static_cast<int>(r.range(-40, 40));
    o.shiftY = static_cast<int>(r.range(-40, 40));
    // Within the skew that needs no deskewing: the true boxes are not turned
    // with a deskewed page.
    o.skewDegrees = r.range(-0.4, 0.4);
    if (*noisy) {
        o.noise = r.range(0.3, 0.8);
        o.fade = r.chance(0.5) ? r.range(0, 0.5) : 0;
        o.blur = r.chance(0.5) ? r.range(0, 1.2) : 0;
        o.jpegRoundTrip = o.depth != PixelDepth::Bit1 && o.format != FileFormat::Jpeg && r.chance(0.3);
        o.jpegQuality = static_cast<int>(r.range(55, 90));
    }
    return o;
}

// A line of 36 cipher symbols whose four check symbols hold its CRC-16/X-25.
bool linePasses(const std::string& line)
{
    return line.size() == 36 && line.find_first_not_of("0123456789*+<->/") == std::string::npos &&
           codes::AllLinesPass(line, codes::ZeroByte::Kept);
}

struct Driver {
    void* lib = nullptr;
    FpGetNewPageFn newPage = nullptr;
    FpScannerTerminateFn terminate = nullptr;
};

// A program folder of the benchmark's own: the driver in its slot, the
// components and their data beside it, the true-box segmentation as
// "LatchetYS.dll".
Driver setUp(const fs::path& work, const fs::path& from)
{
    fs::remove_all(work);
    const fs::path driver = pagebench::installProgramFolder(work, from, {"LatchetYS.dll"});
    fs::copy_file(READING_SEGMENTATION, driver.parent_path() / "LatchetYS.dll");
    Driver d;
    d.lib = dlopen(driver.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!d.lib) {
        std::fprintf(stderr, "reading_accuracy: cannot load the driver: %s\n", dlerror());
        std::exit(1);
    }
    d.newPage = reinterpret_cast<FpGetNewPageFn>(dlsym(d.lib, "FpGetNewPage"));
    d.terminate = reinterpret_cast<FpScannerTerminateFn>(dlsym(d.lib, "FpScannerTerminate"));
    if (!d.newPage) {
        std::fprintf(stderr, "reading_accuracy: the driver lacks FpGetNewPage\n");
        std::exit(1);
    }
    return d;
}

// The page's true boxes, empty, in the areas' character sets (the
// segmentation keeps no other characters, but for the date's dashes, which
// it cuts as the date's fifth and eighth boxes), and the kind as read.
int writeBoxes(const Page& p, const std::string& file, bool withBoxes)
{
    std::ofstream out(file);
    int n = 0;
    // The driver enlarges grey and colour pages narrower than 2500 pixels:
    // by 2 up to 1650, else by 3/2. The boxes refer to the enlarged page.
    const int w = p.image.width;
    const double f = p.image.depth == PixelDepth::Bit1 || w >= 2500 ? 1.0 : w <= 1650 ? 2.0 : 1.5;
    auto lo = [f](int v) { return static_cast<int>(std::floor(v * f)); };
    auto hi = [f](int v) { return static_cast<int>(std::ceil(v * f)); };
    if (withBoxes) {
        for (const auto& block : p.truth.blocks) {
            if (block.block >= 18)
                continue;
            const char* set = corvane::classCharacters(corvane::areaClass(block.block));
            for (const auto& ch : block.chars)
                if (ch.code && (std::strchr(set, ch.code) || (block.block == 2 && ch.code == '-'))) {
                    out << block.block << " " << lo(ch.rect.left) << " " << lo(ch.rect.top) << " " << hi(ch.rect.right)
                        << " " << hi(ch.rect.bottom) << " 0 0\n";
                    ++n;
                }
        }
    }
    const std::string kind = p.truth.fields.at("FpKind");
    out << "19 100 100 130 140 " << static_cast<int>(kind[0]) << " 11\n19 140 100 170 140 " << static_cast<int>(kind[1])
        << " 11\n";
    return n;
}

// The kind comes from the stand-in with the boxes, not from reading: every
// field but it is read (the cipher, field 0, has columns of its own as well).
constexpr int kKind = kFieldCount - 1;
static_assert(std::string_view(kFields[kKind]) == "FpKind");
bool readField(int k) { return k != kKind; }

struct Tally {
    int pages = 0, notRead = 0, allExact = 0, cipherExact = 0, cipherPages[2] = {}, cipherExactBy[2] = {};
    int lines = 0, linesPassing = 0, pagesPassing = 0, wrongAccepted = 0, wrongLines = 0;
    int fieldPages[kFieldCount] = {}, fieldExact[kFieldCount] = {};
    std::vector<double> cpu;
    void add(const Tally& o)
    {
        pages += o.pages, notRead += o.notRead, allExact += o.allExact, cipherExact += o.cipherExact;
        for (int k = 0; k < 2; ++k)
            cipherPages[k] += o.cipherPages[k], cipherExactBy[k] += o.cipherExactBy[k];
        lines += o.lines, linesPassing += o.linesPassing, pagesPassing += o.pagesPassing;
        wrongAccepted += o.wrongAccepted, wrongLines += o.wrongLines;
        for (int k = 0; k < kFieldCount; ++k)
            fieldPages[k] += o.fieldPages[k], fieldExact[k] += o.fieldExact[k];
        cpu.insert(cpu.end(), o.cpu.begin(), o.cpu.end());
    }
};

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void printRow(const char* name, const Tally& t)
{
    int worst = -1;
    for (int k = 1; k < kFieldCount; ++k)
        if (readField(k) && t.fieldPages[k] && (worst < 0 || pct(t.fieldExact[k], t.fieldPages[k]) < pct(t.fieldExact[worst], t.fieldPages[worst])))
            worst = k;
    char worstText[32] = "-";
    if (worst >= 0)
        std::snprintf(worstText, sizeof worstText, "%s %.1f", kFields[worst], pct(t.fieldExact[worst], t.fieldPages[worst]));
    std::printf("%-17s %5d | %6.1f %6.1f %6.1f | %6.2f %6.1f %5d %5d | %6.1f %6.1f | %-12s | %6.1f\n", name, t.pages,
                pct(t.cipherExact, t.pages), pct(t.cipherExactBy[0], t.cipherPages[0]),
                pct(t.cipherExactBy[1], t.cipherPages[1]), pct(t.linesPassing, t.lines), pct(t.pagesPassing, t.pages),
                t.wrongLines, t.wrongAccepted, pct(t.allExact, t.pages), [&] {
                    int ok = 0, n = 0;
                    for (int k = 1; k < kFieldCount; ++k)
                        if (readField(k))
                            ok += t.fieldExact[k], n += t.fieldPages[k];
                    return pct(ok, n);
                }(),
                worstText, 1000 * median(t.cpu));
}

int runPerf(Driver& d, const fs::path& work, int pages, uint64_t seed)
{
    // Per box: a page read with its boxes empty against the same page with
    // only its cipher handed over read (one pass, no box read), over the
    // boxes read; pages that needed a second pass count their boxes twice.
    std::vector<double> withBoxes, bare, perBox;
    int boxes = 0, twoPass = 0;
    const std::string boxFile = (work / "boxes.txt").string();
    const std::string secondPassFile = (work / "drives" / "c" / "11.bmp").string();
    ::setenv("READING_BOXES", boxFile.c_str(), 1);
    for (int i = 0; i < pages; ++i) {
        PageOptions o;
        o.seed = mix(seed + static_cast<uint64_t>(i));
        o.kind = 1 + i % 2;
        o.depth = PixelDepth::Grey8;
        o.dpi = 300;
        o.font = kStyles[i % kStyleCount].font;
        o.symbols = kStyles[i % kStyleCount].symbols;
        o.noise = 0.3;
        const Page p = renderPage(o);
        const std::string file = writePage(p, (work / "page").string());
        double t[2] = {};
        int passes = 1, n = 0;
        for (int pass = 0; pass < 2; ++pass) {
            const int written = writeBoxes(p, boxFile, pass == 0);
            if (pass == 0)
                n = written;
            if (pass == 1) {
                std::ofstream out(boxFile, std::ios::app);
                for (const auto& ch : p.truth.block(0)->chars)
                    out << "0 " << ch.rect.left << " " << ch.rect.top << " " << ch.rect.right << " " << ch.rect.bottom
                        << " " << static_cast<int>(ch.code) << " 11\n";
            }
            std::vector<double> reps;
            for (int rep = 0; rep < 5; ++rep) {
                std::remove(secondPassFile.c_str());
                FpPageResult r{};
                std::snprintf(r.ImagePath, sizeof r.ImagePath, "%s", file.c_str());
                const double t0 = cpuNow();
                d.newPage(&r);
                reps.push_back(cpuNow() - t0);
                if (pass == 0 && rep == 0 && fs::exists(secondPassFile))
                    passes = 2;
            }
            t[pass] = median(reps);
            (pass == 0 ? withBoxes : bare).push_back(t[pass]);
            if (pass == 0)
                boxes += n;
        }
        twoPass += passes == 2;
        perBox.push_back((t[0] - t[1]) / (n * passes));
    }
    double load[3] = {};
    if (getloadavg(load, 3) < 0)
        load[0] = -1;
    std::printf("300-dpi grey pages, every style: %d pages x 5 reads, %d boxes a page on average, %d pages read twice; "
                "load average %.2f\n", pages, boxes / pages, twoPass, load[0]);
    std::printf("FpGetNewPage CPU median: %.1f ms with the true boxes, %.1f ms with the cipher handed over read and no "
                "box to read; %.1f us a box read (median over pages)\n",
                1000 * median(withBoxes), 1000 * median(bare), 1e6 * median(perBox));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int pages = 240, perf = 0;
    uint64_t seed = 18;
    std::string only;
    bool errors = false;
    fs::path from = READING_BIN;
    fs::path work = fs::temp_directory_path() / ("tarvik-reading-" + std::to_string(::getpid()));
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--pages") pages = std::max(1, std::atoi(value()));
        else if (a == "--seed") seed = std::strtoull(value(), nullptr, 10);
        else if (a == "--work") work = value();
        else if (a == "--style") only = value();
        else if (a == "--errors") errors = true;
        else if (a == "--perf") perf = std::max(1, std::atoi(value()));
        else if (a == "--bin") from = value();
        else {
            std::fprintf(stderr, "usage: reading_accuracy [--pages N] [--seed S] [--work FOLDER] [--style NAME] [--errors] [--perf N] [--bin FOLDER]\n");
            return 2;
        }
    }
    Driver d = setUp(work, from);
    if (perf)
        return runPerf(d, work, perf, seed);

    std::map<int, Tally> byStyle;
    std::map<std::string, Tally> byDepth;
    int leftOut = 0;
    std::vector<std::string> leftOutWhy;
    const std::string boxFile = (work / "boxes.txt").string();
    ::setenv("READING_BOXES", boxFile.c_str(), 1);
    for (int i = 0; i < pages; ++i) {
        const int style = i % kStyleCount;
        if (!only.empty() && only != kStyles[style].name)
            continue;
        bool noisy = false;
        const PageOptions o = pageOptions(seed, i, style, &noisy);
        Page p;
        try {
            p = renderPage(o);
        } catch (const std::exception& e) {
            ++leftOut;
            leftOutWhy.push_back(std::to_string(i) + ": " + e.what());
            continue;
        }
        const std::string file = writePage(p, (work / "page").string());
        writeBoxes(p, boxFile, true);
        FpPageResult r{};
        std::snprintf(r.ImagePath, sizeof r.ImagePath, "%s", file.c_str());
        const double t0 = cpuNow();
        const int rc = d.newPage(&r);
        const double cpu = cpuNow() - t0;

        Tally t;
        t.pages = 1;
        t.notRead = rc != kFpOk;
        t.cpu.push_back(cpu);
        bool all = rc == kFpOk;
        for (int k = 0; k < kFieldCount; ++k) {
            const std::string truth = p.truth.fields.at(kFields[k]);
            const std::string read = fieldOf(r, k);
            ++t.fieldPages[k];
            const bool ok = read == truth;
            t.fieldExact[k] += ok;
            if (readField(k))
                all = all && ok;
            if (!ok && errors) {
                std::printf("page %d %s %s %s: %s read \"%s\"", i, kStyles[style].name,
                            o.depth == PixelDepth::Bit1 ? "1-bit" : o.depth == PixelDepth::Grey8 ? "grey" : "colour",
                            noisy ? "noisy" : "clean", kFields[k], read.c_str());
                if (read.size() == truth.size()) {
                    for (size_t c = 0; c < read.size(); ++c)
                        if (read[c] != truth[c])
                            std::printf(" [%zu %c>%c]", c, truth[c], read[c]);
                } else {
                    std::printf(" truth \"%s\"", truth.c_str());
                }
                std::printf("\n");
            }
        }
        const std::string truthMw = p.truth.fields.at("Mw"), readMw = fieldOf(r, 0);
        const bool cipherOk = readMw == truthMw;
        t.cipherExact = cipherOk;
        t.cipherPages[noisy] = 1;
        t.cipherExactBy[noisy] = cipherOk;
        bool every = true;
        for (size_t l = 0; l * 36 < truthMw.size(); ++l) {
            const std::string line = l * 36 < readMw.size() ? readMw.substr(l * 36, 36) : "";
            const bool passes = linePasses(line);
            ++t.lines;
            t.linesPassing += passes;
            t.wrongLines += passes && line != truthMw.substr(l * 36, 36);
            every = every && passes;
        }
        t.pagesPassing = every;
        t.wrongAccepted = every && !cipherOk;
        t.allExact = all;
        byStyle[style].add(t);
        const char* depth = o.depth == PixelDepth::Bit1 ? "1-bit" : o.depth == PixelDepth::Grey8 ? "grey" : "colour";
        byDepth[std::string(depth) + (noisy ? " noisy" : " clean")].add(t);
        byDepth[std::string(depth) + " " + std::to_string(o.dpi) + " dpi"].add(t);
    }
    if (d.terminate)
        d.terminate(0);

    double load[3] = {};
    if (getloadavg(load, 3) < 0)
        load[0] = -1;
    Tally total, sealed;
    for (auto& [s, t] : byStyle)
        (kStyles[s].sealed ? sealed : total).add(t);
    std::printf("\nReading with the true boxes: %d pages from seed %llu, %d left out (page not rendered), %d not read "
                "(result other than 0); load average %.2f\n",
                pages, static_cast<unsigned long long>(seed), leftOut, total.notRead + sealed.notRead, load[0]);
    for (const std::string& w : leftOutWhy)
        std::printf("  left out: page %s\n", w.c_str());
    std::printf("Every field of every page counts (a field the page lacks must come back empty); FpKind is given by "
                "the\nstand-in segmentation and counts in no field figure.\n");
    std::printf("\n%-17s %5s | %20s | %6s %6s %5s %5s | %13s | %-12s | %6s\n", "", "", "cipher exact %", "lines", "pages",
                "wrong", "wrong", "all fields", "", "CPU ms");
    std::printf("%-17s %5s | %6s %6s %6s | %6s %6s %5s %5s | %6s %6s | %-12s | %6s\n", "style", "pages", "all", "clean",
                "noisy", "pass%", "pass%", "lines", "accpt", "pages%", "fields%", "worst field", "median");
    for (auto& [s, t] : byStyle)
        printRow(kStyles[s].name, t);
    std::printf("\n");
    for (auto& [name, t] : byDepth)
        printRow(name.c_str(), t);
    std::printf("\n");
    printRow("all but sealed", total);
    printRow("sealed style", sealed);
    std::printf("\nPer field, share read exactly (every page), all but the sealed style:\n");
    for (int k = 0; k < kFieldCount; ++k)
        if (readField(k))
            std::printf("  %-6s %5d pages %7.2f%%\n", kFields[k], total.fieldPages[k],
                        pct(total.fieldExact[k], total.fieldPages[k]));
    std::printf("  sealed style:");
    for (int k = 0; k < kFieldCount; ++k)
        if (readField(k) && sealed.fieldPages[k])
            std::printf(" %s %.1f", kFields[k], pct(sealed.fieldExact[k], sealed.fieldPages[k]));
    std::printf("\n  %-6s %5d pages %7.2f%% as given by the stand-in (not read)\n", kFields[kKind], total.fieldPages[kKind],
                pct(total.fieldExact[kKind], total.fieldPages[kKind]));
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
