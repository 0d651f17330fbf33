// Synthetic invoice pages: the ground truth must agree with the page and with
// the form model, and pages must be reproducible from their seed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "invoicegen/checks.h"
#include "invoicegen/invoicegen.h"
#include "readback.h"

using namespace invoicegen;

namespace {

std::string tempDir(const std::string& name) {
    std::string d = testing::TempDir() + "invoicegen_" + std::to_string(::getpid()) + "_" + name;
    ::mkdir(d.c_str(), 0700);
    return d;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// ---- the checks the pages are built to pass ----

TEST(Checks, CrcX25KnownValues) {
    EXPECT_EQ(crc16X25("123456789"), 0x906e);
    EXPECT_EQ(cipherCheckSymbols(std::string(32, '0')), ">-88");
    const std::string line = std::string(32, '0') + ">-88";
    EXPECT_EQ(cipherLineMask(line, 36), 0u);
    for (size_t i = 0; i < line.size(); ++i) {
        std::string bad = line;
        bad[i] = bad[i] == '1' ? '2' : '1';
        EXPECT_EQ(cipherLineMask(bad, 36), 1u) << "symbol " << i;
    }
    // A short text fails its last line; only whole lines within the length count.
    EXPECT_EQ(cipherLineMask(line + line.substr(0, 35), 72), 2u);
    EXPECT_EQ(cipherLineMask(line + "123", 39), 0u);
}

TEST(Checks, InvoiceCodeAndRates) {
    const struct {
        const char* code;
        bool ok;
    } cases[] = {{"1100004170", true}, {"1100094170", true}, {"1100004171", false}, {"1100054170", false},
                 {"0000004170", false}, {"110000417", false}, {"440390214013", true}};
    for (const auto& c : cases) EXPECT_EQ(checkInvoiceCode(c.code), c.ok) << c.code;
    EXPECT_TRUE(rateConsistent(100, 17));
    EXPECT_FALSE(rateConsistent(100, 16));
    EXPECT_FALSE(rateConsistent(0, 0));
    EXPECT_EQ(amountValue("$123.45"), 123);
    EXPECT_EQ(amountValue("-12"), -12);
    EXPECT_EQ(gb11714CheckChar("12345678"), '8');
    EXPECT_EQ(gb11714CheckChar("D2143569"), 'X');
}

// ---- rendered pages ----

struct Case {
    const char* name;
    PageOptions o;
};

std::vector<Case> pageCases() {
    std::vector<Case> v;
    PageOptions a;  // layout 1, grey, clean
    a.seed = 11;
    a.kind = 1;
    v.push_back({"l1_grey_clean_tiff", a});

    PageOptions b;  // layout 2, 1-bit, dot matrix, noisy, turned and shifted
    b.seed = 12;
    b.kind = 2;
    b.depth = PixelDepth::Bit1;
    b.font = PrintFont::DotMatrix;
    b.date = DateStyle::Dashes;
    b.skewDegrees = 1.6;
    b.shiftX = 45, b.shiftY = -35;
    b.noise = 0.7, b.fade = 0.5, b.blur = 1.0;
    v.push_back({"l2_bit_noisy_g4", b});

    PageOptions c;  // layout 1, negative 1-bit BMP, title in a Ming face
    c.seed = 13;
    c.kind = 1;
    c.depth = PixelDepth::Bit1;
    c.format = FileFormat::Bmp;
    c.negative = true;
    c.title = TitleFace::Ming;
    c.printShiftX = -12, c.printShiftY = 9;
    c.font = PrintFont::FreeMono;
    c.skewDegrees = -2;
    c.shiftX = -60, c.shiftY = 60;
    c.weight = 0.8;
    v.push_back({"l1_negative_bmp_width", c});

    PageOptions d;  // layout 2, colour 200 dpi JPEG
    d.seed = 14;
    d.kind = 2;
    d.depth = PixelDepth::Colour24;
    d.format = FileFormat::Jpeg;
    d.dpi = 200;
    d.title = TitleFace::Droid;
    d.font = PrintFont::LiberationMono;
    d.tint = true;
    d.blur = 1.2;
    d.skewDegrees = 0.7;
    d.jpegQuality = 60;
    v.push_back({"l2_colour_200_jpeg", d});

    PageOptions e;  // layout 1, grey 150 dpi GIF with JPEG artefacts
    e.seed = 15;
    e.kind = 1;
    e.dpi = 150;
    e.format = FileFormat::Gif;
    e.noise = 0.5;
    e.tint = true;
    e.jpegRoundTrip = true;
    e.jpegQuality = 50;
    e.skewDegrees = -1.1;
    v.push_back({"l1_grey_150_gif", e});

    PageOptions f = b;  // layout 2, 1-bit uncompressed TIFF, clean
    f.seed = 16;
    f.tiffG4 = false;
    f.noise = f.fade = f.blur = 0;
    f.skewDegrees = 0;
    f.shiftX = f.shiftY = 0;
    f.font = PrintFont::DejaVuMono;
    v.push_back({"l2_bit_clean_tiff", f});
    return v;
}

struct Rendered {
    Page page;
    std::string file;
    Image readBack;
};

// Renders and writes one page case (each test process renders only its own).
Rendered renderCase(int index) {
    const Case c = pageCases()[static_cast<size_t>(index)];
    Rendered r;
    r.page = renderPage(c.o);
    r.file = writePage(r.page, tempDir("pages") + "/" + c.name);
    r.readBack = readPageFile(r.file);
    return r;
}

bool isInk(const Image& im, int x, int y, bool negative) {
    const int g = im.grey(x, y);
    return negative ? g >= 128 : g < 128;
}

void checkFieldsFollowTheRulesOfTheKind(const Rendered& rd) {
    SCOPED_TRACE("FieldsFollowTheRulesOfTheKind");
    const GroundTruth& t = rd.page.truth;
    const int layout = rd.page.options.kind;
    const auto& f = t.fields;
    EXPECT_EQ(f.at("FpKind"), layout == 1 ? "01" : "02");
    EXPECT_EQ(t.layout, layout);
    const size_t cipherLen = layout == 1 ? 144 : 180;
    ASSERT_EQ(f.at("Mw").size(), cipherLen);
    EXPECT_EQ(cipherLineMask(f.at("Mw"), static_cast<int>(cipherLen)), 0u);
    EXPECT_EQ(f.at("Mw").find_first_not_of("0123456789+-*/<>"), std::string::npos);
    EXPECT_TRUE(f.at("Mw").find_first_of("+-*/<>") != std::string::npos);
    EXPECT_EQ(f.at("DM").size(), 12u);
    EXPECT_TRUE(checkInvoiceCode(f.at("DM"))) << f.at("DM");
    EXPECT_EQ(f.at("HM").size(), 8u);
    EXPECT_EQ(f.at("BH").size(), 12u);
    const std::string& rq = f.at("RQ");
    ASSERT_EQ(rq.size(), 10u);
    const bool chinese = rd.page.options.date == DateStyle::Chinese;
    EXPECT_EQ(rq[4], chinese ? 'Y' : '-');
    EXPECT_EQ(rq[7], chinese ? 'M' : '-');
    for (const char* k : {"BID", "CYR", "SID"}) {
        EXPECT_EQ(f.at(k)[0], '+') << k;
        EXPECT_LE(f.at(k).size(), 21u) << k;
        EXPECT_EQ(f.at(k).find_first_not_of("0123456789X+"), std::string::npos) << k;
    }
    EXPECT_EQ(f.at("SWJG").size(), 11u);
    EXPECT_NE(f.at("YF").find('.'), std::string::npos);
    if (layout == 1) {
        EXPECT_EQ(f.at("dkdm"), "");
        EXPECT_EQ(f.at("Tax"), "");
    } else {
        EXPECT_EQ(f.at("dkdm").size(), 15u);
        EXPECT_TRUE(rateConsistent(amountValue(f.at("YF")), amountValue(f.at("Tax"))));
    }
    // The blocks carry the fields as printed.
    EXPECT_EQ(t.block(0)->text, f.at("Mw"));
    EXPECT_EQ(t.block(0)->lines, layout == 1 ? 4 : 5);
    EXPECT_EQ(t.block(3)->text, f.at("DM"));
    EXPECT_EQ(t.block(12)->text, f.at("HM"));
    EXPECT_EQ(t.block(17)->text, f.at("BH"));
    EXPECT_EQ(t.block(2)->text.substr(0, 10), rq);
    EXPECT_EQ(t.block(5)->text, "$" + f.at("YF"));
    std::string cyr = t.block(7)->text;
    if (cyr.size() > 16 && cyr[15] == '-') cyr.erase(15, 1);  // the printed hyphen is not part of the id
    EXPECT_EQ(cyr, f.at("CYR"));
}

void checkHeaderShowsTheLayoutByItsFlatMark(const Rendered& rd) {
    SCOPED_TRACE("HeaderShowsTheLayoutByItsFlatMark");
    // The title printed as the form prints it: its flat mark stands two
    // (layout 1) or four (layout 2) characters before its end, whatever the
    // face, size and spacing.
    const GroundTruth& t = rd.page.truth;
    const HeaderDecision& h = t.header;
    EXPECT_EQ(h.layout, t.layout);
    EXPECT_GT(h.flatMark, 0);
    EXPECT_GE(h.distance, t.layout == 1 ? 0 : 220);
    EXPECT_LT(h.distance, t.layout == 1 ? 220 : 400);
    EXPECT_EQ(t.anchors.titleRight, h.windowRight);
    EXPECT_GT(h.marks, 10);
}

void checkBlocksOfTheLayoutArePresent(const Rendered& rd) {
    SCOPED_TRACE("BlocksOfTheLayoutArePresent");
    const GroundTruth& t = rd.page.truth;
    std::set<int> present;
    for (const auto& b : t.blocks) {
        present.insert(b.block);
        EXPECT_FALSE(b.chars.empty()) << "block " << b.block;
        EXPECT_EQ(b.text.size(), b.chars.size());
    }
    std::set<int> expected = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 12, 13, 16, 17};
    if (t.layout == 2) expected.insert({6, 14, 15});
    EXPECT_EQ(present, expected);
}

void checkEveryBoxHoldsInkAndLiesInItsModelWindow(const Rendered& rd) {
    SCOPED_TRACE("EveryBoxHoldsInkAndLiesInItsModelWindow");
    const Page& p = rd.page;
    const Image& im = rd.readBack;
    const Transform& tr = p.truth.transform;
    const bool neg = p.options.negative;
    for (const auto& b : p.truth.blocks)
        for (size_t i = 0; i < b.chars.size(); ++i) {
            const Rect& rc = b.chars[i].rect;
            SCOPED_TRACE("block " + std::to_string(b.block) + " box " + std::to_string(i) + " '" + b.chars[i].code + "'");
            ASSERT_FALSE(rc.empty());
            ASSERT_TRUE((Rect{0, 0, im.width, im.height}.contains(rc)));
            int ink = 0;
            for (int y = rc.top; y < rc.bottom; ++y)
                for (int x = rc.left; x < rc.right; ++x) ink += isInk(im, x, y, neg);
            EXPECT_GE(ink, tr.scale < 1 ? 2 : 4);
            // Back on the upright form, the box lies inside the model's window.
            double l = 1e9, t = 1e9, rr = -1e9, bb = -1e9;
            for (int k = 0; k < 4; ++k) {
                double x, y;
                tr.invert(k & 1 ? rc.right : rc.left, k & 2 ? rc.bottom : rc.top, &x, &y);
                l = std::min(l, x), t = std::min(t, y), rr = std::max(rr, x), bb = std::max(bb, y);
            }
            const double slack = 2 + std::abs(tr.skewDegrees) * 1.5 + 1 / tr.scale;
            EXPECT_GE(l, b.window.left - slack);
            EXPECT_GE(t, b.window.top - slack);
            EXPECT_LE(rr, b.window.right + slack);
            EXPECT_LE(bb, b.window.bottom + slack);
        }
}

void checkFileHoldsThePageAtItsDepthAndPassesTheSizeCheck(const Rendered& rd) {
    SCOPED_TRACE("FileHoldsThePageAtItsDepthAndPassesTheSizeCheck");
    const Page& p = rd.page;
    const Image& im = rd.readBack;
    ASSERT_EQ(im.width, p.image.width);
    ASSERT_EQ(im.height, p.image.height);
    EXPECT_EQ(im.depth, p.options.depth);
    if (p.options.format != FileFormat::Gif) {
        EXPECT_EQ(im.dpi, p.options.dpi);
    }
    if (p.options.format == FileFormat::Jpeg) {
        double diff = 0;
        for (int y = 0; y < im.height; y += 7)
            for (int x = 0; x < im.width; x += 7) diff += std::abs(im.grey(x, y) - p.image.grey(x, y));
        EXPECT_LT(diff / ((im.height / 7) * (im.width / 7)), 6.0);
    } else {
        EXPECT_EQ(im.data, p.image.data);
    }
    // The driver enlarges grey pages narrower than 2500 pixels before its size check.
    double w = im.width, h = im.height;
    if (im.depth != PixelDepth::Bit1 && w < 2500) {
        const double f = w <= 1650 ? 2 : 1.5;
        w = std::floor(w * f), h = std::floor(h * f);
    }
    EXPECT_GE(w, 2100);
    EXPECT_LE(w, 3000);
    EXPECT_GE(h, 2000);
    EXPECT_LE(h, 2400);
    // Every window of the model lies on the page.
    const Rect page300{0, 0, kPageWidth300, kPageHeight300};
    for (int b = 0; b < kBlocks; ++b)
        if (layoutHasBlock(b, p.truth.layout)) {
            EXPECT_TRUE(page300.contains(templateRect(b, p.truth.layout))) << b;
            EXPECT_TRUE(page300.contains(reachWindow(b, p.truth.layout, p.truth.anchors))) << b;
        }
    // Negative pages are mostly ink-coloured.
    long dark = 0;
    for (int y = 0; y < im.height; y += 5)
        for (int x = 0; x < im.width; x += 5) dark += im.grey(x, y) < 128;
    const double share = static_cast<double>(dark) / ((im.height / 5 + 1) * (im.width / 5 + 1));
    if (p.options.negative) {
        EXPECT_GT(share, 0.8);
    } else {
        EXPECT_LT(share, 0.2);
    }
}

void checkGroundTruthJsonCarriesFieldsAndBoxes(const Rendered& rd) {
    SCOPED_TRACE("GroundTruthJsonCarriesFieldsAndBoxes");
    const std::string json = slurp(rd.file.substr(0, rd.file.find_last_of('.')) + ".json");
    const auto& f = rd.page.truth.fields;
    for (const char* k : {"Mw", "DM", "HM", "BH", "RQ", "CYR", "SWJG", "BID", "SID", "dkdm", "YF", "Tax", "FpKind"}) {
        const std::string entry = "\"" + std::string(k) + "\": \"" + f.at(k) + "\"";
        EXPECT_NE(json.find(entry), std::string::npos) << entry;
    }
    const Rect& first = rd.page.truth.blocks[0].chars[0].rect;
    std::ostringstream box;
    box << "\"r\": [" << first.left << "," << first.top << "," << first.right << "," << first.bottom << "]";
    EXPECT_NE(json.find(box.str()), std::string::npos);
}

class PageTest : public testing::TestWithParam<int> {};

// One test per page: the ground truth against the page, the file and the form model.
TEST_P(PageTest, GroundTruthAgreesWithPageFileAndModel) {
    const Rendered rd = renderCase(GetParam());
    checkFieldsFollowTheRulesOfTheKind(rd);
    checkHeaderShowsTheLayoutByItsFlatMark(rd);
    checkBlocksOfTheLayoutArePresent(rd);
    checkEveryBoxHoldsInkAndLiesInItsModelWindow(rd);
    checkFileHoldsThePageAtItsDepthAndPassesTheSizeCheck(rd);
    checkGroundTruthJsonCarriesFieldsAndBoxes(rd);
}

INSTANTIATE_TEST_SUITE_P(Pages, PageTest, testing::Range(0, static_cast<int>(pageCases().size())),
                         [](const testing::TestParamInfo<int>& i) { return std::string(pageCases()[static_cast<size_t>(i.param)].name); });

// On an upright clean page, nothing but the block's own characters and
// horizontal rules lies in the band of the block's text across its reach:
// no label, vertical rule or other block's text makes a column of ink there.
TEST(Geometry, ReachWindowsHoldOnlyTheirOwnText) {
    for (int layout = 1; layout <= 2; ++layout)
        for (DateStyle date : {DateStyle::Chinese, DateStyle::Dashes}) {
            PageOptions o;
            o.seed = 300 + static_cast<uint64_t>(layout);
            o.kind = layout;
            o.date = date;
            const Page p = renderPage(o);
            const Image& im = p.image;
            for (const auto& b : p.truth.blocks) {
                if (b.block == 1) continue;  // header mode reads whole runs
                Rect w = b.window;
                int textTop = im.height, textBottom = 0;
                for (const auto& c : b.chars) textTop = std::min(textTop, c.rect.top), textBottom = std::max(textBottom, c.rect.bottom);
                w.top = textTop - 4;
                w.bottom = textBottom + 4;
                for (int x = std::max(0, w.left); x < std::min(im.width, w.right); ++x) {
                    int top = -1, bottom = -1;
                    for (int y = std::max(0, w.top); y < std::min(im.height, w.bottom); ++y) {
                        if (im.grey(x, y) >= 128) continue;
                        bool own = false;
                        for (const auto& c : b.chars)
                            own = own || (x >= c.rect.left && x < c.rect.right && y >= c.rect.top && y < c.rect.bottom);
                        if (own) continue;
                        if (top < 0) top = y;
                        bottom = y;
                    }
                    ASSERT_LE(top < 0 ? 0 : bottom - top + 1, 5)
                        << "layout " << layout << " block " << b.block << " column " << x << " rows " << top << ".." << bottom;
                }
            }
        }
}

// The reader tells "-", "*" and "+" of the cipher apart by the height of a
// box trimmed to its rows of more than 3 ink pixels (last inked row left
// out): under 13 rows "-", 21 to 24 rows "+". Every print style prints the
// symbols at heights that keep them in their own band.
TEST(Geometry, CipherSymbolsStandInTheirHeightBands) {
    for (PrintFont font : {PrintFont::DejaVuMono, PrintFont::LiberationMono, PrintFont::FreeMono, PrintFont::DotMatrix}) {
        for (double weight : {-1.0, 1.0}) {
            PageOptions o;
            o.seed = 5;
            o.kind = 2;
            o.font = font;
            o.weight = weight;
            const Page p = renderPage(o);
            const Image& im = p.image;
            std::map<char, std::pair<int, int>> range;  // trimmed heights seen per symbol
            for (const CharTruth& c : p.truth.block(0)->chars) {
                int first = -1, last = -1;
                // the box's rows and the one below it, as the reader searches them
                for (int y = c.rect.top; y <= std::min(im.height - 1, c.rect.bottom); ++y) {
                    int ink = 0;
                    for (int x = c.rect.left; x < c.rect.right; ++x) ink += im.grey(x, y) < 128;
                    if (ink > 3) {
                        if (first < 0) first = y;
                        last = y;
                    }
                }
                ASSERT_GE(first, 0) << c.code;
                const int h = last - first;
                auto [it, fresh] = range.try_emplace(c.code, h, h);
                it->second = {std::min(it->second.first, h), std::max(it->second.second, h)};
                SCOPED_TRACE(testing::Message() << "font " << static_cast<int>(font) << " weight " << weight
                                                << " symbol " << c.code << " height " << h);
                switch (c.code) {
                case '-': EXPECT_LT(h, 13); break;
                case '*': EXPECT_TRUE(h >= 14 && h <= 19); break;
                case '+': EXPECT_TRUE(h >= 22 && h <= 23); break;
                case '<': case '>': case '/': EXPECT_GE(h, 26); break;
                default: EXPECT_GE(h, 26); break;  // digits
                }
            }
            for (char sym : std::string("-*+<>/")) EXPECT_TRUE(range.count(sym)) << "no '" << sym << "' on the page";
        }
    }
}

// Print styles beyond the heights the size rules expect: every new style
// prints every cipher box with ink, the same page twice alike; natural
// symbols stand at their face's own heights, not at the rules' heights;
// 9-pin print leaves paper between the dots of a digit's stem.
TEST(Geometry, PrintStylesOfOtherPrinters) {
    auto inkRuns = [](const Image& im, int x, int top, int bottom) {
        int runs = 0;
        bool in = false;
        for (int y = top; y < bottom; ++y) {
            const bool dark = im.grey(x, y) < 128;
            runs += dark && !in;
            in = dark;
        }
        return runs;
    };
    for (PrintFont font : {PrintFont::OcrB, PrintFont::NarrowSans, PrintFont::Pins9, PrintFont::Pins24, PrintFont::NotoMono}) {
        PageOptions o;
        o.seed = 9;
        o.kind = 1;
        o.font = font;
        o.symbols = SymbolHeights::Natural;
        const Page p = renderPage(o);
        SCOPED_TRACE(testing::Message() << "font " << static_cast<int>(font));
        EXPECT_EQ(p.image.data, renderPage(o).image.data);
        int stemRuns = 0;
        for (const CharTruth& c : p.truth.block(0)->chars) {
            long ink = 0;
            for (int y = c.rect.top; y < c.rect.bottom; ++y)
                for (int x = c.rect.left; x < c.rect.right; ++x) ink += p.image.grey(x, y) < 128;
            ASSERT_GT(ink, 8) << c.code;
            if (c.code == '1')
                stemRuns = std::max(stemRuns, inkRuns(p.image, (c.rect.left + c.rect.right) / 2, c.rect.top, c.rect.bottom));
        }
        if (font == PrintFont::Pins9) EXPECT_GE(stemRuns, 5) << "the dots of a 9-pin stem run together";
        else EXPECT_LE(stemRuns, 2);
    }
    PageOptions rules;
    rules.seed = 9;
    PageOptions natural = rules;
    natural.symbols = SymbolHeights::Natural;
    auto starHeight = [](const Page& p) {
        for (const CharTruth& c : p.truth.block(0)->chars)
            if (c.code == '*') return c.rect.bottom - c.rect.top;
        return 0;
    };
    const int atRules = starHeight(renderPage(rules)), own = starHeight(renderPage(natural));
    EXPECT_GT(atRules, 0);
    EXPECT_GT(own, 0);
    EXPECT_NE(atRules, own);
}

// ---- reproducibility, options, corpus ----

TEST(Determinism, SameSeedSameBytesInEveryFormat) {
    std::vector<PageOptions> opts;
    for (FileFormat fmt : {FileFormat::Tiff, FileFormat::Gif, FileFormat::Jpeg}) {
        PageOptions o;
        o.seed = 77;
        o.kind = 2;
        o.format = fmt;
        o.depth = fmt == FileFormat::Jpeg ? PixelDepth::Colour24 : fmt == FileFormat::Gif ? PixelDepth::Grey8 : PixelDepth::Bit1;
        o.dpi = fmt == FileFormat::Tiff ? 300 : 150;
        if (o.depth == PixelDepth::Bit1) o.dpi = 300;
        o.noise = 0.6, o.fade = 0.4, o.skewDegrees = -0.8, o.font = PrintFont::DotMatrix;
        opts.push_back(o);
    }
    for (const PageOptions& o : opts) {
        const Page a = renderPage(o), b = renderPage(o);
        EXPECT_EQ(encodePage(a), encodePage(b));
        EXPECT_EQ(groundTruthJson(a, "x"), groundTruthJson(b, "x"));
    }
    PageOptions other = opts[0];
    other.seed = 78;
    const Page a = renderPage(opts[0]), c = renderPage(other);
    EXPECT_NE(a.truth.fields.at("Mw"), c.truth.fields.at("Mw"));
    EXPECT_NE(encodePage(a), encodePage(c));
}

TEST(Options, UnusableCombinationsAreRefused) {
    auto bad = [](auto change) {
        PageOptions o;
        change(o);
        return !validateOptions(o).empty();
    };
    EXPECT_TRUE(bad([](PageOptions& o) { o.kind = 4; }));
    EXPECT_TRUE(bad([](PageOptions& o) { o.dpi = 600; }));
    EXPECT_TRUE(bad([](PageOptions& o) { o.skewDegrees = 2.5; }));
    EXPECT_TRUE(bad([](PageOptions& o) { o.shiftY = -61; }));
    EXPECT_TRUE(bad([](PageOptions& o) { o.negative = true; }));  // grey
    EXPECT_TRUE(bad([](PageOptions& o) { o.depth = PixelDepth::Bit1, o.format = FileFormat::Jpeg; }));
    EXPECT_TRUE(bad([](PageOptions& o) { o.depth = PixelDepth::Colour24, o.format = FileFormat::Gif; }));
    EXPECT_FALSE(bad([](PageOptions&) {}));
    PageOptions o;
    o.dpi = 72;
    EXPECT_THROW(renderPage(o), GenError);
}

TEST(Corpus, MixCoversTheOptionSpaceAndStaysValid) {
    std::set<std::string> seen;
    for (int i = 0; i < 300; ++i) {
        const PageOptions o = mixedOptions(2024, i);
        ASSERT_EQ(validateOptions(o), "") << i;
        seen.insert("kind" + std::to_string(o.kind));
        seen.insert("bits" + std::to_string(static_cast<int>(o.depth)));
        seen.insert("dpi" + std::to_string(o.dpi));
        seen.insert("fmt" + std::to_string(static_cast<int>(o.format)));
        seen.insert("font" + std::to_string(static_cast<int>(o.font)));
        seen.insert("title" + std::to_string(static_cast<int>(o.title)));
        if (o.printShiftX != 0 || o.printShiftY != 0) seen.insert("misregistered");
        seen.insert(o.date == DateStyle::Chinese ? "chinese" : "dashes");
        if (o.negative) seen.insert("negative");
        if (o.depth == PixelDepth::Bit1 && !o.tiffG4 && o.format == FileFormat::Tiff) seen.insert("tiff-none");
        if (o.depth == PixelDepth::Bit1) {
            EXPECT_EQ(o.dpi, 300);
        }
    }
    for (const char* k : {"kind1", "kind2", "bits1", "bits8", "bits24", "dpi300", "dpi200", "dpi150", "fmt0", "fmt1", "fmt2",
                          "fmt3", "font0", "font1", "font2", "font3", "title0", "title1", "title2", "misregistered", "chinese", "dashes", "negative",
                          "tiff-none"})
        EXPECT_TRUE(seen.count(k)) << k;
    EXPECT_EQ(mixedOptions(5, 3).seed, mixedOptions(5, 3).seed);
    EXPECT_NE(mixedOptions(5, 3).seed, mixedOptions(5, 4).seed);
}

TEST(Corpus, WritesPagesTruthAndManifest) {
    const std::string dir = tempDir("corpus") + "/out";
    const auto images = writeCorpus(dir, 2, 99);
    ASSERT_EQ(images.size(), 2u);
    const std::string manifest = slurp(dir + "/manifest.json");
    for (const auto& img : images) {
        const Image im = readPageFile(img);
        EXPECT_GT(im.width, 0);
        const std::string base = img.substr(0, img.find_last_of('.'));
        EXPECT_NE(slurp(base + ".json").find("\"FpKind\""), std::string::npos);
        EXPECT_NE(manifest.find(img.substr(img.find_last_of('/') + 1)), std::string::npos);
    }
    // Pages rendered by the corpus workers are the pages of their options.
    const std::vector<uint8_t> alone = encodePage(renderPage(mixedOptions(99, 1)));
    EXPECT_EQ(slurp(images[1]), std::string(alone.begin(), alone.end()));
}

// ---- pictures for a person to look at ----

TEST(Artifacts, ContactSheetsPerLayout) {
    const std::string dir = INVOICEGEN_ARTIFACTS;
    ::mkdir(dir.c_str(), 0755);
    for (int layout = 1; layout <= 2; ++layout) {
        std::vector<Page> pages;
        PageOptions clean;
        clean.seed = 100 + static_cast<uint64_t>(layout);
        clean.kind = layout;
        pages.push_back(renderPage(clean));
        PageOptions noisy = clean;
        noisy.depth = PixelDepth::Bit1;
        noisy.font = PrintFont::DotMatrix;
        noisy.noise = 0.8, noisy.fade = 0.6, noisy.blur = 1.0, noisy.skewDegrees = 1.5, noisy.shiftX = 40;
        pages.push_back(renderPage(noisy));
        PageOptions grey = clean;
        grey.tint = true, grey.noise = 0.4, grey.font = PrintFont::LiberationMono, grey.skewDegrees = -1.2;
        grey.title = TitleFace::Ming, grey.date = DateStyle::Dashes;
        pages.push_back(renderPage(grey));
        std::vector<const Image*> imgs;
        for (const auto& p : pages) imgs.push_back(&p.image);
        const std::string path = dir + "/invoicegen_layout" + std::to_string(layout) + ".png";
        writePng(contactSheet(imgs, 900), path);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_GT(st.st_size, 10000);
        // One page at full size, for a close look at print and noise.
        Image crop;
        const Image& src = pages[1].image;
        crop.width = 1400, crop.height = 700, crop.stride = 1400;
        crop.data.resize(1400u * 700u);
        for (int y = 0; y < 700; ++y)
            for (int x = 0; x < 1400; ++x) crop.row(y)[x] = static_cast<uint8_t>(src.grey(x + 1300, y));
        writePng(crop, dir + "/invoicegen_layout" + std::to_string(layout) + "_noisy_detail.png");
    }
}

}  // namespace
