// tarvik-invoicegen: renders synthetic transport invoice pages with ground truth.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "invoicegen/invoicegen.h"

using namespace invoicegen;

namespace {

// Prints the help text to stderr, so stdout carries only results such as the path of a written
// page. main calls it when no mode is given and when the mode is not one of the four.
void usage() {
    std::fprintf(stderr,
                 "usage:\n"
                 "  tarvik-invoicegen page --out BASE [--seed N] [--kind 01|02] [--bits 1|8|24] [--dpi 300|200|150]\n"
                 "                    [--format tiff|bmp|gif|jpeg] [--tiff-none] [--font dejavu|liberation|freemono|dots|\n"
                 "                    ocrb|narrow|pin9|pin24|noto|courier-sealed] [--symbols natural|rules] [--date chinese|dashes]\n"
                 "                    [--title hei|ming|droid] [--placement standard|wide] [--negative] [--skew DEG] [--shift X,Y] [--print-shift X,Y]\n"
                 "                    [--consignee TAXPAYER_NO] [--blank BH] [--weight W] [--fade F] [--noise N] [--blur B] [--tint]\n"
                 "                    [--quality Q] [--jpeg-artefacts] [--preview PNG [--crop L,T,R,B]]\n"
                 "  tarvik-invoicegen corpus --out FOLDER [--count N] [--seed N]\n"
                 "  tarvik-invoicegen vat --out BASE [--seed N] [--cipher 84|108] [--bits 1|8|24] [--dpi 300|200|150]\n"
                 "                    [--format ...] [--tiff-none] [--font ...] [--skew DEG] [--shift X,Y] [--print-shift X,Y]\n"
                 "                    [--weight W] [--fade F] [--noise N] [--blur B] [--tint] [--quality Q] [--jpeg-artefacts]\n"
                 "                    [--preview PNG [--crop L,T,R,B]]\n"
                 "  tarvik-invoicegen vat-corpus --out FOLDER [--count N] [--seed N]\n"
                 "Writes BASE.<ext> and BASE.json; a corpus writes page_NNNN (vat_NNNN) files and manifest.json.\n");
}

// Accepts a text only when strtod consumes all of it. "1.5" passes; "1.5mm" stops at the "m" and
// fails; an empty text leaves end at s and fails. *out is written even on failure, so callers must
// test the result before using it.
bool parseNumber(const char* s, double* out) {
    char* end = nullptr;
    *out = std::strtod(s, &end);
    return end != s && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    // Exit status 2 stands for a missing or unknown mode, 1 for an exception caught below, 0 for
    // success.
    if (argc < 2) {
        usage();
        return 2;
    }
    const std::string mode = argv[1];
    std::string out, preview;
    // Left, top, right, bottom in pixels of the rendered page. All zeros means no crop: a right or
    // bottom edge that does not lie beyond its left or top edge falls back to the image edge in
    // writePreview.
    int crop[4] = {0, 0, 0, 0};
    // Both page modes render from these options; the corpus modes take only the seed from them, so
    // other page options are parsed there but have no effect.
    PageOptions o;
    int count = 100;
    int cipher = 108;
    try {
        // Each pass handles one option, and options that take a value move i on themselves. Names
        // must match exactly, so "--seed=5" ends as an unknown option. When an option is repeated,
        // the later value replaces the earlier one.
        for (int i = 2; i < argc; ++i) {
            const std::string a = argv[i];
            // Consumes the next argument by advancing the loop's own i, so it must be called once
            // per expected value. The argument is taken as it stands, which lets negative numbers
            // such as "-1.5" through, but also takes a following option name as the value.
            auto value = [&]() -> const char* {
                if (i + 1 >= argc) throw GenError("missing value after " + a);
                return argv[++i];
            };
            // Takes its argument through value(), so it also moves i on by one. The result is a
            // double; options stored as int cut off the fraction in their cast.
            auto number = [&]() {
                const char* v = value();
                double d;
                if (!parseNumber(v, &d)) throw GenError("not a number after " + a + ": " + v);
                return d;
            };
            if (a == "--out") out = value();
            else if (a == "--seed") o.seed = std::strtoull(value(), nullptr, 10);
            else if (a == "--count") count = static_cast<int>(number());
            else if (a == "--cipher") cipher = static_cast<int>(number());
            else if (a == "--kind") {
                const std::string k = value();
                if (k != "01" && k != "02") throw GenError("kind must be 01 or 02");
                // The check above leaves only "02" for the other branch.
                o.kind = k == "01" ? 1 : 2;
            } else if (a == "--bits") {
                const int b = static_cast<int>(number());
                if (b != 1 && b != 8 && b != 24) throw GenError("bits must be 1, 8 or 24");
                // The enumerators of PixelDepth equal their bit counts, so the cast is valid once
                // b is known to be 1, 8 or 24.
                o.depth = static_cast<PixelDepth>(b);
            } else if (a == "--dpi") o.dpi = static_cast<int>(number());
            else if (a == "--format") {
                const std::string f = value();
                if (f == "tiff") o.format = FileFormat::Tiff;
                else if (f == "bmp") o.format = FileFormat::Bmp;
                else if (f == "gif") o.format = FileFormat::Gif;
                else if (f == "jpeg") o.format = FileFormat::Jpeg;
                else throw GenError("unknown format " + f);
            } else if (a == "--tiff-none") o.tiffG4 = false;
            else if (a == "--font") {
                const std::string f = value();
                if (f == "dejavu") o.font = PrintFont::DejaVuMono;
                else if (f == "liberation") o.font = PrintFont::LiberationMono;
                else if (f == "freemono") o.font = PrintFont::FreeMono;
                else if (f == "dots") o.font = PrintFont::DotMatrix;
                else if (f == "ocrb") o.font = PrintFont::OcrB;
                else if (f == "narrow") o.font = PrintFont::NarrowSans;
                else if (f == "pin9") o.font = PrintFont::Pins9;
                else if (f == "pin24") o.font = PrintFont::Pins24;
                else if (f == "noto") o.font = PrintFont::NotoMono;
                else if (f == "courier-sealed") o.font = PrintFont::CourierPrimeSealed;
                else throw GenError("unknown font " + f);
            } else if (a == "--symbols") {
                const std::string v = value();
                if (v != "rules" && v != "natural") throw GenError("symbols must be rules or natural");
                o.symbols = v == "rules" ? SymbolHeights::Rules : SymbolHeights::Natural;
            } else if (a == "--date") {
                const std::string d = value();
                if (d != "chinese" && d != "dashes") throw GenError("date must be chinese or dashes");
                o.date = d == "chinese" ? DateStyle::Chinese : DateStyle::Dashes;
            } else if (a == "--title") {
                const std::string t = value();
                if (t != "hei" && t != "ming" && t != "droid") throw GenError("title must be hei, ming or droid");
                // The names were checked above, so the last branch is reached only for "hei".
                o.title = t == "ming" ? TitleFace::Ming : t == "droid" ? TitleFace::Droid : TitleFace::Hei;
            } else if (a == "--placement") {
                const std::string p = value();
                if (p != "standard" && p != "wide") throw GenError("placement must be standard or wide");
                o.placement = p == "wide" ? Placement::Wide : Placement::Standard;
            } else if (a == "--negative") o.negative = true;
            else if (a == "--skew") o.skewDegrees = number();
            else if (a == "--shift") {
                int x = 0, y = 0;
                // Both conversions must succeed: "10,-5" gives x = 10 and y = -5, while "10" alone
                // converts one number and throws. Parsing into locals keeps the options untouched
                // on failure.
                if (std::sscanf(value(), "%d,%d", &x, &y) != 2) throw GenError("shift must be X,Y");
                o.shiftX = x, o.shiftY = y;
            } else if (a == "--print-shift") {
                int x = 0, y = 0;
                if (std::sscanf(value(), "%d,%d", &x, &y) != 2) throw GenError("print shift must be X,Y");
                o.printShiftX = x, o.printShiftY = y;
            } else if (a == "--consignee") o.consignee = value();
            else if (a == "--blank") o.blank = value();
            else if (a == "--weight") o.weight = number();
            else if (a == "--fade") o.fade = number();
            else if (a == "--noise") o.noise = number();
            else if (a == "--blur") o.blur = number();
            else if (a == "--tint") o.tint = true;
            else if (a == "--quality") o.jpegQuality = static_cast<int>(number());
            else if (a == "--jpeg-artefacts") o.jpegRoundTrip = true;
            else if (a == "--preview") preview = value();
            else if (a == "--crop") {
                if (std::sscanf(value(), "%d,%d,%d,%d", &crop[0], &crop[1], &crop[2], &crop[3]) != 4)
                    throw GenError("crop must be L,T,R,B");
            }
            else throw GenError("unknown option " + a);
        }
        // Tested after the loop because --out may stand anywhere among the options, and before any
        // rendering starts.
        if (out.empty()) throw GenError("--out is required");
        // Writes the crop of a page as a grey PNG, or nothing without --preview. Both single-page
        // modes share it.
        auto writePreview = [&](const Image& im) {
            if (preview.empty()) return;
            const int l = std::max(0, crop[0]), t = std::max(0, crop[1]);
            // In a 2800 x 2200 image, a crop of 100,50,400,250 gives l = 100, r = 400 and a
            // preview 300 pixels wide and 200 high. With 100,50,0,0 the preview runs from that
            // corner to the right and bottom edges.
            const int r = crop[2] > l ? std::min(crop[2], im.width) : im.width;
            const int b = crop[3] > t ? std::min(crop[3], im.height) : im.height;
            Image c;
            // The depth keeps its default, Grey8, so a row takes one byte per pixel and the stride
            // equals the width.
            c.width = r - l, c.height = b - t, c.stride = c.width, c.dpi = im.dpi;
            c.data.resize(static_cast<size_t>(c.width) * static_cast<size_t>(c.height));
            // Reading through grey() makes one loop serve all page depths; a 1-bit page yields
            // just 0 and 255.
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x) c.row(y)[x] = static_cast<uint8_t>(im.grey(l + x, t + y));
            writePng(c, preview);
        };
        if (mode == "page") {
            // Unusable options make renderPage throw, before any file is written.
            const Page page = renderPage(o);
            const std::string path = writePage(page, out);
            std::printf("%s\n", path.c_str());
            // Comes last, so if the preview fails, the page files already exist and their path has
            // been printed, though the exit status is 1.
            writePreview(page.image);
        } else if (mode == "vat") {
            VatOptions v;
            v.page = o;
            v.cipherSymbols = cipher;
            const VatPage page = renderVatPage(v);
            std::printf("%s\n", writeVatPage(page, out).c_str());
            writePreview(page.image);
        } else if (mode == "corpus" || mode == "vat-corpus") {
            if (count < 1) throw GenError("--count must be at least 1");
            // A steady clock keeps the reported duration right when the system time is changed
            // during a long run.
            const auto t0 = std::chrono::steady_clock::now();
            // Both writers return the list of image paths, so one variable serves either mode and
            // its size gives the page count printed below.
            const auto pages = mode == "corpus" ? writeCorpus(out, count, o.seed) : writeVatCorpus(out, count, o.seed);
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            std::printf("%zu pages in %s (%.1f s)\n", pages.size(), out.c_str(), s);
        } else {
            // An unknown mode is noticed only here, after the options have parsed and --out was
            // found; an error in those is reported first, with status 1.
            usage();
            return 2;
        }
    } catch (const std::exception& e) {
        // GenError derives from std::runtime_error, so this handler covers option errors and
        // rendering failures as well as standard library exceptions.
        std::fprintf(stderr, "tarvik-invoicegen: %s\n", e.what());
        return 1;
    }
    return 0;
}
