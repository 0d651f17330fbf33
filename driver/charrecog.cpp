#include "charrecog.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "inkparts/inkparts.h"
#include "platform/paths.h"

namespace corvane {

namespace {

constexpr int kBitmapBytes = 2048;
constexpr int kRecogniserRow = 16;  // bytes a row of the recognisers' input

bool ink(uint8_t* const* rows, int x, int y) { return (rows[y][x >> 3] >> (7 - (x & 7))) & 1; }

int rowInk(uint8_t* const* rows, int y, int left, int right)
{
    int n = 0;
    for (int x = left; x < right; ++x)
        n += ink(rows, x, y);
    return n;
}

// Per-character thresholds of the first recogniser's score below which the
// second recogniser is asked.
int scoreThreshold(int code)
{
    switch (code) {
    case '*': return 110;
    case '+':
    case '-': return 170;
    case '/': return 145;
    case '0':
    case '1': return 120;
    case '2':
    case '3':
    case '5':
    case '7': return 160;
    case '4': return 175;
    case '6':
    case '8': return 100;
    case '9': return 230;
    case '<':
    case '>': return 240;
    default: return 0;
    }
}

// The recognisers' input: the bitmap's rows at 16 bytes a row.
void recogniserInput(const uint8_t* bitmap, int bytesPerRow, int height, uint8_t* input)
{
    std::memset(input, 0, kBitmapBytes);
    for (int y = 0; y < height && y * kRecogniserRow + bytesPerRow <= kBitmapBytes; ++y)
        std::memcpy(input + y * kRecogniserRow, bitmap + y * bytesPerRow, static_cast<size_t>(bytesPerRow));
}

struct Reading {
    uint8_t cand[4] = {};
    int conf = 0;
};

// Both recognisers on the box's bitmap.
Reading recognisers(const RecogFunctions& fn, const uint8_t* bitmap, int bytesPerRow, int height, int charClass,
                    int mode, const char* set)
{
    Reading r;
    if (!fn.first)
        return r;
    uint8_t input[kBitmapBytes];
    recogniserInput(bitmap, bytesPerRow, height, input);
    uint8_t result[12] = {};
    fn.first(input, result, charClass, mode);
    uint16_t codes[5];
    for (int k = 0; k < 5; ++k)
        codes[k] = static_cast<uint16_t>(result[2 * k] | (result[2 * k + 1] << 8));
    int score = result[10];
    if (height >= 30 && codes[0] == '-') {
        std::swap(codes[0], codes[1]);
        score -= 10;
    }
    const bool firstOnly = charClass == 1 || charClass == 3 || (charClass == 2 && (codes[0] == 'Y' || codes[0] == 'M'));
    if (!firstOnly && score < scoreThreshold(codes[0]) && charClass < 9 && mode > 15000 && fn.second) {
        uint16_t other = 0;
        fn.second(input, &other);
        if (other == codes[0]) {
            score += 5;
        } else {
            for (int k = 4; k > 0; --k)
                codes[k] = codes[k - 1];
            codes[0] = other;
            score -= 15;
        }
    }
    r.conf = recogniserConfidence(score);
    int n = 0;
    for (int k = 0; k < 5 && n < 4; ++k) {
        const uint8_t c = static_cast<uint8_t>(codes[k] & 0xFF);
        if (c == 0)
            break;
        if (std::strchr(set, c))
            r.cand[n++] = c;
    }
    return r;
}

// Rows [top, top + h) x [left, left + w) of the page into a bitmap of
// (w + 7) / 8 bytes a row; returns the ink pixels.
long cutBitmap(uint8_t* const* rows, int left, int top, int w, int h, uint8_t* bitmap)
{
    std::memset(bitmap, 0, kBitmapBytes);
    const int bpr = (w + 7) / 8;
    long inkCount = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (ink(rows, left + x, top + y)) {
                bitmap[y * bpr + (x >> 3)] = static_cast<uint8_t>(bitmap[y * bpr + (x >> 3)] | (0x80 >> (x & 7)));
                ++inkCount;
            }
        }
    }
    return inkCount;
}

long densityOf(long inkCount, int w, int h)
{
    return inkCount * 100 / (static_cast<long>(std::max(w, 10)) * std::max(h, 15));
}

// Ink pixels of a speck at most (dust on the page, a stray dot of noise).
constexpr long kSpeckInk = 20;
// Empty rows between a speck and the character at least.
constexpr int kSpeckGap = 4;

// Pixels around a speck that hold no other ink.
constexpr int kSpeckReach = 2;

// The page's rows with the dust inside one box wiped out: one or two
// connected parts of at most kSpeckInk pixels with no other ink within
// kSpeckReach pixels, when one part holds most of the box's ink (a
// character of one piece, not print of dots). Rows outside the box, and
// every row when the box holds no such dust, are the page's own.
class SpecklessRows {
public:
    uint8_t** of(uint8_t** rows, int pageWidth, int pageHeight, const CharBox& box)
    {
        const int x0 = box.left, x1 = std::min(box.right, pageWidth), y0 = box.top, y1 = std::min(box.bottom + 1, pageHeight);
        const int w = x1 - x0, h = y1 - y0;
        if (x0 < 0 || y0 < 0 || w <= 0 || h <= 0 || w > 128 || h > 128)
            return rows;
        inkparts::find(rows, x0, y0, w, h, parts_);
        int largest = 0, total = 0;
        for (const inkparts::Part& part : parts_.parts)
            largest = std::max(largest, part.pixels), total += part.pixels;
        // A character of one piece, not print of dots.
        if (largest <= 2 * kSpeckInk || 10 * largest < 7 * total)
            return rows;
        auto isolated = [&](int id) {
            const inkparts::Part& part = parts_.parts[static_cast<size_t>(id)];
            const int top = part.top - kSpeckReach, bottom = part.bottom + kSpeckReach;
            const int left = part.left - kSpeckReach, right = part.right + kSpeckReach;
            for (const inkparts::Run& r : parts_.runs)
                if (r.part != id && r.y >= top && r.y <= bottom && r.left <= right && r.right > left)
                    return false;
            return true;
        };
        std::vector<int> dust;
        for (int id = 0; id < static_cast<int>(parts_.parts.size()); ++id)
            if (parts_.parts[static_cast<size_t>(id)].pixels <= kSpeckInk && isolated(id))
                dust.push_back(id);
        if (dust.empty() || dust.size() > 2)
            return rows;
        const size_t stride = (static_cast<size_t>(pageWidth) + 7) / 8;
        copy_.resize(static_cast<size_t>(h) * stride);
        rows_.assign(rows, rows + pageHeight);
        for (int y = 0; y < h; ++y) {
            std::memcpy(copy_.data() + static_cast<size_t>(y) * stride, rows[y0 + y], stride);
            rows_[static_cast<size_t>(y0 + y)] = copy_.data() + static_cast<size_t>(y) * stride;
        }
        for (const inkparts::Run& r : parts_.runs) {
            if (std::find(dust.begin(), dust.end(), r.part) == dust.end())
                continue;
            uint8_t* row = rows_[static_cast<size_t>(y0 + r.y)];
            for (int x = x0 + r.left; x < x0 + r.right; ++x)
                row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
        }
        return rows_.data();
    }

private:
    // Reused from box to box.
    inkparts::Parts parts_;
    std::vector<uint8_t> copy_;
    std::vector<uint8_t*> rows_;
};

// Vertical trim: the first row from the top with more than 3 ink pixels,
// and the last one searched from the row `bottom` upwards (the row just past
// the box, or the page's last row).
void trimRows(uint8_t* const* rows, int pageHeight, int boxTop, int boxBottom, int left, int right, int& top,
              int& bottom)
{
    top = boxTop;
    for (int y = boxTop; y < boxBottom; ++y) {
        if (rowInk(rows, y, left, right) > 3) {
            top = y;
            break;
        }
    }
    bottom = top;
    for (int y = std::min(boxBottom, pageHeight - 1); y > top; --y) {
        if (rowInk(rows, y, left, right) > 3) {
            bottom = y;
            break;
        }
    }
}

} // namespace

SizeBands sizeBands(int lineHeight)
{
    SizeBands b;
    if (lineHeight <= 0 || (lineHeight >= 28 && lineHeight <= 36))
        return b;
    const double s = lineHeight / 32.0;
    auto scaled = [s](int v) { return std::max(1, static_cast<int>(std::lround(v * s))); };
    b.dash = scaled(13);
    b.plusLow = scaled(21);
    b.plusHigh = scaled(24);
    b.plusSquare = scaled(5);
    b.recogLow = scaled(23);
    b.recogHigh = scaled(31);
    return b;
}

int trimmedHeight(uint8_t* const* rows, int pageWidth, int pageHeight, const CharBox& box)
{
    if (!rows || pageWidth <= 0 || pageHeight <= 0)
        return -1;
    const int top0 = std::clamp(box.top, 0, pageHeight), bottom0 = std::clamp(box.bottom, 0, pageHeight);
    const int left = std::clamp(box.left, 0, pageWidth), right = std::clamp(box.right, 0, pageWidth);
    if (left >= right || top0 >= bottom0)
        return -1;
    int top = 0, bottom = 0;
    trimRows(rows, pageHeight, top0, bottom0, left, right, top, bottom);
    return bottom - top;
}

int areaClass(int area)
{
    switch (area) {
    case 3: return 2;
    case 7:
    case 9:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17: return 4;
    case 11: return 5;
    default: return area;
    }
}

const char* classCharacters(int charClass)
{
    switch (charClass) {
    case 0: return "1234567890+-*/<>";
    case 1: return "1234567890";
    case 2: return "1234567890YMD";
    case 4: return "1234567890X+";
    case 5:
    case 6:
    case 8: return "1234567890.$-";
    case 10: return "1234567890X";
    default: return "";
    }
}

int recogniserMode(long cipherInk, long density)
{
    if (cipherInk < 0)
        return 1000;
    if (cipherInk < 100)
        return cipherInk == 0 ? 20000 : 30000;
    if (density > 50 && cipherInk > 30000)
        return 30000;
    if (density >= 15 && cipherInk >= 15000)
        return 20000;
    return 1000;
}

int engineConfidence(int best, int second)
{
    const long b = best, s = second;
    if (3 * b < s)
        return 11;
    if (5 * b < 2 * s)
        return 10;
    if (2 * b < s)
        return 9;
    if (16 * b < 10 * s)
        return 8;
    if (14 * b < 10 * s)
        return 7;
    if (13 * b < 10 * s)
        return 6;
    return 0;
}

int recogniserConfidence(int score)
{
    if (score == 255)
        return 11;
    if (score == 254)
        return 10;
    const int c = (score - 163) / 10;
    return c < 0 ? 0 : c;
}

int32_t recogniseBox(const RecogFunctions& fn, const RecogPage& page, int32_t area, int32_t index,
                     int32_t cipherInk, CharBox* box, uint8_t** rows, const AreaClasses& classes)
{
    if (!box)
        return -1;
    const int cls = classes.classOf ? classes.classOf(area) : areaClass(area);
    const char* set = (classes.charactersOf ? classes.charactersOf : &classCharacters)(cls);
    box->top = std::clamp(box->top, 0, page.height);
    box->bottom = std::clamp(box->bottom, 0, page.height);
    box->left = std::clamp(box->left, 0, page.width);
    box->right = std::clamp(box->right, 0, page.width);
    std::memset(box->cand, 0, sizeof box->cand);
    box->cand[0] = '?';
    box->conf = 0;
    if (area < 0 || (classes.maxArea >= 0 && area > classes.maxArea) || cls > 16 || index < 0 ||
        index > classes.maxIndex)
        return -1;
    if (!rows || page.width <= 0 || page.height <= 0)
        return 0;

    // Vertical trim on rows with more than 3 ink pixels.
    const int left = box->left, right = box->right;
    if (left > right)
        return 0;
    // Areas whose characters have no point of their own are read without
    // the dust in their boxes.
    thread_local SpecklessRows speckless;
    if (!std::strchr(set, '.'))
        rows = speckless.of(rows, page.width, page.height, *box);
    int top = 0, bottom = 0;
    trimRows(rows, page.height, box->top, box->bottom, left, right, top, bottom);
    const int w = right - left;
    int h = bottom - top;
    const SizeBands bands = sizeBands(page.lineHeight);

    // The trim keeps rows of more than 3 ink pixels, so thin strokes fall to
    // it: the stem of a "1" or "4", the arm tips of a "*", a whole thin "/".
    // Rows of more than one ink pixel, [inkTop, inkBottom), give the box's
    // own height (a stray pixel does not count).
    //
    // A speck above or below a flat character, apart from it by empty rows,
    // is no part of it: when the run of inked rows holding the most ink is
    // flatter than a dash, the runs of no more than kSpeckInk pixels are
    // left out. Runs apart by fewer than kSpeckGap empty rows are one run
    // (the rows of dot-matrix print stay together).
    int inkTop = -1, inkBottom = -1;
    auto findInk = [&] {
        struct Run {
            int top, bottom;
            long ink;
        };
        std::vector<Run> runs;
        for (int y = box->top; y < std::min(box->bottom, page.height); ++y) {
            const int n = rowInk(rows, y, left, right);
            if (n == 0)
                continue;
            if (runs.empty() || y - runs.back().bottom >= kSpeckGap)
                runs.push_back({y, y, 0});
            runs.back().bottom = y + 1;
            runs.back().ink += n;
        }
        const Run* main = nullptr;
        for (const Run& r : runs)
            if (!main || r.ink > main->ink)
                main = &r;
        const bool flat = main && main->bottom - main->top < bands.dash;
        for (const Run& r : runs) {
            if (flat && &r != main && r.ink <= kSpeckInk)
                continue;
            for (int y = r.top; y < r.bottom; ++y) {
                if (rowInk(rows, y, left, right) > 1) {
                    if (inkTop < 0)
                        inkTop = y;
                    inkBottom = y + 1;
                }
            }
        }
    };
    if (left >= 10 && w > 0 && w <= 100 && 2 * h < box->bottom - box->top) {
        // A box that the trim cut to under half of its inked rows (rows of
        // more than one ink pixel), those as tall as a dash or taller, is
        // read from its inked rows; so is a box that the trim left without
        // height (a dash of one row of more than 3 ink pixels is no empty box).
        findInk();
        if (inkTop >= 0 && ((inkBottom - inkTop >= bands.dash && 2 * h < inkBottom - inkTop) || h == 0)) {
            top = inkTop;
            h = inkBottom - inkTop;
        }
    }
    if (left < 10 || top < 10 || w > 100 || h > 100 || w == 0 || h == 0)
        return 0;

    // Decided by size alone, in bands set by the height of the line's digits.
    uint8_t ruleChar = 0;
    int ruleConf = 0;
    if (h < bands.dash) {
        if (cls == 0) {
            ruleChar = '-';
            ruleConf = 2 * h < w ? 11 : 0;
        } else if ((cls == 5 || cls == 6) && index >= 2) {
            ruleChar = '.';
            ruleConf = 9;
        } else if (cls == 2 && (index == 4 || index == 7)) {
            ruleChar = '-';
            ruleConf = 11;
        }
    }
    if (!ruleChar && cls == 0 && h >= bands.plusLow && h <= bands.plusHigh) {
        ruleChar = '+';
        ruleConf = std::abs(h - w) < bands.plusSquare ? 11 : 0;
    }

    uint8_t bitmap[kBitmapBytes];
    if (ruleChar) {
        // Before a size rule decides, the recognisers read the box from its
        // inked rows: when both name another character, the box is read from
        // those rows like any other; for the flat rules ("-", ".") the first
        // must also be sure, or the box brought into the band only by the
        // trim (its inked rows as tall as a dash or taller).
        if (inkTop < 0)
            findInk();
        const int inkH = inkBottom - inkTop;
        bool overruled = false;
        if (inkTop >= 10 && inkH > 0 && inkH <= 100 && fn.first && fn.second) {
            const long n = cutBitmap(rows, left, inkTop, w, inkH, bitmap);
            const int bpr = (w + 7) / 8;
            const Reading r = recognisers(fn, bitmap, bpr, inkH, cls, recogniserMode(cipherInk, densityOf(n, w, inkH)), set);
            // The "+" band also holds the "*", "/", "<" and ">" of ordinary
            // faces and the five-dot symbols of 9-pin print: there the two
            // recognisers' agreement suffices.
            const bool enough = ruleChar == '+' || r.conf >= 10 || inkH >= bands.dash;
            if (enough && r.cand[0] != 0 && r.cand[0] != ruleChar) {
                uint8_t input[kBitmapBytes];
                recogniserInput(bitmap, bpr, inkH, input);
                uint16_t other = 0;
                fn.second(input, &other);
                overruled = other == r.cand[0];
            }
        }
        if (!overruled) {
            box->cand[0] = ruleChar;
            box->conf = ruleConf;
            return 0;
        }
        top = inkTop;
        h = inkH;
    }

    // The box's bitmap.
    const int bpr = (w + 7) / 8;
    const long inkCount = cutBitmap(rows, left, top, w, h, bitmap);
    const long density = densityOf(inkCount, w, h);

    // The engine on the grey page.
    int engineChar = 0, engineConf = 0;
    uint8_t engineCand[4] = {};
    const Image* grey = page.grey;
    if (grey && grey->bpp == 8 && fn.recognize && fn.setRange && right <= grey->width && top + h <= grey->height) {
        std::vector<uint8_t> crop(static_cast<size_t>(w) * static_cast<size_t>(h));
        for (int y = 0; y < h; ++y)
            std::memcpy(crop.data() + static_cast<size_t>(y) * static_cast<size_t>(w), grey->row(top + y) + left,
                        static_cast<size_t>(w));
        fn.setRange(1 << (classes.engineClassOf ? classes.engineClassOf(cls) : cls), fn.engineState);
        int16_t codes[4] = {-1, -1, -1, -1};
        int16_t distances[2] = {32767, 32767};
        fn.recognize(crop.data(), h, w, codes, distances, fn.engineState);
        for (int k = 0; k < 4; ++k)
            engineCand[k] = codes[k] == -1 ? 0 : static_cast<uint8_t>(codes[k] & 0xFF);
        engineConf = engineConfidence(distances[0], distances[1]);
        engineChar = engineCand[0];
        if (classes.writeTypeGlyph && area == 1 && index == 0)
            writeTypeGlyph(rows, page.width, left, top, w, h, codes[0]);
    }

    const int mode = recogniserMode(cipherInk, density);
    auto useRecognisers = [&] {
        Reading r = recognisers(fn, bitmap, bpr, h, cls, mode, set);
        std::memcpy(box->cand, r.cand, sizeof box->cand);
        box->conf = r.conf;
        return r;
    };

    if (cls == 0 && ((h > bands.recogHigh && (engineChar == '*' || engineChar == '+' || engineChar == '-')) ||
                     (h < bands.recogLow && engineChar != '*' && engineChar != '-'))) {
        useRecognisers();
        return 0;
    }
    const bool letter = std::isupper(engineChar) != 0;
    const bool dateMark = cls == 2 && (engineChar == 'Y' || engineChar == 'M' || engineChar == 'D');
    if (!(engineConf <= 10 && engineChar != '$' && (!letter || dateMark))) {
        std::memcpy(box->cand, engineCand, sizeof box->cand);
        box->conf = engineConf;
        return 0;
    }

    Reading r = useRecognisers();
    if (engineChar != 0) {
        uint8_t* c = box->cand;
        if (c[0] == engineChar) {
            c[2] = 0;
            box->conf = r.conf;
        } else {
            if (engineChar == '.' || engineConf <= r.conf + 1) {
                c[2] = c[1];
                c[1] = static_cast<uint8_t>(engineChar);
            } else {
                c[2] = c[1];
                c[1] = c[0];
                c[0] = static_cast<uint8_t>(engineChar);
            }
            if (c[1] == c[2]) {
                c[2] = c[3];
                c[3] = 0;
            }
            box->conf = r.conf > 0 ? r.conf - 1 : 0;
        }
    }
    return 0;
}

void writeTypeGlyph(uint8_t** rows, int pageWidth, int left, int top, int width, int height, int code)
{
    const int stride = (pageWidth + 7) / 8;
    const int firstByte = left >> 3;
    std::vector<uint8_t> glyph(static_cast<size_t>(height) * 8);
    for (int y = 0; y < height; ++y)
        for (int k = 0; k < 8 && firstByte + k < stride; ++k)
            glyph[static_cast<size_t>(y) * 8 + static_cast<size_t>(k)] = rows[top + y][firstByte + k];

    uint8_t head[6];
    const int length = height * width + 6;
    head[0] = static_cast<uint8_t>(length & 0xFF);
    head[1] = static_cast<uint8_t>((length >> 8) & 0xFF);
    head[2] = static_cast<uint8_t>(code & 0xFF);
    head[3] = static_cast<uint8_t>((code >> 8) & 0xFF);
    head[4] = static_cast<uint8_t>(height);
    head[5] = static_cast<uint8_t>(width);
    if (FILE* f = std::fopen(plat::resolvePath("c:\\YSFPType.pnt").c_str(), "ab")) {
        std::fwrite(head, 1, sizeof head, f);
        std::fwrite(glyph.data(), 1, glyph.size(), f);
        std::fclose(f);
    }
    if (FILE* f = std::fopen(plat::resolvePath("c:\\input.txt").c_str(), "w")) {
        for (int y = 0; y < height; ++y) {
            char line[66];
            for (int x = 0; x < 64; ++x)
                line[x] = (glyph[static_cast<size_t>(y) * 8 + static_cast<size_t>(x >> 3)] >> (7 - (x & 7))) & 1 ? '1' : ' ';
            line[64] = '\n';
            std::fwrite(line, 1, 65, f);
        }
        std::fclose(f);
    }
}

} // namespace corvane
