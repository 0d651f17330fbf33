// Renders the form and its printed fields in upright 300-dpi form
// coordinates, then scans it onto the page: skew, shift, scaling, paper,
// ink, blur and noise, and the pixel depth of the output.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "content.h"
#include "fonts.h"
#include "invoicegen/checks.h"
#include "invoicegen/invoicegen.h"
#include "jpeg_io.h"
#include "printing.h"
#include "rng.h"

namespace invoicegen {
namespace detail {

constexpr int kW = kPageWidth300;
constexpr int kH = kPageHeight300;
constexpr int kDateLeft = 442;
constexpr int kDateTop = 262;
constexpr int kCipherLeft = 1452;
constexpr double kCipherPitch = 1085.0 / 36.0;

// Page-sized buffers are reused by the pages a thread renders: fresh
// allocations of this size cost more in page faults than the drawing.
std::vector<uint8_t>& scratch(int which) {
    static thread_local std::vector<uint8_t> buffers[2];
    std::vector<uint8_t>& b = buffers[which];
    b.assign(static_cast<size_t>(kW) * kH, 0);
    return b;
}

std::vector<float>& floatScratch(int which, size_t n) {
    static thread_local std::vector<float> buffers[3];
    buffers[which].resize(n);
    return buffers[which];
}

PrintStyle printStyle(const PageOptions& o) {
    PrintStyle s;
    const int weight = static_cast<int>(std::lround(o.weight * 48));  // up to 0.75 px each way
    switch (o.font) {
    case PrintFont::DejaVuMono: s.face = Face::DejaVuMono; s.embolden = weight; break;
    case PrintFont::LiberationMono: s.face = Face::LiberationMono; s.embolden = 32 + weight; break;
    case PrintFont::FreeMono: s.face = Face::FreeMonoBold; s.embolden = weight; break;
    case PrintFont::DotMatrix: s.face = Face::DejaVuMono; s.embolden = 96 + 2 * weight; s.dots = 4; break;
    case PrintFont::OcrB: s.face = Face::OcrB; s.embolden = weight; break;
    case PrintFont::NarrowSans: s.face = Face::LiberationSansNarrow; s.embolden = 16 + weight; break;
    case PrintFont::Pins9: s.face = Face::DejaVuMono; s.pins = 9; break;
    case PrintFont::Pins24: s.face = Face::LiberationMono; s.pins = 24; break;
    case PrintFont::NotoMono: s.face = Face::NotoSansMono; s.embolden = weight; break;
    }
    s.wear = o.weight;
    s.natural = o.symbols == SymbolHeights::Natural || s.pins != 0;
    return s;
}

// Pixel size at which a face's digit "0" is `digitHeight` pixels tall.
int sizeForDigitHeight(Face face, int digitHeight) {
    const Glyph& g = fonts().glyph(face, U'0', 100);
    const int h = std::max(1, g.inkBottom - g.inkTop);
    return std::max(8, static_cast<int>(std::lround(100.0 * digitHeight / h)));
}

// Height a cipher printer gives a symbol beside digits `digitHeight` tall,
// as a reader trims the box (from the first to the last row with more than 3
// ink pixels, the last row left out); 0 for the face's own proportions. The
// reader tells the symbols apart partly by that height: under 13 rows "-",
// 21 to 24 rows "+"; so "*" stands between them and "<", ">" above them.
int cipherTrimmedHeight(char32_t cp, int digitHeight) {
    switch (cp) {
    case U'*': return (16 * digitHeight + 16) / 33;
    case U'+': return (22 * digitHeight + 16) / 33;
    case U'<':
    case U'>': return (29 * digitHeight + 16) / 33;
    default: return 0;
    }
}

// Distance from the first to the last glyph row with more than `least` pixels
// of coverage `level` or more.
int trimmedHeight(const Glyph& g, int level, int least) {
    int first = -1, last = -1;
    for (int y = 0; y < g.height; ++y) {
        int ink = 0;
        for (int x = 0; x < g.width; ++x) ink += g.cover[static_cast<size_t>(y * g.width + x)] >= level;
        if (ink > least) {
            if (first < 0) first = y;
            last = y;
        }
    }
    return first < 0 ? 0 : last - first;
}

Trimmed trimmed(const Glyph& g) { return {trimmedHeight(g, 160, 4), trimmedHeight(g, 96, 3)}; }

struct Built {
    Layer form{scratch(0)}, print{scratch(1)};
    GroundTruth truth;
    std::vector<Rect> formRects;  // upright ink boxes, parallel to truth chars
};

void addChar(BlockTruth& b, char code, const Rect& r, std::vector<Rect>& upright) {
    CharTruth c;
    c.code = code;
    c.rect = r;
    b.chars.push_back(c);
    b.text += code;
    upright.push_back(r);
}

Rect label(Layer& l, const std::string& utf8, int x, int top, int size, int pitch, int embolden) {
    Rect box{1 << 30, 1 << 30, -1, -1};
    const int baseline = top + size * 88 / 100;
    for (char32_t cp : decodeUtf8(utf8)) {
        if (cp == U' ') {
            x += size / 2;
            continue;
        }
        const Face f = cp < 0x2000 ? Face::DejaVuSans : Face::Cjk;
        const Glyph& g = fonts().glyph(f, cp, size, embolden);
        const Rect r = l.blit(g, x, baseline);
        if (r.right > r.left) {
            box.left = std::min(box.left, r.left), box.top = std::min(box.top, r.top);
            box.right = std::max(box.right, r.right), box.bottom = std::max(box.bottom, r.bottom);
        }
        x += pitch ? pitch : g.advance;
    }
    return box;
}

// Header band: the title as a form printer sets it, in one of the Chinese
// faces, at a size, spacing and place that vary from form to form (centred
// over the form, the layout-2 title two characters longer). Returns the
// title's top and last ink column.
struct Title {
    int top = 0, right = 0;
    std::vector<Rect> marks;
    int flat = -1;
};
Title drawHeader(Layer& form, int layout, TitleFace face, Rng& rng) {
    std::string title = "公路、内河货物运输业统一发票";
    if (layout == 2) title += "代开";
    const Face f = face == TitleFace::Ming ? Face::CjkMing : face == TitleFace::Droid ? Face::CjkDroid : Face::Cjk;
    const int size = rng.range(58, 66);
    const int embolden = face == TitleFace::Ming ? rng.range(0, 60) : rng.range(60, 200);
    const int pitch = rng.range(layout == 1 ? 72 : 68, layout == 1 ? 84 : 78);
    const std::u32string cps = decodeUtf8(title);
    const int width = pitch * static_cast<int>(cps.size());
    const int centre = 1330 + rng.range(-30, 30);
    int x = centre - width / 2;
    Title t;
    t.top = rng.range(52, 80);
    const int baseline = t.top + size * 88 / 100;
    for (char32_t cp : cps) {
        const Glyph& g = fonts().glyph(f, cp, size, embolden);
        const int pen = x + (pitch - (g.inkRight - g.inkLeft)) / 2 - g.left - g.inkLeft;
        const Rect r = form.blit(g, pen, baseline);
        t.right = std::max(t.right, r.right);
        if (cp == U'一') t.flat = static_cast<int>(t.marks.size());
        if (cp != U'、') t.marks.push_back(r);
        x += pitch;
    }
    return t;
}

void rule(Layer& l, int x0, int y0, int x1, int y1, int thickness) {
    if (y0 == y1) l.fill(x0, y0 - thickness / 2, x1, y0 - thickness / 2 + thickness);
    else l.fill(x0 - thickness / 2, y0, x0 - thickness / 2 + thickness, y1);
}

// The printer's misregistration: everything it printed moves against the
// form by (dx, dy).
void misregister(Built& b, int dx, int dy) {
    if (dx == 0 && dy == 0) return;
    std::vector<uint8_t>& v = b.print.v;
    std::vector<uint8_t> moved(v.size(), 0);
    for (int y = 0; y < kH; ++y) {
        const int sy = y - dy;
        if (sy < 0 || sy >= kH) continue;
        for (int x = std::max(0, dx); x < std::min(kW, kW + dx); ++x)
            moved[static_cast<size_t>(y) * kW + static_cast<size_t>(x)] = v[static_cast<size_t>(sy) * kW + static_cast<size_t>(x - dx)];
    }
    v.swap(moved);
    for (auto& bt : b.truth.blocks) {
        for (auto& c : bt.chars) {
            c.rect.left += dx, c.rect.right += dx;
            c.rect.top += dy, c.rect.bottom += dy;
        }
        bt.window.left += dx, bt.window.right += dx;
        bt.window.top += dy, bt.window.bottom += dy;
    }
    for (auto& r : b.formRects) {
        r.left += dx, r.right += dx;
        r.top += dy, r.bottom += dy;
    }
    Anchors& a = b.truth.anchors;
    a.dateLeft += dx, a.dateRight += dx, a.dateTop += dy;
}

Built build(const PageOptions& o, Rng& rng) {
    Built b;
    const int layout = o.kind;
    GroundTruth& t = b.truth;
    t.layout = layout;
    Rng valuesRng = rng.fork(1);
    InvoiceValues v = makeValues(valuesRng, layout);
    if (!o.consignee.empty()) {
        // The enterprise's own invoice: its number, marked "+", as consignee;
        // the consignor unmarked.
        v.consignee = "+" + o.consignee;
        v.consigneeHyphen = -1;
        if (!v.consignor.empty() && v.consignor[0] == '+') v.consignor.erase(0, 1);
    }
    const bool blankMachine = o.blank == "BH";
    if (blankMachine) v.machine.clear();
    {
        std::string mw;
        for (const auto& l : v.cipherLines) mw += l;
        char rq[16];
        const char y = o.date == DateStyle::Chinese ? 'Y' : '-', m = o.date == DateStyle::Chinese ? 'M' : '-';
        std::snprintf(rq, sizeof rq, "%04d%c%02d%c%02d", v.year, y, v.month, m, v.day);
        t.fields = {{"Mw", mw},         {"DM", v.code},       {"HM", v.number},      {"BH", v.machine},
                    {"RQ", rq},         {"CYR", v.carrier},   {"SWJG", v.authority}, {"BID", v.consignee},
                    {"SID", v.consignor}, {"dkdm", v.onBehalf}, {"YF", v.amount},    {"Tax", v.tax},
                    {"FpKind", layout == 1 ? "01" : "02"}};
    }
    const PrintStyle ps = printStyle(o);
    Printer pr{b.print, ps};
    Rng lineRng = rng.fork(2);

    // Header band.
    Rng titleRng = rng.fork(5);
    const Title title = drawHeader(b.form, layout, o.title, titleRng);
    t.anchors.titleTop = title.top;
    t.anchors.titleRight = title.right;
    HeaderDecision& header = t.header;
    header.layout = layout;
    header.markBoxes = title.marks;
    header.marks = static_cast<int>(title.marks.size());
    header.flatMark = title.flat;
    header.windowLeft = title.marks.front().left;
    header.windowRight = title.right;
    header.distance = title.right - title.marks[static_cast<size_t>(title.flat)].right;
    label(b.form, "抵扣联", 1139 + titleRng.range(-20, 20), title.top + 84, 44, 110);
    Rng jitter = rng.fork(6);

    // Date (block 2): digit cells as the fixed-cell cutter expects them.
    static const int kCells[2][8][2] = {
        {{0, 25}, {25, 55}, {59, 83}, {91, 112}, {145, 172}, {175, 203}, {230, 260}, {265, 290}},
        {{0, 25}, {25, 55}, {59, 83}, {91, 112}, {149, 172}, {179, 203}, {238, 262}, {269, 300}},
    };
    BlockTruth date;
    date.block = 2;
    char ds[16];
    std::snprintf(ds, sizeof ds, "%04d%02d%02d", v.year, v.month, v.day);
    const int dateBase = kDateTop + 32;
    const bool chinese = o.date == DateStyle::Chinese;
    auto dateMark = [&](char32_t cp, char code, int centre) {
        if (chinese) {
            const Glyph& g = fonts().glyph(Face::Cjk, cp, 34, 40 + ps.embolden);
            const int pen = centre - (g.inkRight - g.inkLeft) / 2 - g.left - g.inkLeft;
            addChar(date, code, b.print.blit(g, pen, dateBase + 2), b.formRects);
        } else {
            // a short dash, lower than 13 pixels, read as "-"
            const int w = 16, h = 4 + (ps.embolden > 40 ? 1 : 0);
            const Rect r{centre - w / 2, dateBase - 18, centre - w / 2 + w, dateBase - 18 + h};
            b.print.fill(r.left, r.top, r.right, r.bottom);
            addChar(date, '-', r, b.formRects);
        }
    };
    int dateRight = 0;
    for (int i = 0; i < 8; ++i) {
        const int* c = kCells[layout - 1][i];
        const Rect r = pr.cell(static_cast<char32_t>(ds[i]), kDateLeft + c[0], c[1] - c[0], dateBase, 32, ps.face);
        addChar(date, ds[i], r, b.formRects);
        dateRight = std::max(dateRight, r.right);
        if (i == 3) dateMark(U'年', 'Y', kDateLeft + (c[1] + kCells[layout - 1][4][0]) / 2);
        if (i == 5) dateMark(U'月', 'M', kDateLeft + (c[1] + kCells[layout - 1][6][0]) / 2);
    }
    if (chinese) {
        const Glyph& g = fonts().glyph(Face::Cjk, U'日', 34, 40 + ps.embolden);
        const int pen = dateRight + 5 - g.left - g.inkLeft;
        const Rect r = b.print.blit(g, pen, dateBase + 2);
        addChar(date, 'D', r, b.formRects);
        dateRight = r.right;
    }
    t.anchors.dateLeft = kDateLeft;
    t.anchors.dateTop = kDateTop;
    t.anchors.dateRight = dateRight;
    t.anchors.cipherShift = cipherShiftFor(dateRight, layout);

    // Cipher area (block 0).
    BlockTruth cipher;
    cipher.block = 0;
    cipher.lines = static_cast<int>(v.cipherLines.size());
    const int lineTop = layout == 1 ? 442 : 428, linePitch = layout == 1 ? 53 : 55;
    for (size_t l = 0; l < v.cipherLines.size(); ++l)
        for (int i = 0; i < 36; ++i) {
            const char c = v.cipherLines[l][static_cast<size_t>(i)];
            const int base = lineTop + static_cast<int>(l) * linePitch + 33;
            addChar(cipher, c, pr.cipherCell(static_cast<char32_t>(c), kCipherLeft + i * kCipherPitch, kCipherPitch, base, 33, ps.face),
                    b.formRects);
        }

    // The other blocks: text starts a few pixels into the placed window, on
    // the template's row where the line search can reach it, each line a
    // little off where the last form had it. The codes at the top right
    // stand where the header places them on some forms and at their
    // template rectangles on others.
    const Anchors& a = t.anchors;
    const bool codesAtTemplate = jitter.chance(0.5);
    int startJitter[kBlocks], topJitter[kBlocks];
    for (int k = 0; k < kBlocks; ++k) {
        startJitter[k] = jitter.range(2, 12);
        topJitter[k] = jitter.range(-2, 4);
    }
    auto codeWindow = [&](int block) {
        if (!codesAtTemplate) return placedWindow(block, layout, a);
        Rect r = templateRect(block, layout);
        r.left -= startJitter[block] - 2;
        return r;
    };
    auto textTop = [&](int block) {
        if (block == 3 || block == 12) return codeWindow(block).top + 4 + topJitter[block];
        const Rect w = placedWindow(block, layout, a);
        if (block == 10) return w.top + 4;
        const Rect tr = templateRect(block, layout);
        return std::max(w.top + 4, std::min(tr.top + 4, w.bottom + 80 - 24) + topJitter[block]);
    };
    auto field = [&](int block, const std::string& text, double pitch, int digitHeight, int hyphenAt = -1) {
        BlockTruth bt;
        bt.block = block;
        const Rect w = block == 3 || block == 12 ? codeWindow(block) : placedWindow(block, layout, a);
        const int top = textTop(block);
        const int base = top + digitHeight;
        double x = w.left + startJitter[block];
        for (size_t i = 0; i < text.size(); ++i) {
            if (static_cast<int>(i) == hyphenAt) {
                // a hyphen low on the line, lower than 10 and wider than 15 pixels
                const Rect r{static_cast<int>(x + 3), base - 15, static_cast<int>(x + pitch - 3), base - 11};
                b.print.fill(r.left, r.top, r.right, r.bottom);
                addChar(bt, '-', r, b.formRects);
                x += pitch;
            }
            const char c = text[i];
            const char32_t cp = c == '$' ? U'\u00A5' : static_cast<char32_t>(c);
            addChar(bt, c, pr.cell(cp, x, pitch, base, digitHeight, ps.face), b.formRects);
            x += pitch;
        }
        return bt;
    };

    std::vector<BlockTruth> blocks;
    blocks.push_back(cipher);
    blocks.push_back(date);
    blocks.push_back(field(3, v.code, 30, 33));
    blocks.push_back(field(4, v.consignee, 26, 30, v.consigneeHyphen));
    blocks.push_back(field(5, "$" + v.amount, 26, 31));
    if (layout == 2) blocks.push_back(field(6, "$" + v.tax, 26, 31));
    blocks.push_back(field(7, v.carrier, 26, 30, v.carrierHyphen));
    blocks.push_back(field(8, v.code, 30, 32));
    blocks.push_back(field(9, v.number, 30, 32));
    blocks.push_back(field(10, v.block10, 38, 38));
    blocks.push_back(field(12, v.number, 30, 33));
    blocks.push_back(field(13, v.authority, 24, 30));
    if (layout == 2) blocks.push_back(field(14, v.block14, 21, 28));
    if (layout == 2) blocks.push_back(field(15, v.onBehalf, 26, 29));
    blocks.push_back(field(16, v.consignor, 26, 30));
    if (!blankMachine) blocks.push_back(field(17, v.machine, 30, 33));
    std::sort(blocks.begin(), blocks.end(), [](const BlockTruth& x, const BlockTruth& y) { return x.block < y.block; });
    for (auto& bt : blocks) {
        bt.window = reachWindow(bt.block, layout, a);
        if (codesAtTemplate && (bt.block == 3 || bt.block == 12)) {
            // where a search around the header's placement reaches them
            const Rect c = codeWindow(bt.block);
            Rect& r = bt.window;
            r = {std::min(r.left, c.left - 9), std::min(r.top, c.top - 30), std::max(r.right, c.right + 20),
                 std::max(r.bottom, c.bottom + 80)};
        }
    }

    // Upright rectangles in block order (formRects were pushed in drawing order).
    b.formRects.clear();
    for (auto& bt : blocks)
        for (auto& c : bt.chars) b.formRects.push_back(c.rect);
    t.blocks = std::move(blocks);
    misregister(b, o.printShiftX, o.printShiftY);

    // Labels of the form. Layout 2 places blocks 13 to 17 further left, so
    // its left label column is narrower.
    const int labelSize = layout == 1 ? 30 : 24;
    const int divider = layout == 1 ? 560 : 454;
    const int labelLeft = layout == 1 ? 312 : 304;
    auto lbl = [&](const char* s, int x, int y) { label(b.form, s, x, y, labelSize); };
    const Rect b3 = codeWindow(3), b12 = codeWindow(12);
    // The codes' labels stand left of them, clear of block 10's print.
    Rect printed10{1 << 30, 1 << 30, -1, -1};
    if (const BlockTruth* b10 = t.block(10))
        for (const auto& c : b10->chars)
            printed10 = {std::min(printed10.left, c.rect.left), std::min(printed10.top, c.rect.top),
                         std::max(printed10.right, c.rect.right), std::max(printed10.bottom, c.rect.bottom)};
    auto codeLabel = [&](const char* text, const Rect& code, int top) {
        const int size = 24, left = code.left - 4 * size - 30;
        const Rect r{left, top, left + 4 * size, top + size + 4};
        const bool clash = r.left < printed10.right + 8 && r.right > printed10.left - 8 && r.top < printed10.bottom + 8 &&
                           r.bottom > printed10.top - 8;
        if (!clash) label(b.form, text, left, top, size);
    };
    codeLabel("发票代码", b3, textTop(3) + 6);
    codeLabel("发票号码", b12, textTop(12) + 6);
    lbl("开票日期", 300, kDateTop + 2);
    const int rows[2][7] = {{410, 720, 900, 1060, 1640, 1780, 1900}, {410, 730, 900, 1060, 1540, 1650, 1940}};
    const int* ry = rows[layout - 1];
    lbl("机打代码", labelLeft, textTop(8) + 2);
    lbl("机打号码", labelLeft, textTop(9) + 2);
    lbl("机器编号", labelLeft, textTop(17) + 2);
    label(b.form, "税", 1404, 470, 30);
    label(b.form, "控", 1404, 540, 30);
    label(b.form, "码", 1404, 610, 30);
    lbl("收货人及", labelLeft, 770);
    lbl("纳税人识别号", labelLeft, 808);
    lbl("承运人及", 1410, 770);
    lbl("纳税人识别号", 1410, 808);
    lbl("发货人及", labelLeft, 950);
    lbl("纳税人识别号", labelLeft, 990);
    lbl("主管税务机关", 1410, 950);
    lbl("及代码", 1410, 990);
    lbl("运输项目及金额", labelLeft, ry[3] + 20);
    lbl("其他项目及金额", 1410, ry[3] + 20);
    lbl("运费小计", labelLeft, textTop(5));
    if (layout == 1) {
        lbl("其他费用小计", 1410, textTop(5));
        lbl("合计（大写）", labelLeft, ry[5] + 30);
        lbl("备注", 1410, ry[5] + 30);
    } else {
        lbl("扣缴税额", 1410, textTop(6) + 2);
        lbl("税率", labelLeft, textTop(14) + 2);
        lbl("代开单位", labelLeft, textTop(15) - 16);
        lbl("及代码", labelLeft, textTop(15) + 16);
    }
    lbl("承运人盖章：", 320, ry[6] + 30);
    lbl("开票人：", 1500, ry[6] + 30);

    // Machine-printed goods line in the middle of the form (outside every window).
    label(b.print, "货物运输", 620, ry[3] + 70, 30);
    Printer mid{b.print, ps};
    const std::string goods = "1  " + v.amount;
    for (size_t i = 0; i < goods.size(); ++i)
        if (goods[i] != ' ') mid.cell(static_cast<char32_t>(goods[i]), 800 + static_cast<double>(i) * 26, 26, ry[3] + 100, 28, ps.face);

    // Frame and rules, 1 to 4 pixels wide.
    auto th = [&](int lo, int hi) { return lineRng.range(lo, hi); };
    const int left = 300, right = 2640;
    const int frame = th(2, 4);
    rule(b.form, left, ry[0], right, ry[0], frame);
    rule(b.form, left, ry[6], right, ry[6], frame);
    rule(b.form, left, ry[0], left, ry[6], frame);
    rule(b.form, right, ry[0], right, ry[6], frame);
    for (int i = 1; i < 6; ++i) rule(b.form, left, ry[i], right, ry[i], th(1, 3));
    rule(b.form, divider, ry[0], divider, ry[3], th(1, 3));
    rule(b.form, 1400, ry[0], 1400, ry[4], th(1, 3));
    rule(b.form, 1440, ry[0], 1440, ry[1], th(1, 2));
    rule(b.form, 1600, ry[1], 1600, ry[3], th(1, 3));
    rule(b.form, divider, ry[4], divider, ry[6], th(1, 3));
    rule(b.form, 1400, ry[4], 1400, ry[6], th(1, 3));
    return b;
}

// Smooth value noise in 0..1 on a grid of `cell` pixels.
struct ValueNoise {
    int cell, gw, gh;
    std::vector<float> g;
    ValueNoise(Rng& rng, int w, int h, int cellSize) : cell(cellSize), gw(w / cellSize + 2), gh(h / cellSize + 2) {
        g.resize(static_cast<size_t>(gw * gh));
        for (auto& x : g) x = static_cast<float>(rng.uniform());
    }
    float at(double x, double y) const {
        double fx = x / cell, fy = y / cell;
        int ix = std::clamp(static_cast<int>(fx), 0, gw - 2), iy = std::clamp(static_cast<int>(fy), 0, gh - 2);
        const double ax = std::clamp(fx - ix, 0.0, 1.0), ay = std::clamp(fy - iy, 0.0, 1.0);
        const float* r0 = &g[static_cast<size_t>(iy * gw + ix)];
        const float* r1 = r0 + gw;
        return static_cast<float>((r0[0] * (1 - ax) + r0[1] * ax) * (1 - ay) + (r1[0] * (1 - ax) + r1[1] * ax) * ay);
    }
};

inline double bilinear(const Layer& l, double x, double y) {
    int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    x0 -= x < x0;
    y0 -= y < y0;
    int p00, p10, p01, p11;
    if (x0 >= 0 && y0 >= 0 && x0 < l.w - 1 && y0 < l.h - 1) {
        const uint8_t* r0 = &l.v[static_cast<size_t>(y0) * l.w + static_cast<size_t>(x0)];
        p00 = r0[0], p10 = r0[1], p01 = r0[l.w], p11 = r0[l.w + 1];
        if ((p00 | p10 | p01 | p11) == 0) return 0;
    } else {
        p00 = l.get(x0, y0), p10 = l.get(x0 + 1, y0), p01 = l.get(x0, y0 + 1), p11 = l.get(x0 + 1, y0 + 1);
    }
    const double ax = x - x0, ay = y - y0;
    return ((p00 * (1 - ax) + p10 * ax) * (1 - ay) + (p01 * (1 - ax) + p11 * ax) * ay) / 255.0;
}

void boxBlur(std::vector<float>& p, int w, int h, int r) {
    if (r <= 0) return;
    std::vector<float> tmp(p.size());
    for (int y = 0; y < h; ++y) {
        const float* src = &p[static_cast<size_t>(y) * w];
        float* dst = &tmp[static_cast<size_t>(y) * w];
        double s = 0;
        for (int x = -r; x <= r; ++x) s += src[std::clamp(x, 0, w - 1)];
        for (int x = 0; x < w; ++x) {
            dst[x] = static_cast<float>(s / (2 * r + 1));
            s += src[std::min(x + r + 1, w - 1)] - src[std::max(x - r, 0)];
        }
    }
    for (int x = 0; x < w; ++x) {
        double s = 0;
        for (int y = -r; y <= r; ++y) s += tmp[static_cast<size_t>(std::clamp(y, 0, h - 1)) * w + x];
        for (int y = 0; y < h; ++y) {
            p[static_cast<size_t>(y) * w + x] = static_cast<float>(s / (2 * r + 1));
            s += tmp[static_cast<size_t>(std::min(y + r + 1, h - 1)) * w + x] - tmp[static_cast<size_t>(std::max(y - r, 0)) * w + x];
        }
    }
}

// Keeps the shifted, turned form on the page: the header must stay at
// least a few rows inside.
void fitShift(const GroundTruth& t, Transform& tr) {
    for (int guard = 0; guard < 200; ++guard) {
        double minY = 1e9, minX = 1e9, maxX = -1e9, maxY = -1e9;
        for (const auto& b : t.blocks)
            for (const auto& c : b.chars) {
                double px, py;
                for (int k = 0; k < 4; ++k) {
                    tr.apply(k & 1 ? c.rect.right : c.rect.left, k & 2 ? c.rect.bottom : c.rect.top, &px, &py);
                    minX = std::min(minX, px), minY = std::min(minY, py), maxX = std::max(maxX, px), maxY = std::max(maxY, py);
                }
            }
        // header marks come first and sit highest
        double hx, hy;
        tr.apply(1300, t.anchors.titleTop, &hx, &hy);
        minY = std::min(minY, hy - 30 * tr.scale);
        const double w = kW * tr.scale, h = kH * tr.scale;
        if (minY < 8 * tr.scale) ++tr.shiftY;
        else if (maxY > h - 8 * tr.scale) --tr.shiftY;
        else if (minX < 8 * tr.scale) ++tr.shiftX;
        else if (maxX > w - 8 * tr.scale) --tr.shiftX;
        else return;
    }
}

struct Rgb {
    double r, g, b;
};

}  // namespace detail

using namespace detail;

void Transform::apply(double x, double y, double* px, double* py) const {
    const double a = skewDegrees * 3.141592653589793 / 180.0, c = std::cos(a), s = std::sin(a);
    const double cx = centreX, cy = centreY;
    const double dx = x - cx, dy = y - cy;
    *px = (cx + dx * c - dy * s + shiftX) * scale;
    *py = (cy + dx * s + dy * c + shiftY) * scale;
}

void Transform::invert(double px, double py, double* x, double* y) const {
    const double a = skewDegrees * 3.141592653589793 / 180.0, c = std::cos(a), s = std::sin(a);
    const double cx = centreX, cy = centreY;
    const double dx = px / scale - shiftX - cx, dy = py / scale - shiftY - cy;
    *x = cx + dx * c + dy * s;
    *y = cy - dx * s + dy * c;
}

Rect Transform::mapRect(const Rect& r, int pageWidth, int pageHeight) const {
    double l = 1e9, t = 1e9, rr = -1e9, b = -1e9;
    for (int k = 0; k < 4; ++k) {
        double px, py;
        apply(k & 1 ? r.right : r.left, k & 2 ? r.bottom : r.top, &px, &py);
        l = std::min(l, px), t = std::min(t, py), rr = std::max(rr, px), b = std::max(b, py);
    }
    Rect o{static_cast<int>(std::floor(l)), static_cast<int>(std::floor(t)), static_cast<int>(std::ceil(rr)),
           static_cast<int>(std::ceil(b))};
    o.left = std::clamp(o.left, 0, pageWidth), o.right = std::clamp(o.right, 0, pageWidth);
    o.top = std::clamp(o.top, 0, pageHeight), o.bottom = std::clamp(o.bottom, 0, pageHeight);
    return o;
}

int Image::grey(int x, int y) const {
    const uint8_t* r = row(y);
    switch (depth) {
    case PixelDepth::Bit1: return (r[x >> 3] & (0x80 >> (x & 7))) ? 0 : 255;
    case PixelDepth::Grey8: return r[x];
    case PixelDepth::Colour24: return (r[3 * x] * 299 + r[3 * x + 1] * 587 + r[3 * x + 2] * 114) / 1000;
    }
    return 255;
}

const BlockTruth* GroundTruth::block(int b) const {
    for (const auto& x : blocks)
        if (x.block == b) return &x;
    return nullptr;
}

std::string validateOptions(const PageOptions& o) {
    if (o.kind != 1 && o.kind != 2) return "kind must be 1 (\"01\") or 2 (\"02\")";
    if (o.dpi != 300 && o.dpi != 200 && o.dpi != 150) return "dpi must be 300, 200 or 150";
    if (o.skewDegrees < -2 || o.skewDegrees > 2) return "skew must lie within -2..2 degrees";
    if (std::abs(o.shiftX) > 60 || std::abs(o.shiftY) > 60) return "shift must lie within -60..60 pixels";
    if (std::abs(o.printShiftX) > 12 || std::abs(o.printShiftY) > 12) return "misregistration must lie within -12..12 pixels";
    if (!o.consignee.empty()) {
        const size_t n = o.consignee.size();
        bool ok = n == 15 || n == 18 || n == 20;
        for (char c : o.consignee) ok = ok && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'));
        if (!ok) return "consignee must be a taxpayer number of 15, 18 or 20 digits and capitals";
    }
    if (!o.blank.empty() && o.blank != "BH") return "only the machine number (BH) can be left blank";
    if (o.negative && o.depth != PixelDepth::Bit1) return "only 1-bit pages can be negative";
    if (o.format == FileFormat::Jpeg && o.depth == PixelDepth::Bit1) return "JPEG holds grey or colour pages, not 1-bit";
    if (o.format == FileFormat::Gif && o.depth == PixelDepth::Colour24) return "GIF holds 1-bit or grey pages, not colour";
    if (o.jpegQuality < 10 || o.jpegQuality > 100) return "JPEG quality must lie within 10..100";
    if (o.weight < -1 || o.weight > 1 || o.fade < 0 || o.fade > 1 || o.noise < 0 || o.noise > 1 || o.blur < 0 || o.blur > 2)
        return "weight -1..1, fade and noise 0..1, blur 0..2";
    return {};
}

namespace detail {

Image scanLayers(const Layer& form, const Layer& print, const PageOptions& o, const Transform& tr, Rng& fx, Rng& nz,
                 const std::vector<Rect>& dust) {
    const int W = static_cast<int>(std::lround(form.w * tr.scale)), H = static_cast<int>(std::lround(form.h * tr.scale));
    // Paper and inks.
    Rgb paper{246, 245, 240};
    if (o.tint) {
        static const Rgb kTints[] = {{243, 238, 220}, {236, 240, 232}, {240, 236, 238}, {232, 236, 240}};
        paper = kTints[fx.range(0, 3)];
    }
    static const Rgb kFormInks[] = {{150, 55, 45}, {40, 80, 150}, {60, 110, 70}, {110, 60, 120}};
    const Rgb formInk = o.depth == PixelDepth::Colour24 ? kFormInks[fx.range(0, 3)] : Rgb{70, 70, 70};
    const bool ribbon = o.font == PrintFont::DotMatrix || o.font == PrintFont::Pins9 || o.font == PrintFont::Pins24;
    const Rgb printInk = ribbon ? Rgb{45, 40, 85} : Rgb{28, 28, 32};
    ValueNoise uneven(fx, form.w, form.h, 700), fadeCoarse(fx, form.w, form.h, 90), fadeFine(fx, form.w, form.h, 4);
    const double unevenAmount = o.tint ? fx.uniform(0.04, 0.10) : 0.02;

    const int ss = tr.scale < 0.99 ? 2 : 1;
    // Grey and 1-bit pages need one channel only.
    const bool colour = o.depth == PixelDepth::Colour24;
    auto lum = [](const Rgb& c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; };
    const int nch = colour ? 3 : 1;
    const double paperC[3] = {colour ? paper.r : lum(paper), paper.g, paper.b};
    const double formC[3] = {colour ? formInk.r : lum(formInk), formInk.g, formInk.b};
    const double printC[3] = {colour ? printInk.r : lum(printInk), printInk.g, printInk.b};
    const size_t npix = static_cast<size_t>(W) * static_cast<size_t>(H);
    std::vector<float>& R = floatScratch(0, npix);
    std::vector<float>& G = floatScratch(1, colour ? npix : 0);
    std::vector<float>& B = floatScratch(2, colour ? npix : 0);
    float* planes[3] = {R.data(), G.data(), B.data()};
    // Page pixel to form point is affine: u = A px + Bq py + C, v = D px + E py + F.
    const double ang = tr.skewDegrees * 3.141592653589793 / 180.0, cs = std::cos(ang), sn = std::sin(ang);
    const double cx = tr.centreX, cy = tr.centreY, ox = -tr.shiftX - cx, oy = -tr.shiftY - cy;
    const double A = cs / tr.scale, Bq = sn / tr.scale, C = cx + ox * cs + oy * sn;
    const double D = -sn / tr.scale, E = cs / tr.scale, F = cy - ox * sn + oy * cs;
    // 8 x 8 tiles of the form that hold any ink (or border ink that a
    // bilinear sample reaches); samples elsewhere are paper.
    const int tw = form.w / 8 + 2, th8 = form.h / 8 + 2;
    std::vector<uint8_t> tiles(static_cast<size_t>(tw * th8), 0);
    for (int y = 0; y < form.h; ++y) {
        const uint8_t* fr = &form.v[static_cast<size_t>(y) * form.w];
        const uint8_t* pr2 = &print.v[static_cast<size_t>(y) * form.w];
        for (int x = 0; x < form.w; ++x)
            if (fr[x] | pr2[x])
                for (int ty = std::max(0, y - 1) / 8; ty <= y / 8; ++ty)
                    for (int tx = std::max(0, x - 1) / 8; tx <= x / 8; ++tx) tiles[static_cast<size_t>(ty * tw + tx)] = 1;
    }
    auto inked = [&](double u, double v) {
        const int tx = static_cast<int>(u + 8) / 8 - 1, ty = static_cast<int>(v + 8) / 8 - 1;  // floor for u, v > -8
        return tx < 0 || ty < 0 || tx >= tw || ty >= th8 || tiles[static_cast<size_t>(ty * tw + tx)];
    };
    for (int py = 0; py < H; ++py)
        for (int px = 0; px < W; ++px) {
            double cf = 0, cp = 0, u0 = 0, v0 = 0;
            for (int sy = 0; sy < ss; ++sy)
                for (int sx = 0; sx < ss; ++sx) {
                    const double qx = px + (sx + 0.5) / ss, qy = py + (sy + 0.5) / ss;
                    const double u = A * qx + Bq * qy + C, v = D * qx + E * qy + F;
                    if (inked(u - 0.5, v - 0.5)) {
                        cf += bilinear(form, u - 0.5, v - 0.5);
                        cp += bilinear(print, u - 0.5, v - 0.5);
                    }
                    u0 = u, v0 = v;
                }
            cf /= ss * ss;
            cp /= ss * ss;
            if (o.fade > 0 && cp > 0) {
                const double f = 1 - o.fade * (0.35 * fadeCoarse.at(u0, v0) + 0.45 * std::max(0.0, fadeFine.at(u0, v0) * 1.6 - 0.6));
                cp *= std::max(0.3, f);
            }
            const double shade = 1 - unevenAmount * uneven.at(u0, v0);
            const size_t i = static_cast<size_t>(py) * W + px;
            for (int ch = 0; ch < nch; ++ch)
                planes[ch][i] = static_cast<float>(paperC[ch] * shade * (1 - cf * (1 - formC[ch] / 255)) * (1 - cp * (1 - printC[ch] / 255)));
        }

    const int blurRadius = static_cast<int>(std::lround(o.blur * tr.scale));
    if (blurRadius > 0)
        for (auto* p : {&R, &G, &B}) {
            if (p->empty()) continue;
            boxBlur(*p, W, H, blurRadius);
            if (o.blur * tr.scale > 1.2) boxBlur(*p, W, H, 1);
        }

    // Speckles (dark dust), salt (paper showing through) and sensor noise.
    if (o.noise > 0) {
        const int specks = static_cast<int>(o.noise * 900 * tr.scale * tr.scale);
        for (int s = 0; s < specks; ++s) {
            const int kx = nz.range(0, W - 1), ky = nz.range(0, H - 1), r = nz.range(0, 2);
            const float dark = static_cast<float>(nz.uniform(40, 140));
            for (int y = ky - r; y <= ky + r; ++y)
                for (int x = kx - r; x <= kx + r; ++x)
                    if (x >= 0 && y >= 0 && x < W && y < H && (x - kx) * (x - kx) + (y - ky) * (y - ky) <= r * r) {
                        const size_t i = static_cast<size_t>(y) * W + x;
                        for (int ch = 0; ch < nch; ++ch) planes[ch][i] = std::min(planes[ch][i], dark);
                    }
        }
        // Dust about the given boxes (the header band's marks).
        if (!dust.empty()) {
            const Rect& first = dust.front();
            const Rect& last = dust.back();
            const int dustSpecks = 2 + static_cast<int>(o.noise * 10);
            for (int s = 0; s < dustSpecks; ++s) {
                double px, py;
                tr.apply(nz.uniform(first.left - 60, last.right + 60), nz.uniform(first.top - 30, first.bottom + 30), &px, &py);
                const int kx = static_cast<int>(px), ky = static_cast<int>(py), r = nz.range(1, 3);
                const float dark = static_cast<float>(nz.uniform(30, 120));
                for (int y = ky - r; y <= ky + r; ++y)
                    for (int x = kx - r; x <= kx + r; ++x)
                        if (x >= 0 && y >= 0 && x < W && y < H && (x - kx) * (x - kx) + (y - ky) * (y - ky) <= r * r) {
                            const size_t i = static_cast<size_t>(y) * W + x;
                            for (int ch = 0; ch < nch; ++ch) planes[ch][i] = std::min(planes[ch][i], dark);
                        }
            }
        }
        const int salt = static_cast<int>(o.noise * 4000 * tr.scale * tr.scale);
        for (int s = 0; s < salt; ++s) {
            const size_t i = static_cast<size_t>(nz.range(0, H - 1)) * W + static_cast<size_t>(nz.range(0, W - 1));
            for (int ch = 0; ch < nch; ++ch) planes[ch][i] = std::max(planes[ch][i], 235.f);
        }
        // sensor noise: sum of three 16-bit uniforms from one draw
        const float sigma = static_cast<float>(o.noise * 10 * 2 / 65536.0);
        for (size_t i = 0; i < R.size(); ++i) {
            const uint64_t z = nz.next();
            const float n = sigma * (static_cast<float>((z & 0xFFFF) + ((z >> 16) & 0xFFFF) + ((z >> 32) & 0xFFFF)) - 98302.5f);
            for (int ch = 0; ch < nch; ++ch) planes[ch][i] += n;
        }
    }

    Image img;
    img.width = W;
    img.height = H;
    img.depth = o.depth;
    img.dpi = o.dpi;
    auto clamp8 = [](float f) { return static_cast<uint8_t>(std::clamp(f, 0.f, 255.f) + 0.5f); };
    if (o.depth == PixelDepth::Colour24) {
        img.stride = W * 3;
        img.data.resize(static_cast<size_t>(img.stride) * H);
        for (size_t i = 0; i < R.size(); ++i) {
            img.data[3 * i] = clamp8(R[i]), img.data[3 * i + 1] = clamp8(G[i]), img.data[3 * i + 2] = clamp8(B[i]);
        }
    } else {
        std::vector<uint8_t> grey(R.size());
        for (size_t i = 0; i < R.size(); ++i) grey[i] = clamp8(R[i]);
        if (o.depth == PixelDepth::Grey8) {
            img.stride = W;
            img.data = std::move(grey);
        } else {
            img.stride = (W + 7) / 8;
            img.data.assign(static_cast<size_t>(img.stride) * H, 0);
            const int threshold = 150;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const bool dark = grey[static_cast<size_t>(y) * W + x] < threshold;
                    if (dark != o.negative) img.row(y)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
                }
        }
    }
    if (o.jpegRoundTrip && o.depth != PixelDepth::Bit1 && o.format != FileFormat::Jpeg) img = jpegRoundTrip(img, o.jpegQuality);

    return img;
}

}  // namespace detail

Page renderPage(const PageOptions& o) {
    if (const std::string err = validateOptions(o); !err.empty()) throw GenError(err);
    Rng rng(o.seed);
    Built b = build(o, rng);
    Page page;
    page.options = o;
    GroundTruth& t = b.truth;

    // The header marks are block 1's boxes (code "0").
    BlockTruth marks;
    marks.block = 1;
    for (const Rect& r : t.header.markBoxes) addChar(marks, '0', r, b.formRects);
    marks.window = reachWindow(1, o.kind, t.anchors);
    marks.window.left -= 21;  // header mode scans from 30 columns left of the window
    t.blocks.insert(t.blocks.begin() + 1, std::move(marks));

    Transform& tr = t.transform;
    tr.skewDegrees = o.skewDegrees;
    tr.shiftX = o.shiftX;
    tr.shiftY = o.shiftY;
    tr.scale = o.dpi / 300.0;
    fitShift(t, tr);

    Rng fx = rng.fork(3);
    Rng nz = rng.fork(4);
    std::vector<Rect> dust;
    if (!t.header.markBoxes.empty()) dust = {t.header.markBoxes.front(), t.header.markBoxes.back()};
    page.image = scanLayers(b.form, b.print, o, tr, fx, nz, dust);
    const int W = page.image.width, H = page.image.height;

    // Character boxes in page pixels.
    for (auto& bt : t.blocks)
        for (auto& c : bt.chars) c.rect = tr.mapRect(c.rect, W, H);
    page.truth = std::move(t);
    return page;
}

}  // namespace invoicegen
