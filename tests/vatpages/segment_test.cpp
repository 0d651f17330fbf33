// "latchet.dll" on rendered VAT pages, through its exports: the form is found
// and every area's boxes lie on the printed characters in reading order.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bmp_file.h"
#include "invoicegen/invoicegen.h"
#include "latchet_vat.h"
#include "preprocess.h"
#include "recocore.h"
#include "segapi.h"
#include "twrece.h"
#include "vatform/vatform.h"

using namespace invoicegen;

namespace {

using GetVatBlockFn = int32_t (*)(VatBlockBuffer*);

struct Library {
    void* handle = dlopen(LATCHET_VAT_DLL, RTLD_NOW | RTLD_LOCAL);
    SegInitFn segInit = sym<SegInitFn>(LATCHET_SEGINIT);
    SetImageFn setImage = sym<SetImageFn>(LATCHET_SETIMAGE);
    SetImageFileFn setImageFile = sym<SetImageFileFn>(LATCHET_SETIMAGEFILE);
    GetVatBlockFn getBlock = sym<GetVatBlockFn>(LATCHET_GETBLOCK);
    LatchetEndFn end = sym<LatchetEndFn>(LATCHET_END);
    template <typename F> F sym(const char* name) { return handle ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr; }
};

Library& lib()
{
    static Library l;
    return l;
}

// A 1-bit page (1 = ink, MSB leftmost) and its row table.
struct Bits {
    int width = 0, height = 0, stride = 0;
    std::vector<uint8_t> data;
    std::vector<uint8_t*> rows;
    bool ink(int x, int y) const { return (data[static_cast<size_t>(y) * stride + (x >> 3)] >> (7 - (x & 7))) & 1; }
    void clear(int x, int y) { data[static_cast<size_t>(y) * stride + (x >> 3)] &= static_cast<uint8_t>(~(0x80 >> (x & 7))); }
    void index()
    {
        rows.resize(static_cast<size_t>(height));
        for (int y = 0; y < height; ++y) rows[static_cast<size_t>(y)] = data.data() + static_cast<size_t>(y) * stride;
    }
};

// The page as the driver hands it over: 1-bit as rendered; grey and colour
// pages turned grey, enlarged below 2500 pixels (by 2 up to 1650, else by
// 3/2) and binarised by the driver's default method (the darkest share of the
// page), which drops a form printed in a lighter ink than the machine print.
Bits binary(const Image& im)
{
    Bits b;
    if (im.depth == PixelDepth::Bit1) {
        b.width = im.width, b.height = im.height, b.stride = (im.width + 7) / 8;
        b.data.assign(static_cast<size_t>(b.stride) * b.height, 0);
        for (int y = 0; y < im.height; ++y)
            for (int x = 0; x < im.width; ++x)
                if (im.grey(x, y) == 0) b.data[static_cast<size_t>(y) * b.stride + (x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
        b.index();
        return b;
    }
    imaging::Image page;
    const int bpp = im.depth == PixelDepth::Colour24 ? 24 : 8;
    page.allocate(im.width, im.height, bpp);
    for (int y = 0; y < im.height; ++y) std::memcpy(page.row(y), im.row(y), static_cast<size_t>(im.width * bpp / 8));
    imaging::Image grey = bpp == 24 ? corvane::colourToGrey(page) : std::move(page);
    if (grey.width < 2500) grey = grey.width <= 1650 ? corvane::enlargeBy2(grey) : corvane::enlargeBy3Half(grey);
    const imaging::Image bits = corvane::binarise(grey, 0);
    b.width = bits.width, b.height = bits.height, b.stride = bits.stride;
    b.data.assign(bits.pixels.begin(), bits.pixels.end());
    b.index();
    return b;
}

// The page with its long horizontal and vertical ink runs cleared, as the
// form-line eraser leaves it.
Bits erased(const Bits& page)
{
    Bits e = page;
    e.index();
    const int least = 80;
    auto clearRuns = [&](bool horizontal) {
        const int outer = horizontal ? page.height : page.width, inner = horizontal ? page.width : page.height;
        for (int o = 0; o < outer; ++o)
            for (int i = 0, start = -1; i <= inner; ++i) {
                const bool on = i < inner && (horizontal ? page.ink(i, o) : page.ink(o, i));
                if (on && start < 0) start = i;
                if (!on && start >= 0) {
                    if (i - start >= least)
                        for (int k = start; k < i; ++k) horizontal ? e.clear(k, o) : e.clear(o, k);
                    start = -1;
                }
            }
    };
    clearRuns(true);
    clearRuns(false);
    return e;
}

std::vector<CharBox> areaBoxes(const VatBlockBuffer& buffer, int area)
{
    std::vector<CharBox> out;
    for (int i = 0; i < kVatBoxesPerArea && buffer.box[area][i].bottom != 0; ++i) out.push_back(buffer.box[area][i]);
    return out;
}

int overlap(const CharBox& b, const Rect& r)
{
    const int w = std::min(b.right, r.right) - std::max(b.left, r.left);
    const int h = std::min(b.bottom, r.bottom) - std::max(b.top, r.top);
    return w > 0 && h > 0 ? w * h : 0;
}

// Every area holds as many boxes as its truth has characters, box k covers
// `tenths` of character k's ink box (most of it; less on an enlarged page,
// whose truth boxes were rounded out at the lower resolution) and its centre
// lies on no other character.
void expectOnTruth(const VatBlockBuffer& buffer, const VatTruth& t, int tenths = 6)
{
    for (int area = 0; area < kVatAreas; ++area) {
        SCOPED_TRACE("area " + std::to_string(area) + " \"" + t.areas[area] + "\"");
        const std::vector<CharBox> boxes = areaBoxes(buffer, area);
        const std::vector<CharTruth>& truth = t.chars[area];
        ASSERT_EQ(boxes.size(), truth.size());
        for (size_t k = 0; k < boxes.size(); ++k) {
            const CharBox& b = boxes[k];
            const Rect& r = truth[k].rect;
            EXPECT_EQ(b.cand[0], 0);
            EXPECT_GE(overlap(b, r) * 10, r.width() * r.height() * tenths) << "box " << k << " '" << truth[k].code << "'";
            const int cx = (b.left + b.right) / 2, cy = (b.top + b.bottom) / 2;
            for (size_t j = 0; j < truth.size(); ++j) {
                const Rect& o = truth[j].rect;
                if (j != k && cx >= o.left && cx < o.right && cy >= o.top && cy < o.bottom)
                    ADD_FAILURE() << "box " << k << " centre on character " << j;
            }
        }
    }
}

// The truth's character boxes scaled by k (an enlarged page's truth) and,
// for a page binarised by its darkest share, without the pale rim of the
// glyphs that such binarising leaves out.
void scaleTruth(VatTruth& truth, double k, bool rim)
{
    const int in = rim ? 1 : 0;
    for (auto& area : truth.chars)
        for (CharTruth& t : area) {
            t.rect.left = static_cast<int>(t.rect.left * k) + in, t.rect.top = static_cast<int>(t.rect.top * k) + in;
            t.rect.right = static_cast<int>(t.rect.right * k) - in, t.rect.bottom = static_cast<int>(t.rect.bottom * k) - in;
        }
}

VatPage render(uint64_t seed, PixelDepth depth, PrintFont font, int cipher, double skew, int sx, int sy, int px, int py,
               double noise)
{
    VatOptions o;
    o.page.seed = seed;
    o.page.depth = depth;
    o.page.font = font;
    o.page.skewDegrees = skew;
    o.page.shiftX = sx, o.page.shiftY = sy;
    o.page.printShiftX = px, o.page.printShiftY = py;
    o.page.noise = noise;
    o.cipherSymbols = cipher;
    return renderVatPage(o);
}

// The recognition engine "RecoCore.dll" with its dictionary and the English
// library, reading a box of the page in the character class of its area.
struct Engine {
    void* core = dlopen(RECO_BIN_DIR "RecoCore.dll", RTLD_NOW | RTLD_LOCAL);
    void* english = dlopen(RECO_BIN_DIR "TWRECE.dll", RTLD_NOW | RTLD_LOCAL);
    std::vector<char> dictionary;
    alignas(8) unsigned char state[LUMOCR_STATE_BYTES] = {};
    LUMOCR_SetRangeFn setRange = nullptr;
    LUMOCR_RecognizeFn recognize = nullptr;
    bool ready = false;
    const Bits* page = nullptr;

    Engine()
    {
        if (!core || !english) return;
        auto init = reinterpret_cast<LUMOCR_KernelInitFn>(dlsym(core, "LUMOCR_KernelInit"));
        auto load = reinterpret_cast<LoadEnglishLibraryFn>(dlsym(english, "LoadEnglishLibrary"));
        setRange = reinterpret_cast<LUMOCR_SetRangeFn>(dlsym(core, "LUMOCR_SetRange"));
        recognize = reinterpret_cast<LUMOCR_RecognizeFn>(dlsym(core, "LUMOCR_Recognize"));
        std::ifstream f(RECO_BIN_DIR "qzpenpda.lib", std::ios::binary);
        dictionary.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        ready = init && load && setRange && recognize && !dictionary.empty() && load() == 1 &&
                init(state, LUMOCR_STATE_BYTES, dictionary.data()) == 0;
    }
    // Class of each area's characters: cipher symbols, digits, date digits,
    // digits, digits and "X", amount characters, amount characters, digits and "X".
    static int classOf(int area)
    {
        static const int kClass[kVatAreas] = {0, 1, 2, 3, 4, 5, 5, 4};
        return kClass[area];
    }
    char read(int area, const CharBox& b)
    {
        const int w = b.right - b.left, h = b.bottom - b.top;
        // A decimal point is told by its size, as the driver tells it.
        if ((area == 5 || area == 6) && w < 15 && h < 15) return '.';
        std::vector<uint8_t> grey(static_cast<size_t>(w) * h, 255);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (page->ink(b.left + x, b.top + y)) grey[static_cast<size_t>(y) * w + x] = 0;
        int16_t codes[4] = {-1, -1, -1, -1}, distances[2] = {};
        setRange(1 << classOf(area), state);
        recognize(grey.data(), h, w, codes, distances, state);
        return codes[0] > 0 && codes[0] < 128 ? static_cast<char>(codes[0]) : '?';
    }
};

Engine& engine()
{
    static Engine e;
    return e;
}

// The recogniser registered with SegInit: the engine reading a box of the page.
int32_t engineRecogniser(int32_t area, int32_t, int32_t, CharBox* box, uint8_t**)
{
    box->cand[0] = static_cast<uint8_t>(engine().read(area, *box));
    box->conf = 9;
    return 0;
}

class VatSegment : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(lib().handle, nullptr) << dlerror();
        ASSERT_TRUE(lib().segInit && lib().setImage && lib().setImageFile && lib().getBlock && lib().end);
    }
    void TearDown() override { lib().end(); }
};

}  // namespace

// Pages of several print styles (solid faces, dots, 24-pin), 1-bit, grey and colour, shifted, turned within the
// tolerance, misregistered and speckled; the working page has its form lines
// erased and the page before erasing comes as SetImage's fourth argument.
TEST_F(VatSegment, BoxesLieOnTheCharacters)
{
    struct Case {
        uint64_t seed;
        PixelDepth depth;
        PrintFont font;
        int cipher;
        double skew;
        int sx, sy, px, py;
        double noise;
    } cases[] = {
        {11, PixelDepth::Bit1, PrintFont::DejaVuMono, 108, 0, 0, 0, 0, 0, 0},
        {12, PixelDepth::Bit1, PrintFont::LiberationMono, 84, 0.8, 30, -20, 6, -5, 0},
        {13, PixelDepth::Grey8, PrintFont::DejaVuMono, 108, -0.9, -40, 25, -8, 7, 0.3},
        {14, PixelDepth::Bit1, PrintFont::LiberationMono, 108, 0.4, 55, 50, -12, 10, 0.5},
        {15, PixelDepth::Grey8, PrintFont::LiberationMono, 84, -0.5, -60, -45, 12, -12, 0.2},
        {16, PixelDepth::Bit1, PrintFont::FreeMono, 108, 1.0, 20, 40, 4, 9, 0.4},
        {17, PixelDepth::Grey8, PrintFont::OcrB, 84, -1.0, -25, -60, -6, -3, 0.1},
        {18, PixelDepth::Bit1, PrintFont::DotMatrix, 108, 0.2, 0, 30, 2, 2, 0.2},
        {19, PixelDepth::Colour24, PrintFont::NotoMono, 108, 0.6, 45, 0, 0, 12, 0.3},
        {20, PixelDepth::Bit1, PrintFont::Pins24, 84, -0.3, -10, 15, 10, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        VatPage page = render(c.seed, c.depth, c.font, c.cipher, c.skew, c.sx, c.sy, c.px, c.py, c.noise);
        scaleTruth(page.truth, 1, c.depth != PixelDepth::Bit1);
        Bits form = binary(page.image);
        Bits work = erased(form);
        ASSERT_EQ(lib().setImage(work.width, work.height, work.rows.data(), form.rows.data()), 1);
        VatBlockBuffer buffer{};
        ASSERT_EQ(lib().getBlock(&buffer), 1);
        expectOnTruth(buffer, page.truth);
    }
}

// Grey pages of 200 and 150 dpi enlarged and binarised as the driver does
// (x1.5, x2) read like 300-dpi pages.
TEST_F(VatSegment, EnlargedGreyPages)
{
    for (const int dpi : {200, 150}) {
        SCOPED_TRACE(dpi);
        VatOptions o;
        o.page.seed = 50 + static_cast<uint64_t>(dpi);
        o.page.dpi = dpi;
        o.page.skewDegrees = 0.4;
        o.page.shiftX = -20;
        o.page.noise = 0.1;
        VatPage page = renderVatPage(o);
        scaleTruth(page.truth, 300.0 / dpi, true);
        Bits bits = binary(page.image);
        EXPECT_NEAR(bits.width, vatform::kPageWidth, 2);
        EXPECT_NEAR(bits.height, vatform::kPageHeight, 2);
        ASSERT_EQ(lib().setImage(bits.width, bits.height, bits.rows.data(), bits.rows.data()), 1);
        VatBlockBuffer buffer{};
        ASSERT_EQ(lib().getBlock(&buffer), 1);
        expectOnTruth(buffer, page.truth, 4);
    }
}

// Longest horizontal ink run of a page.
int longestRun(const Bits& b)
{
    int longest = 0;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0, run = 0; x < b.width; ++x) {
            run = b.ink(x, y) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    return longest;
}

// Colour and grey pages whose form, printed lighter than the machine print,
// is lost in the driver's binarisation: the form is placed by its print.
TEST_F(VatSegment, FormLostInBinarisation)
{
    struct Case {
        uint64_t seed;
        PixelDepth depth;
        int dpi;
        int cipher;
        double skew;
        int sx, sy, px, py;
    } cases[] = {
        {71, PixelDepth::Colour24, 300, 108, 0.7, 40, -30, 8, -6},
        {72, PixelDepth::Grey8, 300, 84, -0.9, -55, 45, -10, 5},
        {73, PixelDepth::Colour24, 200, 84, -0.4, 25, 50, 0, 12},
        {74, PixelDepth::Grey8, 150, 108, 0.5, -30, -20, 6, 0},
       
        {77, PixelDepth::Grey8, 200, 84, 0.3, 10, 10, 0, 0},
        {79, PixelDepth::Colour24, 300, 84, -1.0, 60, 60, -12, -12},
        {80, PixelDepth::Colour24, 200, 108, 1.0, -60, -60, 12, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        VatOptions o;
        o.page.seed = c.seed;
        o.page.depth = c.depth;
        o.page.dpi = c.dpi;
        o.page.skewDegrees = c.skew;
        o.page.shiftX = c.sx, o.page.shiftY = c.sy;
        o.page.printShiftX = c.px, o.page.printShiftY = c.py;
        o.cipherSymbols = c.cipher;
        VatPage page = renderVatPage(o);
        scaleTruth(page.truth, 300.0 / c.dpi, true);
        Bits form = binary(page.image);
        EXPECT_LT(longestRun(form), vatform::kFrame.width() / 5) << "the frame survived binarisation";
        Bits work = erased(form);
        ASSERT_EQ(lib().setImage(work.width, work.height, work.rows.data(), form.rows.data()), 1);
        VatBlockBuffer buffer{};
        ASSERT_EQ(lib().getBlock(&buffer), 1);
        expectOnTruth(buffer, page.truth, c.dpi == 300 ? 6 : 4);
    }

    // Placed by its print, a page turned 2 degrees is out of tolerance.
    VatOptions o;
    o.page.seed = 81;
    o.page.depth = PixelDepth::Colour24;
    o.page.skewDegrees = 2.0;
    const VatPage turned = renderVatPage(o);
    Bits t = binary(turned.image);
    EXPECT_LT(longestRun(t), vatform::kFrame.width() / 5);
    ASSERT_EQ(lib().setImage(t.width, t.height, t.rows.data(), t.rows.data()), 1);
    VatBlockBuffer untouched{};
    EXPECT_EQ(lib().getBlock(&untouched), 5);

    // The cipher's lines alone, without the other fields' print, place no form.
    o.page.seed = 83;
    o.page.skewDegrees = 0;
    const VatPage upright = renderVatPage(o);
    Bits alone = binary(upright.image);
    EXPECT_LT(longestRun(alone), vatform::kFrame.width() / 5);
    ASSERT_EQ(lib().setImage(alone.width, alone.height, alone.rows.data(), alone.rows.data()), 1);
    VatBlockBuffer whole{};
    EXPECT_EQ(lib().getBlock(&whole), 1);
    const vatform::Rect& cipher = vatform::kCipherRect;
    for (int y = 0; y < alone.height; ++y)
        for (int x = 0; x < alone.width; ++x)
            if (x < cipher.left - 20 || x >= cipher.right + 20 || y < cipher.top - 20 || y >= cipher.bottom + 20) alone.clear(x, y);
    ASSERT_EQ(lib().setImage(alone.width, alone.height, alone.rows.data(), alone.rows.data()), 1);
    EXPECT_EQ(lib().getBlock(&untouched), 0);
    EXPECT_EQ(untouched.box[0][0].bottom, 0);
}

// Without the page before erasing, the frame is found on the page itself.
TEST_F(VatSegment, FrameOnThePageItself)
{
    const VatPage page = render(21, PixelDepth::Bit1, PrintFont::DejaVuMono, 108, 0.3, 10, 10, 3, 3, 0);
    Bits bits = binary(page.image);
    ASSERT_EQ(lib().setImage(bits.width, bits.height, bits.rows.data(), nullptr), 1);
    VatBlockBuffer buffer{};
    ASSERT_EQ(lib().getBlock(&buffer), 1);
    expectOnTruth(buffer, page.truth);

    // An erased page alone shows no frame: it is placed by its print.
    Bits work = erased(bits);
    ASSERT_EQ(lib().setImage(work.width, work.height, work.rows.data(), nullptr), 1);
    VatBlockBuffer byPrint{};
    ASSERT_EQ(lib().getBlock(&byPrint), 1);
    expectOnTruth(byPrint, page.truth);
}

// No form, a form beyond the tolerance, no image: 0, 5, 0, buffer untouched.
TEST_F(VatSegment, RefusedPages)
{
    VatBlockBuffer buffer;
    std::memset(&buffer, 0x5A, sizeof buffer);
    const VatBlockBuffer before = buffer;
    EXPECT_EQ(lib().getBlock(&buffer), 0);  // no image

    Bits blank;
    blank.width = vatform::kPageWidth, blank.height = vatform::kPageHeight, blank.stride = (blank.width + 7) / 8;
    blank.data.assign(static_cast<size_t>(blank.stride) * blank.height, 0);
    for (int k = 0; k < 400; ++k) blank.data[static_cast<size_t>(k * 7919) % blank.data.size()] = 0x18;  // specks
    blank.index();
    ASSERT_EQ(lib().setImage(blank.width, blank.height, blank.rows.data(), blank.rows.data()), 1);
    EXPECT_EQ(lib().getBlock(&buffer), 0);

    // A page far smaller than the form, all ink.
    Bits tiny;
    tiny.width = 40, tiny.height = 30, tiny.stride = 5;
    tiny.data.assign(static_cast<size_t>(tiny.stride) * tiny.height, 0xFF);
    tiny.index();
    ASSERT_EQ(lib().setImage(tiny.width, tiny.height, tiny.rows.data(), tiny.rows.data()), 1);
    EXPECT_EQ(lib().getBlock(&buffer), 0);

    // Turned 2 degrees.
    const VatPage turned = render(31, PixelDepth::Bit1, PrintFont::DejaVuMono, 108, 2.0, 0, 0, 0, 0, 0);
    Bits t = binary(turned.image);
    ASSERT_EQ(lib().setImage(t.width, t.height, t.rows.data(), t.rows.data()), 1);
    EXPECT_EQ(lib().getBlock(&buffer), 5);

    // Moved 120 rows down: the rows above come from a blank row.
    const VatPage moved = render(32, PixelDepth::Bit1, PrintFont::DejaVuMono, 108, 0, 0, 0, 0, 0, 0);
    Bits m = binary(moved.image);
    std::vector<uint8_t> blankRow(static_cast<size_t>(m.stride), 0);
    std::vector<uint8_t*> rows(static_cast<size_t>(m.height));
    for (int y = 0; y < m.height; ++y) rows[static_cast<size_t>(y)] = y < 120 ? blankRow.data() : m.rows[static_cast<size_t>(y - 120)];
    ASSERT_EQ(lib().setImage(m.width, m.height, rows.data(), rows.data()), 1);
    EXPECT_EQ(lib().getBlock(&buffer), 5);
    EXPECT_EQ(std::memcmp(&buffer, &before, sizeof buffer), 0);
}

// A bitmap file is read like the segmentation library's; a cut-off file is refused.
TEST_F(VatSegment, BitmapFile)
{
    const VatPage page = render(41, PixelDepth::Bit1, PrintFont::DejaVuMono, 84, 0, 0, 0, 0, 0, 0);
    const Bits bits = binary(page.image);
    const auto dir = std::filesystem::temp_directory_path() / ("vatseg_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string whole = (dir / "whole.bmp").string(), cut = (dir / "cut.bmp").string();
    auto ink = [&](int x, int y) { return bits.ink(x, y); };
    segtest::writeFile(whole, segtest::makeBmp(bits.width, bits.height, ink));
    segtest::writeFile(cut, segtest::makeBmp(bits.width, bits.height, ink, 40));

    ASSERT_EQ(lib().setImageFile(whole.c_str()), 1);
    VatBlockBuffer buffer{};
    ASSERT_EQ(lib().getBlock(&buffer), 1);
    expectOnTruth(buffer, page.truth);
    EXPECT_EQ(lib().end(), 1);

    EXPECT_EQ(lib().setImageFile(cut.c_str()), 0);
    EXPECT_EQ(lib().getBlock(&buffer), 0);
    std::filesystem::remove_all(dir);
}


// The engine reads the cut boxes of 1-bit and grey pages of several styles as
// the page's text: the boxes stand on the characters in reading order.
TEST_F(VatSegment, TheEngineReadsTheBoxes)
{
    ASSERT_TRUE(engine().ready);
    lib().segInit(&engineRecogniser);
    int total = 0, right = 0;
    const PrintFont fonts[] = {PrintFont::DejaVuMono, PrintFont::LiberationMono, PrintFont::OcrB, PrintFont::NotoMono};
    for (int k = 0; k < 8; ++k) {
        const VatPage page = render(60 + k, k % 2 ? PixelDepth::Grey8 : PixelDepth::Bit1, fonts[k % 4], k % 3 ? 108 : 84,
                                    (k - 4) * 0.2, 8 * k - 30, 20 - 6 * k, k - 4, 4 - k, k % 3 * 0.2);
        const Bits bits = binary(page.image);
        engine().page = &bits;
        ASSERT_EQ(lib().setImage(bits.width, bits.height, const_cast<uint8_t**>(bits.rows.data()), nullptr), 1);
        VatBlockBuffer buffer{};
        ASSERT_EQ(lib().getBlock(&buffer), 1);
        for (int area = 0; area < kVatAreas; ++area) {
            std::string read;
            for (const CharBox& b : areaBoxes(buffer, area)) read += engine().read(area, b);
            const std::string& truth = page.truth.areas[area];
            EXPECT_EQ(read.size(), truth.size()) << "page " << k << " area " << area;
            for (size_t i = 0; i < std::min(read.size(), truth.size()); ++i) right += read[i] == truth[i];
            total += static_cast<int>(truth.size());
        }
    }
    EXPECT_GE(right, total * 97 / 100) << right << " of " << total << " characters read right";
    lib().segInit(nullptr);
}

// The VAT program folder also holds the layout library, which loads on its
// own and tells its version.
TEST(VatFolder, LayoutLibraryLoads)
{
    void* h = dlopen(TWLAY32_DLL, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    auto version = reinterpret_cast<int32_t (*)()>(dlsym(h, "LayGetVersion"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version(), 100);
    dlclose(h);
}
