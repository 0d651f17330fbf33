// endtoend_reading: invoice pages read end to end, as an operator gets them.
// Generated pages with their ground truth (both layouts; 1-bit, grey and
// colour; 150 to 300 dpi; every print style; skew, shift and print
// misregistration within the form's tolerances; clean and noisy) go through
// the real driver with the real segmentation exactly as the scan thread
// hands them over (FpGetNewPage on a zeroed record naming the page file),
// then through the client's fill and validation. Prints, per field, the share
// read exactly; the pages with every field exact; the pages that pass
// validation; wrong ciphers that passed their line check; the pages the
// client would take with a wrong field (a field wrong and no check catching
// it); CPU time a page (median and 95th percentile) and the reading
// process's peak memory. The same run times Debian's tesseract (command
// line, English, whole page) on a share of the same page files.
//
// The pages are read in a process of their own (this program started again
// with --reader), so its peak resident memory is the reader's alone.
//
// --pages-from FOLDER reads page files made elsewhere instead: every
// "<page>.json" truth file of the folder beside its page "<page>" (fields in
// "page_record", the date as printed in blocks["2"]["text"], the driver's
// expected result in "working_page"), grouped by their print style, depth
// and whether the page carries marks ("effects").
//
// Every field of every page counts: a field the page does not have must come
// back empty, and text read there is an error.
//
//   endtoend_reading [--pages N] [--seed S] [--work FOLDER] [--keep]
//                    [--errors] [--style NAME] [--tesseract N] [--bin FOLDER]
//                    [--pages-from FOLDER] [--placement standard|wide] [--sealed]
// --placement wide spreads the print over everything the form's tolerances
// admit; --sealed reads the sealed set: the sealed face (Courier Prime) on
// seeds from 900000 on (--seed S reads 900000 + S), which ordinary runs
// refuse.
// --tesseract N times tesseract on every N-th page (0: not at all; default
// 10); --keep leaves the pages and their truth in the work folder; --errors
// lists every field read wrong and every page's CPU time.

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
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
#include <vector>

#include "fill.h"
#include <nlohmann/json.hpp>

#include "fpapi.h"
#include "invoicegen/invoicegen.h"
#include "page_bench.h"
#include "record.h"
#include "validation.h"

namespace fs = std::filesystem;
using namespace invoicegen;
using namespace pagebench;

namespace {

constexpr const char* kNsrsbh = "110101999999999";

struct Style {
    const char* name;
    PrintFont font;
    SymbolHeights symbols;
};

const Style kStyles[] = {
    {"dejavu", PrintFont::DejaVuMono, SymbolHeights::Rules},
    {"liberation", PrintFont::LiberationMono, SymbolHeights::Natural},
    {"freemono", PrintFont::FreeMono, SymbolHeights::Rules},
    {"dejavu-natural", PrintFont::DejaVuMono, SymbolHeights::Natural},
    {"ocr-b", PrintFont::OcrB, SymbolHeights::Natural},
    {"narrow-sans", PrintFont::NarrowSans, SymbolHeights::Natural},
    {"noto", PrintFont::NotoMono, SymbolHeights::Natural},
    {"dots", PrintFont::DotMatrix, SymbolHeights::Rules},
    {"9-pin", PrintFont::Pins9, SymbolHeights::Natural},
    {"24-pin", PrintFont::Pins24, SymbolHeights::Natural},
};
// The sealed set: a face and a range of seeds that no reading decision
// looks at, reported on their own.
const Style kSealedStyles[] = {{"courier-sealed", PrintFont::CourierPrimeSealed, SymbolHeights::Natural}};
constexpr uint64_t kSealedSeeds = 900000;

struct StyleMix {
    const Style* styles = kStyles;
    int count = static_cast<int>(sizeof kStyles / sizeof kStyles[0]);
    const Style& operator[](int i) const { return styles[i % count]; }
};

bool dotted(PrintFont f) { return f == PrintFont::DotMatrix || f == PrintFont::Pins9 || f == PrintFont::Pins24; }

// Page i: the style turns fastest, then the layout, the depth and whether
// the page is noisy; the rest from the page's own random numbers.
PageOptions pageOptions(const StyleMix& styles, uint64_t seed, int i, Placement placement, bool* noisy)
{
    PageOptions o;
    const int j = i / styles.count;
    Rand r{mix(seed * 1000003 + static_cast<uint64_t>(i))};
    o.seed = r.s;
    o.font = styles[i].font;
    o.symbols = styles[i].symbols;
    o.placement = placement;
    *noisy = pickKindAndPaper(r, j, o);
    o.consignee = kNsrsbh;
    // Every fifth clean page as the generator prints by default: upright, in
    // place, plain weight and paper (a light title binarises away on many).
    if (!*noisy && r.chance(0.2))
        return o;
    o.date = r.chance(0.6) ? DateStyle::Chinese : DateStyle::Dashes;
    o.title = static_cast<TitleFace>(static_cast<int>(r.range(0, 3)) % 3);
    o.weight = r.range(-0.6, 0.8);
    o.skewDegrees = r.range(-1.5, 1.5);
    o.shiftX = static_cast<int>(r.range(-40, 40));
    o.shiftY = static_cast<int>(r.range(-40, 40));
    o.printShiftX = static_cast<int>(r.range(-8, 8));
    o.printShiftY = static_cast<int>(r.range(-8, 8));
    if (*noisy) {
        o.noise = r.range(0.2, 0.7);
        o.fade = r.chance(0.5) ? r.range(0, 0.5) : 0;
        o.blur = r.chance(0.5) ? r.range(0, 1.2) : 0;
        o.jpegRoundTrip = o.depth != PixelDepth::Bit1 && o.format != FileFormat::Jpeg && r.chance(0.3);
        o.jpegQuality = static_cast<int>(r.range(55, 90));
    }
    return o;
}

const char* depthName(PixelDepth d)
{
    return d == PixelDepth::Bit1 ? "1-bit" : d == PixelDepth::Grey8 ? "grey" : "colour";
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; }

struct PageRead {
    int32_t rc = -1;
    double cpu = 0;
    FpPageResult record{};
};

// The reading process: loads the driver and reads every page file named in
// `list` (one a line) in turn, each with a freshly zeroed record; writes one
// PageRead a page to `out`.
[[noreturn]] void readPages(const char* driver, const char* list, const char* out)
{
    std::vector<std::string> files;
    {
        std::ifstream in(list);
        for (std::string line; std::getline(in, line);)
            files.push_back(line);
    }
    void* lib = dlopen(driver, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "endtoend_reading: cannot load the driver: %s\n", dlerror());
        _exit(3);
    }
    auto newPage = reinterpret_cast<FpGetNewPageFn>(dlsym(lib, "FpGetNewPage"));
    auto terminate = reinterpret_cast<FpScannerTerminateFn>(dlsym(lib, "FpScannerTerminate"));
    if (!newPage) {
        std::fprintf(stderr, "endtoend_reading: the driver lacks FpGetNewPage\n");
        _exit(3);
    }
    FILE* f = std::fopen(out, "wb");
    if (!f)
        _exit(3);
    for (const std::string& file : files) {
        PageRead p;
        std::memset(&p.record, 0, sizeof p.record);
        std::snprintf(p.record.ImagePath, sizeof p.record.ImagePath, "%s", file.c_str());
        const double t0 = cpuNow();
        p.rc = newPage(&p.record);
        p.cpu = cpuNow() - t0;
        if (std::fwrite(&p, sizeof p, 1, f) != 1)
            _exit(3);
    }
    if (terminate)
        terminate(0);
    // The peak of this program's own memory: VmHWM starts afresh with exec,
    // where the rusage of the process would carry its parent's size at fork.
    long peakKb = -1;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            peakKb = std::atol(line.c_str() + 6);
    if (std::fwrite(&peakKb, sizeof peakKb, 1, f) != 1 || std::fclose(f) != 0)
        _exit(3);
    _exit(0);
}

// CPU seconds (user and system) of one tesseract run on a page file, or a
// negative value when it failed.
double timeTesseract(const std::string& file)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr))
            _exit(127);
        ::setenv("OMP_THREAD_LIMIT", "1", 1);
        execlp("tesseract", "tesseract", file.c_str(), "stdout", "-l", "eng", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return seconds(ru.ru_utime) + seconds(ru.ru_stime);
}

struct Tally {
    int pages = 0, notRead = 0, allExact = 0, validated = 0, cipherPasses = 0, wrongCipherPasses = 0;
    int costly = 0, waits = 0;
    int fieldPages[kFieldCount] = {}, fieldExact[kFieldCount] = {};
    std::vector<double> cpu;
    void add(const Tally& o)
    {
        pages += o.pages, notRead += o.notRead, allExact += o.allExact, validated += o.validated;
        cipherPasses += o.cipherPasses, wrongCipherPasses += o.wrongCipherPasses, costly += o.costly, waits += o.waits;
        for (int k = 0; k < kFieldCount; ++k)
            fieldPages[k] += o.fieldPages[k], fieldExact[k] += o.fieldExact[k];
        cpu.insert(cpu.end(), o.cpu.begin(), o.cpu.end());
    }
    int fieldsExact() const
    {
        int n = 0;
        for (int k = 0; k < kFieldCount; ++k)
            n += fieldExact[k];
        return n;
    }
    int fields() const
    {
        int n = 0;
        for (int k = 0; k < kFieldCount; ++k)
            n += fieldPages[k];
        return n;
    }
};

double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

void printHeader()
{
    std::printf("%-18s %5s | %7s %6s | %6s %6s %6s | %5s %6s | %6s %6s\n", "", "pages", "fields%", "pages%", "valid%",
                "waits", "costly", "Mw ok", "wrongMw", "CPU ms", "p95 ms");
}

void printRow(const std::string& name, const Tally& t)
{
    std::printf("%-18s %5d | %7.2f %6.1f | %6.1f %6d %6d | %5.1f %6d | %6.1f %6.1f\n", name.c_str(), t.pages,
                pct(t.fieldsExact(), t.fields()), pct(t.allExact, t.pages), pct(t.validated, t.pages), t.waits,
                t.costly, pct(t.fieldExact[0], t.fieldPages[0]), t.wrongCipherPasses, 1000 * quantile(t.cpu, 0.5),
                1000 * quantile(t.cpu, 0.95));
}

// One page of the corpus, generated here or read from a folder.
struct Generated {
    std::string file;
    std::string style;  // print style
    std::string depth;  // depth and resolution
    bool noisy = false;  // generated: noisy paper; from a folder: marked (carbon, seal, pen)
    bool dotted = false;
    int layout = 1;
    int expected = kFpOk;  // what FpGetNewPage must return
    std::string enterprise = kNsrsbh;  // whose invoice it is: the "+"-marked party's number
    // Both parties "+"-marked (pages made elsewhere): the client takes no such
    // invoice for either; validation is run as the consignee's, the
    // consignor's mark left out, so that every other rule still counts.
    bool otherPartyMarked = false;
    std::map<std::string, std::string> truth;
};

// The record as validated for the page's enterprise (see otherPartyMarked).
FpPageResult forValidation(const FpPageResult& record, bool otherPartyMarked)
{
    FpPageResult r = record;
    if (otherPartyMarked && r.SID[0] == '+')
        std::memmove(r.SID, r.SID + 1, sizeof r.SID - 1);
    return r;
}

// A page record holding the true fields, as the driver would write them.
FpPageResult recordOf(const std::map<std::string, std::string>& truth)
{
    FpPageResult r{};
    char* const slots[] = {r.Mw, r.DM, r.HM, r.BH, r.RQ, r.CYR, r.BID, r.SID, r.dkdm, r.YF, r.Tax, r.SWJG, r.FpKind};
    const size_t sizes[] = {sizeof r.Mw,  sizeof r.DM,   sizeof r.HM, sizeof r.BH,  sizeof r.RQ,   sizeof r.CYR,   sizeof r.BID,
                            sizeof r.SID, sizeof r.dkdm, sizeof r.YF, sizeof r.Tax, sizeof r.SWJG, sizeof r.FpKind};
    for (int k = 0; k < kFieldCount; ++k) {
        const auto it = truth.find(kFields[k]);
        if (it != truth.end())
            std::snprintf(slots[k], sizes[k], "%s", it->second.c_str());
    }
    return r;
}

// The pages of a folder of truth files (see the head of this file), in name
// order. Throws on a truth file that cannot be read.
std::vector<Generated> pagesFrom(const fs::path& folder)
{
    std::vector<fs::path> truths;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".json" && fs::exists(fs::path(e.path()).replace_extension("")))
            truths.push_back(e.path());
    std::sort(truths.begin(), truths.end());
    std::vector<Generated> pages;
    for (const fs::path& t : truths) {
        std::ifstream in(t);
        const nlohmann::json j = nlohmann::json::parse(in);
        Generated g;
        g.file = fs::path(t).replace_extension("").string();
        const nlohmann::json& record = j.at("page_record");
        for (const char* f : kFields)
            g.truth[f] = record.value(f, "");
        // The record holds the date with its marks as read ("Y" "M" or "-").
        if (j.contains("blocks") && j["blocks"].contains("2") && j["blocks"]["2"].contains("text"))
            g.truth["RQ"] = j["blocks"]["2"]["text"].get<std::string>();
        // The consignee's invoice when it is marked, else the consignor's.
        for (const char* party : {"SID", "BID"})
            if (g.truth[party].size() > 1 && g.truth[party][0] == '+')
                g.enterprise = g.truth[party].substr(1);
        g.otherPartyMarked = g.truth["BID"].starts_with("+") && g.truth["SID"].starts_with("+");
        g.layout = j.value("layout", 1);
        g.expected = j.contains("working_page") ? j["working_page"].value("expected_result", 0) : 0;
        const nlohmann::json& style = j.contains("style") ? j["style"] : j["params"];
        g.style = style.value("style", "?");
        g.dotted = g.style.find("dot") != std::string::npos || g.style.find("pin") != std::string::npos;
        const nlohmann::json& image = j.at("image");
        const int depth = image.value("depth", 8);
        g.depth = std::string(depth == 1 ? "1-bit" : depth == 8 ? "grey" : "colour") + " " +
                  std::to_string(image.value("dpi", 300)) + " dpi";
        g.noisy = j.contains("effects") && j["effects"].contains("applied") && !j["effects"]["applied"].empty();
        pages.push_back(std::move(g));
    }
    return pages;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--reader") == 0)
        readPages(argv[2], argv[3], argv[4]);
    int pages = 200, tesseractEvery = 10;
    uint64_t seed = 19;
    std::string only;
    bool errors = false, keep = false;
    fs::path from = ENDTOEND_BIN, pagesFolder;
    Placement placement = Placement::Standard;
    bool sealed = false;
    fs::path work = fs::temp_directory_path() / ("tarvik-endtoend-" + std::to_string(::getpid()));
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--pages") pages = std::max(1, std::atoi(value()));
        else if (a == "--seed") seed = std::strtoull(value(), nullptr, 10);
        else if (a == "--work") work = value();
        else if (a == "--style") only = value();
        else if (a == "--errors") errors = true;
        else if (a == "--keep") keep = true;
        else if (a == "--tesseract") tesseractEvery = std::max(0, std::atoi(value()));
        else if (a == "--bin") from = value();
        else if (a == "--pages-from") pagesFolder = value();
        else if (a == "--sealed") sealed = true;
        else if (a == "--placement" && i + 1 < argc && (std::strcmp(argv[i + 1], "standard") == 0 || std::strcmp(argv[i + 1], "wide") == 0))
            placement = std::strcmp(argv[++i], "wide") == 0 ? Placement::Wide : Placement::Standard;
        else {
            std::fprintf(stderr, "usage: endtoend_reading [--pages N] [--seed S] [--work FOLDER] [--keep] [--errors] "
                                 "[--style NAME] [--tesseract N] [--bin FOLDER] [--pages-from FOLDER] "
                                 "[--placement standard|wide] [--sealed]\n");
            return 2;
        }
    }
    StyleMix styles;
    if (sealed) {
        styles = {kSealedStyles, static_cast<int>(sizeof kSealedStyles / sizeof kSealedStyles[0])};
        seed += kSealedSeeds;
    } else if (seed >= kSealedSeeds) {
        std::fprintf(stderr, "endtoend_reading: seeds from %llu on are the sealed set's (--sealed)\n",
                     static_cast<unsigned long long>(kSealedSeeds));
        return 2;
    }
    const bool generated = pagesFolder.empty();
    if (generated && !only.empty() &&
        std::none_of(styles.styles, styles.styles + styles.count, [&](const Style& s) { return only == s.name; })) {
        std::fprintf(stderr, "endtoend_reading: no print style \"%s\"\n", only.c_str());
        return 2;
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work / "pages");
    const fs::path driver = installProgramFolder(work, from, {});

    // The corpus, written before the reader starts.
    std::vector<Generated> corpus;
    std::vector<std::string> leftOut;
    if (!generated) {
        try {
            for (Generated& g : pagesFrom(pagesFolder))
                if (only.empty() || g.style == only)
                    corpus.push_back(std::move(g));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "endtoend_reading: %s: %s\n", pagesFolder.c_str(), e.what());
            return 2;
        }
        if (corpus.empty()) {
            std::fprintf(stderr, "endtoend_reading: no pages with truth in %s\n", pagesFolder.c_str());
            return 2;
        }
    }
    for (int i = 0; generated && i < pages; ++i) {
        if (!only.empty() && only != styles[i].name)
            continue;
        Generated g;
        g.style = styles[i].name;
        const PageOptions options = pageOptions(styles, seed, i, placement, &g.noisy);
        g.dotted = dotted(options.font);
        g.layout = options.kind;
        g.depth = std::string(depthName(options.depth)) + " " + std::to_string(options.dpi) + " dpi";
        try {
            const Page p = renderPage(options);
            char base[32];
            std::snprintf(base, sizeof base, "page_%04d", i);
            g.file = writePage(p, (work / "pages" / base).string());
            g.truth = p.truth.fields;
            if (keep)
                std::ofstream((work / "pages" / base).string() + ".json") << groundTruthJson(p, g.file);
        } catch (const std::exception& e) {
            leftOut.push_back(std::to_string(i) + ": " + e.what());
            continue;
        }
        corpus.push_back(std::move(g));
    }

    const fs::path listFile = work / "pages.txt", readsFile = work / "reads.bin";
    {
        std::ofstream list(listFile);
        for (const Generated& g : corpus)
            list << g.file << "\n";
    }
    std::fflush(nullptr);
    const pid_t reader = fork();
    if (reader < 0) {
        std::perror("endtoend_reading: fork");
        return 1;
    }
    if (reader == 0) {
        execl("/proc/self/exe", argv[0], "--reader", driver.c_str(), listFile.c_str(), readsFile.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (waitpid(reader, &status, 0) != reader || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "endtoend_reading: the reading process failed (status %d)\n", status);
        return 1;
    }
    std::vector<PageRead> reads(corpus.size());
    long peakKb = 0;
    {
        std::ifstream in(readsFile, std::ios::binary);
        in.read(reinterpret_cast<char*>(reads.data()), static_cast<std::streamsize>(reads.size() * sizeof(PageRead)));
        in.read(reinterpret_cast<char*>(&peakKb), sizeof peakKb);
        if (!in) {
            std::fprintf(stderr, "endtoend_reading: the reading process left too few results\n");
            return 1;
        }
    }

    Tally total, clean, noisy, printed, printedBy[2], byLayout[2];
    std::map<std::string, Tally> byStyle, byDepth;
    int refusals = 0, refusedRight = 0, truthInvalid = 0;
    for (size_t n = 0; n < corpus.size(); ++n) {
        const Generated& g = corpus[n];
        PageRead& r = reads[n];
        if (g.expected != kFpOk) {
            // A page the driver must refuse has no fields to read.
            ++refusals;
            refusedRight += r.rc == g.expected;
            if (r.rc != g.expected && errors)
                std::printf("%s: result %d, expected %d\n", fs::path(g.file).filename().c_str(), r.rc, g.expected);
            continue;
        }
        Tally t;
        t.pages = 1;
        t.cpu.push_back(r.cpu);
        if (errors)
            std::printf("%s: %.1f ms CPU\n", fs::path(g.file).filename().c_str(), 1000 * r.cpu);
        t.notRead = r.rc != kFpOk;
        // The client fills the replica from whatever came back (a negative
        // code included) unless the driver said there was no page.
        tarvik::ReplicaFields replica;
        bool validated = false;
        if (r.rc != 1 && r.rc != 2 && r.rc != 4 && r.rc != 16) {
            const FpPageResult record = forValidation(r.record, g.otherPartyMarked);
            tarvik::FillReplica(record, replica);
            validated = tarvik::ValidateReplica(replica, record, g.enterprise).passed;
        }
        {
            const FpPageResult right = forValidation(recordOf(g.truth), g.otherPartyMarked);
            tarvik::ReplicaFields fields;
            tarvik::FillReplica(right, fields);
            const tarvik::ValidationOutcome v = tarvik::ValidateReplica(fields, right, g.enterprise);
            truthInvalid += !v.passed;
            if (!v.passed && errors)
                std::printf("%s: the true fields fail validation (rule %d)\n", fs::path(g.file).filename().c_str(), v.step);
        }
        const std::string kind = fieldOf(r.record, 12);
        const bool cipherPasses = validated && tarvik::CipherCheckMask(fieldOf(r.record, 0), kind) == 0;
        bool all = true, otherWrong = false;
        for (int k = 0; k < kFieldCount; ++k) {
            const auto it = g.truth.find(kFields[k]);
            const std::string truth = it == g.truth.end() ? std::string() : it->second;
            const std::string read = fieldOf(r.record, k);
            ++t.fieldPages[k];
            const bool ok = read == truth;
            t.fieldExact[k] += ok;
            all = all && ok;
            if (!ok && k != 0)
                otherWrong = true;
            if (!ok && errors) {
                std::printf("%s %s %s L%d %s: %s read \"%s\"", fs::path(g.file).filename().c_str(), g.style.c_str(),
                            g.depth.c_str(), g.layout, g.noisy ? (generated ? "noisy" : "marked") : (generated ? "clean" : "plain"),
                            kFields[k], read.c_str());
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
        const bool cipherRight = fieldOf(r.record, 0) == g.truth.at("Mw");
        t.allExact = all;
        t.validated = validated;
        t.cipherPasses = cipherPasses;
        t.wrongCipherPasses = cipherPasses && !cipherRight;
        // The operator is stopped when validation fails; a cipher failing its
        // line check is shown in red. Anything wrong past both is taken.
        t.waits = !validated;
        t.costly = validated && (otherWrong || (cipherPasses && !cipherRight));
        if (t.costly && errors)
            std::printf("%s: taken with a wrong field\n", fs::path(g.file).filename().c_str());
        total.add(t);
        (g.noisy ? noisy : clean).add(t);
        if (!g.dotted) {
            printed.add(t);
            printedBy[g.noisy].add(t);
        }
        byLayout[g.layout == 2].add(t);
        byStyle[g.style].add(t);
        byDepth[g.depth].add(t);
    }

    // tesseract on every N-th page of the same files.
    std::vector<double> oursT, theirsT;
    int tesseractFailed = 0;
    bool haveTesseract = false;
    if (tesseractEvery > 0) {
        haveTesseract = std::system("command -v tesseract >/dev/null 2>&1") == 0;
        for (size_t n = 0; haveTesseract && n < corpus.size(); n += static_cast<size_t>(tesseractEvery)) {
            if (corpus[n].expected != kFpOk)
                continue;
            const double t = timeTesseract(corpus[n].file);
            if (t < 0) {
                ++tesseractFailed;
                continue;
            }
            theirsT.push_back(t);
            oursT.push_back(reads[n].cpu);
        }
    }

    double load[3] = {};
    if (getloadavg(load, 3) < 0)
        load[0] = -1;
    if (generated)
        std::printf("\nEnd to end: %zu pages from seed %llu%s, %s placement (%zu not rendered), real driver and "
                    "segmentation; load average %.2f\n",
                    corpus.size(), static_cast<unsigned long long>(seed), sealed ? " (the sealed set)" : "",
                    placement == Placement::Wide ? "wide" : "standard", leftOut.size(), load[0]);
    else
        std::printf("\nEnd to end: %zu pages from %s, real driver and segmentation; load average %.2f\n", corpus.size(),
                    pagesFolder.c_str(), load[0]);
    for (const std::string& w : leftOut)
        std::printf("  not rendered: page %s\n", w.c_str());
    std::printf("fields%%: fields read exactly (a field the page lacks must come back empty); pages%%: pages with every "
                "field exact;\nvalid%%: pages passing the client's validation; waits: pages held for the operator; "
                "costly: pages taken\nwith a wrong field (no check caught it); Mw ok: cipher exact %%; wrongMw: wrong "
                "ciphers passing the line check\n\n");
    printHeader();
    std::vector<std::string> styleNames;
    if (generated) {
        for (int k = 0; k < styles.count; ++k)
            styleNames.push_back(styles[k].name);
    } else {
        for (const auto& [name, t] : byStyle)
            styleNames.push_back(name);
    }
    for (const std::string& s : styleNames)
        if (byStyle.count(s))
            printRow(s, byStyle[s]);
    std::printf("\n");
    for (auto& [name, t] : byDepth)
        printRow(name, t);
    std::printf("\n");
    printRow("layout 1", byLayout[0]);
    printRow("layout 2", byLayout[1]);
    const char* plain = generated ? "clean" : "plain";
    const char* marked = generated ? "noisy" : "marked";
    printRow(plain, clean);
    printRow(marked, noisy);
    printRow(std::string("printed ") + plain, printedBy[0]);
    printRow(std::string("printed ") + marked, printedBy[1]);
    printRow("printed (no dots)", printed);
    printRow("all", total);

    std::printf("\nPer field, share read exactly (%s / %s / layout 1 / layout 2 / all):\n", plain, marked);
    for (int k = 0; k < kFieldCount; ++k)
        std::printf("  %-6s %7.2f%% %7.2f%% %7.2f%% %7.2f%% %7.2f%%  (%d pages)\n", kFields[k],
                    pct(clean.fieldExact[k], clean.fieldPages[k]), pct(noisy.fieldExact[k], noisy.fieldPages[k]),
                    pct(byLayout[0].fieldExact[k], byLayout[0].fieldPages[k]),
                    pct(byLayout[1].fieldExact[k], byLayout[1].fieldPages[k]), pct(total.fieldExact[k], total.fieldPages[k]),
                    total.fieldPages[k]);
    if (truthInvalid)
        std::printf("\nPages whose true fields fail the client's validation themselves (both parties marked, ...): %d\n",
                    truthInvalid);
    if (refusals)
        std::printf("\nPages the driver must refuse: %d, refused with the expected result: %d\n", refusals, refusedRight);
    std::printf("\nPages not read (result other than 0): %d; wrong ciphers passing the line check: %d; costly pages: %d\n",
                total.notRead, total.wrongCipherPasses, total.costly);
    std::printf("CPU a page: median %.1f ms, 95th percentile %.1f ms; reading process peak memory %.1f MB\n",
                1000 * quantile(total.cpu, 0.5), 1000 * quantile(total.cpu, 0.95), static_cast<double>(peakKb) / 1024.0);
    if (tesseractEvery == 0) {
        std::printf("tesseract: not run (--tesseract 0)\n");
    } else if (!haveTesseract) {
        std::printf("tesseract: not installed (Debian package tesseract-ocr)\n");
    } else if (theirsT.empty()) {
        std::printf("tesseract: failed on every page (%d)\n", tesseractFailed);
    } else {
        double ours = 0, theirs = 0;
        for (size_t n = 0; n < theirsT.size(); ++n)
            ours += oursT[n], theirs += theirsT[n];
        std::printf("tesseract (eng, whole page, one thread) on %zu of the pages: median %.0f ms CPU a page; ours on the "
                    "same pages %.1f ms; ratio %.1f (total CPU)%s\n",
                    theirsT.size(), 1000 * quantile(theirsT, 0.5), 1000 * quantile(oursT, 0.5),
                    ours > 0 ? theirs / ours : 0.0,
                    tesseractFailed ? (", " + std::to_string(tesseractFailed) + " runs failed").c_str() : "");
    }
    if (!keep)
        fs::remove_all(work, ec);
    else
        std::printf("pages and truth kept in %s\n", (work / "pages").c_str());
    return 0;
}
