// Ground truth JSON, page files, corpus and its option mix.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "invoicegen/invoicegen.h"
#include "output_parts.h"
#include "rng.h"

namespace invoicegen {
namespace detail {

std::string quote(const std::string& s) {
    std::string o = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': o += "\\\""; break;
        case '\\': o += "\\\\"; break;
        case '\n': o += "\\n"; break;
        case '\t': o += "\\t"; break;
        default:
            if (c < 0x20) {
                char b[8];
                std::snprintf(b, sizeof b, "\\u%04x", c);
                o += b;
            } else {
                o += static_cast<char>(c);
            }
        }
    }
    return o + "\"";
}

std::string rectJson(const Rect& r) {
    char b[96];
    std::snprintf(b, sizeof b, "[%d,%d,%d,%d]", r.left, r.top, r.right, r.bottom);
    return b;
}

std::string num(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.4f", v);
    return b;
}

// The text is a number on purpose: callers write it into the JSON without quotes.
const char* depthName(PixelDepth d) { return d == PixelDepth::Bit1 ? "1" : d == PixelDepth::Grey8 ? "8" : "24"; }
const char* formatName(FileFormat f) {
    switch (f) {
    case FileFormat::Tiff: return "tiff";
    case FileFormat::Bmp: return "bmp";
    case FileFormat::Gif: return "gif";
    case FileFormat::Jpeg: return "jpeg";
    }
    return "";
}
const char* fontName(PrintFont f) {
    switch (f) {
    case PrintFont::DejaVuMono: return "dejavu-mono";
    case PrintFont::LiberationMono: return "liberation-mono";
    case PrintFont::FreeMono: return "freemono";
    case PrintFont::DotMatrix: return "dot-matrix";
    case PrintFont::OcrB: return "ocr-b";
    case PrintFont::NarrowSans: return "narrow-sans";
    case PrintFont::Pins9: return "9-pin";
    case PrintFont::Pins24: return "24-pin";
    case PrintFont::NotoMono: return "noto-mono";
    case PrintFont::CourierPrimeSealed: return "courier-prime-sealed";
    }
    return "";
}

// Shared by the truth files and the manifest, so both describe a page's options in the same form.
// The names of enumerators are fixed text and go in as they are; the free strings consignee and
// blank must pass through quote.
std::string optionsJson(const PageOptions& o) {
    std::ostringstream s;
    s << "{\"seed\":" << o.seed << ",\"kind\":" << o.kind << ",\"depth\":" << depthName(o.depth) << ",\"dpi\":" << o.dpi
      << ",\"format\":\"" << formatName(o.format) << "\",\"tiff_g4\":" << (o.tiffG4 ? "true" : "false") << ",\"font\":\""
      << fontName(o.font) << "\",\"symbols\":\"" << (o.symbols == SymbolHeights::Rules ? "rules" : "natural")
      << "\",\"placement\":\"" << (o.placement == Placement::Wide ? "wide" : "standard")
      << "\",\"date\":\"" << (o.date == DateStyle::Chinese ? "chinese" : "dashes") << "\",\"title\":\""
      << (o.title == TitleFace::Ming ? "ming" : o.title == TitleFace::Droid ? "droid" : "hei") << "\",\"negative\":"
      << (o.negative ? "true" : "false") << ",\"skew\":" << num(o.skewDegrees) << ",\"shift\":[" << o.shiftX << ","
      << o.shiftY << "],\"print_shift\":[" << o.printShiftX << "," << o.printShiftY << "],\"consignee\":" << quote(o.consignee)
      << ",\"blank\":" << quote(o.blank) << ",\"weight\":" << num(o.weight) << ",\"fade\":" << num(o.fade) << ",\"noise\":" << num(o.noise)
      << ",\"blur\":" << num(o.blur) << ",\"tint\":" << (o.tint ? "true" : "false") << ",\"jpeg_quality\":" << o.jpegQuality
      << ",\"jpeg_round_trip\":" << (o.jpegRoundTrip ? "true" : "false") << "}";
    return s.str();
}

// Creates each missing folder along the path: "a/b" makes "a", then "a/b". The empty prefix before
// a leading slash is skipped, and a name that already exists is accepted.
void makeDirs(const std::string& path) {
    std::string cur;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!cur.empty() && ::mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST)
                throw GenError("cannot create folder " + cur + ": " + std::strerror(errno));
        }
        if (i < path.size()) cur += path[i];
    }
}

// Writes to a side file and renames it into place, so the final name does not show a half-written
// file. After a failure the .part file may remain.
void writeFile(const std::string& path, const void* data, size_t n) {
    const std::string tmp = path + ".part";
    {
        // The inner scope closes the stream, and so flushes it, before the rename.
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
        if (!f) throw GenError("cannot write " + path);
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) throw GenError("cannot write " + path + ": " + std::strerror(errno));
}

}  // namespace detail

using namespace detail;

// Lays out the whole truth document by hand. imageFile is written as given; writeImageWithTruth
// passes the bare file name.
std::string groundTruthJson(const Page& page, const std::string& imageFile) {
    const GroundTruth& t = page.truth;
    std::ostringstream s;
    s << "{\n  \"image\": " << quote(imageFile) << ",\n  \"width\": " << page.image.width << ",\n  \"height\": "
      << page.image.height << ",\n  \"dpi\": " << page.image.dpi << ",\n  \"bits\": " << depthName(page.image.depth)
      << ",\n  \"negative\": " << (page.options.negative ? "true" : "false") << ",\n  \"layout\": " << t.layout
      << ",\n  \"options\": " << optionsJson(page.options) << ",\n  \"fields\": {";
    // A fixed order keeps the output independent of how the fields are stored. The loop bound
    // below must match the number of keys here.
    static const char* kOrder[] = {"Mw", "DM", "HM", "BH", "RQ", "CYR", "SWJG", "BID", "SID", "dkdm", "YF", "Tax", "FpKind"};
    for (size_t i = 0; i < 13; ++i) {
        auto it = t.fields.find(kOrder[i]);
        // A missing field is written as an empty string, so readers find all the keys on every
        // page.
        s << (i ? ", " : "") << "\n    " << quote(kOrder[i]) << ": " << quote(it == t.fields.end() ? "" : it->second);
    }
    const HeaderTruth& h = t.header;
    const PaperTruth& p = t.paper;
    s << "\n  },\n  \"transform\": {\"skew_degrees\": " << num(t.transform.skewDegrees) << ", \"shift\": ["
      << t.transform.shiftX << ", " << t.transform.shiftY << "], \"scale\": " << num(t.transform.scale)
      << ", \"center\": [" << std::lround(t.transform.centreX) << ", " << std::lround(t.transform.centreY)
      << "]},\n  \"header\": {\"layout\": " << h.layout << ", \"marks\": " << h.marks << ", \"flat_mark\": " << h.flatMark
      << ", \"small_on_behalf\": " << (h.smallOnBehalf ? "true" : "false") << ", \"title\": [" << h.titleLeft << ", "
      << h.titleRight << "]},\n  \"paper\": {\"form_shift\": [" << p.formShiftX << ", " << p.formShiftY
      << "], \"printer_shift\": [" << p.printerShiftX << ", " << p.printerShiftY << "], \"frame\": " << rectJson(p.frame)
      << ", \"title\": " << rectJson(p.title) << ", \"code_above_number\": " << p.codeAboveNumber << ", \"cells\": {";
    // Blocks with an empty cell are skipped, so the index cannot tell whether a comma is due; this
    // flag does.
    bool first = true;
    for (int b = 0; b < kBlocks; ++b)
        if (!p.cells[b].empty()) {
            s << (first ? "" : ", ") << "\"" << b << "\": {\"cell\": " << rectJson(p.cells[b]) << ", \"pitch\": " << p.pitch[b]
              << "}";
            first = false;
        }
    s << "}},\n  \"blocks\": [";
    for (size_t i = 0; i < t.blocks.size(); ++i) {
        const BlockTruth& b = t.blocks[i];
        s << (i ? "," : "") << "\n    {\"block\": " << b.block << ", \"lines\": " << b.lines << ", \"text\": " << quote(b.text)
          << ", \"boxes\": [";
        // Each box carries a single char as its code, separate from the block's full text.
        for (size_t k = 0; k < b.chars.size(); ++k)
            s << (k ? ", " : "") << "{\"c\": " << quote(std::string(1, b.chars[k].code)) << ", \"r\": " << rectJson(b.chars[k].rect)
              << "}";
        s << "]}";
    }
    s << "\n  ]\n}\n";
    return s.str();
}

namespace detail {

// The image goes out before its JSON, so a freshly written truth file has its image beside it.
// truth is called with the file name only and returns the JSON text.
std::string writeImageWithTruth(const std::string& base, const Image& image, const PageOptions& o,
                                const std::function<std::string(const std::string&)>& truth) {
    const std::string path = base + fileExtension(o.format);
    const std::vector<uint8_t> bytes = encodeImage(image, o);
    writeFile(path, bytes.data(), bytes.size());
    const auto slash = path.find_last_of('/');
    // For the base "out/page_0001" and TIFF, truth receives "page_0001.tif", so a corpus folder
    // can be moved without breaking its references.
    const std::string json = truth(slash == std::string::npos ? path : path.substr(slash + 1));
    writeFile(base + ".json", json.data(), json.size());
    return path;
}

// fields is raw JSON put in as it stands, so it must start with a comma or be empty. The comma
// between entries is added by writeCorpusPages.
std::string manifestEntry(const std::string& name, const PageOptions& o, const std::string& fields) {
    return "\n    {\"image\": " + quote(name + fileExtension(o.format)) + ", \"truth\": " + quote(name + ".json") + fields +
           ", \"options\": " + optionsJson(o) + "}";
}

}  // namespace detail

std::string writePage(const Page& page, const std::string& base) {
    return writeImageWithTruth(base, page.image, page.options,
                               [&](const std::string& file) { return groundTruthJson(page, file); });
}

// Draws one page's options from a generator seeded by baseSeed and index alone, so the choice
// takes nothing from other pages. The order of the draws is part of the result: adding, removing
// or moving one changes the options drawn after it for the same seed.
PageOptions mixedOptions(uint64_t baseSeed, int index) {
    Rng r(mix64(baseSeed) ^ mix64(0xC0FFEEull + static_cast<uint64_t>(index)));
    PageOptions o;
    o.seed = r.next();
    o.kind = r.chance(0.5) ? 1 : 2;
    const double d = r.uniform();
    // One draw splits into 40% 1-bit, 40% grey and 20% colour.
    o.depth = d < 0.4 ? PixelDepth::Bit1 : d < 0.8 ? PixelDepth::Grey8 : PixelDepth::Colour24;
    if (o.depth == PixelDepth::Bit1) {
        o.dpi = 300;  // the driver enlarges only grey pages
        const double f = r.uniform();
        // 55% TIFF, 25% BMP, 20% GIF. JPEG is left out because encodeJpeg refuses 1-bit pages.
        o.format = f < 0.55 ? FileFormat::Tiff : f < 0.8 ? FileFormat::Bmp : FileFormat::Gif;
        o.tiffG4 = r.chance(0.8);
        o.negative = r.chance(0.12);
    } else {
        const double q = r.uniform();
        // 65% at 300 dpi, 20% at 200 and 15% at 150.
        o.dpi = q < 0.65 ? 300 : q < 0.85 ? 200 : 150;
        const double f = r.uniform();
        // Grey pages get 30% TIFF, 35% JPEG, 20% BMP and 15% GIF. Colour pages have no GIF share,
        // because encodeGif refuses them.
        if (o.depth == PixelDepth::Grey8)
            o.format = f < 0.3 ? FileFormat::Tiff : f < 0.65 ? FileFormat::Jpeg : f < 0.85 ? FileFormat::Bmp : FileFormat::Gif;
        else
            o.format = f < 0.5 ? FileFormat::Jpeg : f < 0.75 ? FileFormat::Tiff : FileFormat::Bmp;
        o.tint = r.chance(0.7);
        // For JPEG pages the short circuit skips the draw itself, not just its result, so the
        // later values come from an earlier point in the sequence.
        o.jpegRoundTrip = o.format != FileFormat::Jpeg && r.chance(0.3);
    }
    // Picks by numeric value, so reordering the PrintFont enumerators would change which fonts a
    // seed gives. The title below is chosen the same way.
    o.font = static_cast<PrintFont>(r.range(0, 3));
    o.date = r.chance(0.6) ? DateStyle::Chinese : DateStyle::Dashes;
    o.title = static_cast<TitleFace>(r.range(0, 2));
    // About three pages in ten stay exactly straight; the rest get a skew between -2 and 2
    // degrees.
    o.skewDegrees = r.chance(0.3) ? 0 : r.uniform(-2, 2);
    o.shiftX = r.range(-60, 60);
    o.shiftY = r.range(-60, 60);
    o.weight = r.uniform(-0.6, 1);
    o.fade = r.chance(0.4) ? r.uniform(0, 0.8) : 0;
    o.noise = r.chance(0.6) ? r.uniform(0, 0.8) : 0;
    o.blur = r.chance(0.5) ? r.uniform(0, 1.6) : 0;
    o.jpegQuality = r.range(45, 92);
    o.printShiftX = r.range(-8, 8);
    o.printShiftY = r.range(-8, 8);
    return o;
}

namespace detail {

// Calls page for each index and collects the image paths and manifest entries in page order. The
// callback gets the index, a name without folder and the entry to fill; it runs on two threads at
// once when count is 2 or more, so it must not change shared state without a lock.
std::vector<std::string> writeCorpusPages(const std::string& folder, int count, uint64_t baseSeed, const std::string& form,
                                          const char* prefix,
                                          const std::function<std::string(int, const std::string&, std::string*)>& page) {
    if (count < 0) throw GenError("page count must not be negative");
    makeDirs(folder);
    // Sized up front so that each worker writes only the elements of its own pages. Growing the
    // vectors inside the threads would need a lock.
    std::vector<std::string> images(static_cast<size_t>(count)), entries(static_cast<size_t>(count));
    // Pages are independent: two workers share the pages in turn.
    const int workers = std::max(1, std::min(2, count));
    std::mutex failMutex;
    std::string failure;
    auto work = [&](int first) {
        try {
            // With two workers, one takes pages 0, 2, 4 and the other 1, 3, 5. For a count of 0
            // there is one worker whose loop does not run, and the manifest lists no pages.
            for (int i = first; i < count; i += workers) {
                {
                    // Checked before each page, so one worker's failure stops the other at its
                    // next page. The inner block releases the lock before the slow rendering
                    // starts.
                    std::lock_guard<std::mutex> lock(failMutex);
                    if (!failure.empty()) return;
                }
                char name[32];
                // Numbers start at 1: index 0 with prefix "page" gives "page_0001". Past 9999 the
                // number simply grows wider.
                std::snprintf(name, sizeof name, "%s_%04d", prefix, i + 1);
                images[static_cast<size_t>(i)] = page(i, name, &entries[static_cast<size_t>(i)]);
            }
        } catch (const std::exception& ex) {
            // An exception leaving a thread function would end the process, so its message is kept
            // and thrown again after the join. The first failure wins.
            std::lock_guard<std::mutex> lock(failMutex);
            if (failure.empty()) failure = ex.what();
        }
    };
    std::vector<std::thread> threads;
    for (int w = 1; w < workers; ++w) threads.emplace_back(work, w);
    // The calling thread works as worker 0, so only one extra thread is started. work catches
    // standard exceptions itself, which lets control reach the joins below.
    work(0);
    for (auto& t : threads) t.join();
    // Thrown before the manifest is written, so a failed run writes no new one, though pages
    // already finished stay in the folder.
    if (!failure.empty()) throw GenError(failure);
    std::ostringstream m;
    m << "{\n  \"base_seed\": " << baseSeed << ",\n";
    if (!form.empty()) m << "  \"form\": " << quote(form) << ",\n";
    m << "  \"count\": " << count << ",\n  \"pages\": [";
    for (int i = 0; i < count; ++i) m << (i ? "," : "") << entries[static_cast<size_t>(i)];
    m << "\n  ]\n}\n";
    const std::string text = m.str();
    writeFile(folder + "/manifest.json", text.data(), text.size());
    return images;
}

}  // namespace detail

// Renders each page from its mixed options and adds the page's FpKind to its manifest entry. A
// page without that field makes at() throw, which ends the run through the worker's catch.
std::vector<std::string> writeCorpus(const std::string& folder, int count, uint64_t baseSeed) {
    return writeCorpusPages(folder, count, baseSeed, "", "page", [&](int i, const std::string& name, std::string* entry) {
        const PageOptions o = mixedOptions(baseSeed, i);
        const Page p = renderPage(o);
        *entry = manifestEntry(name, o, ", \"kind\": " + quote(p.truth.fields.at("FpKind")));
        return writePage(p, folder + "/" + name);
    });
}

}  // namespace invoicegen
