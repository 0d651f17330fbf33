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
#include "paper.h"
#include "printing.h"
#include "rng.h"

namespace invoicegen {
namespace detail {

// Both layers are drawn at this size whatever the output dpi. The step to 200 or 150 dpi comes in
// scanLayers through Transform::scale, so positions and sizes up to there are in 300-dpi pixels.
constexpr int kW = kPageWidth300;
constexpr int kH = kPageHeight300;

// Page-sized buffers are reused by the pages a thread renders: fresh
// allocations of this size cost more in page faults than the drawing.
std::vector<uint8_t>& scratch(int which) {
    // There is one buffer per index and thread, and each call zeroes it. A second call with the
    // same index wipes what the first caller drew, so a page must be finished before the next one
    // starts on that thread.
    static thread_local std::vector<uint8_t> buffers[2];
    std::vector<uint8_t>& b = buffers[which];
    b.assign(static_cast<size_t>(kW) * kH, 0);
    return b;
}

// Unlike scratch, this does not clear: elements kept by resize still hold the previous page's
// values. The caller must write every element before reading it, as the pixel loop of scanLayers
// does.
std::vector<float>& floatScratch(int which, size_t n) {
    static thread_local std::vector<float> buffers[3];
    buffers[which].resize(n);
    return buffers[which];
}

PrintStyle printStyle(const PageOptions& o) {
    PrintStyle s;
    // The weight -1..1 becomes -48..48 embolden units. At weight 0.5 this is 24, so LiberationMono
    // gets 32 + 24 = 56 and DotMatrix 96 + 48 = 144. The two pin faces ignore it and feel the
    // weight through `wear` alone.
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
    case PrintFont::CourierPrimeSealed: s.face = Face::CourierPrimeBold; s.embolden = weight; break;
    }
    s.wear = o.weight;
    // Pin faces keep their natural symbol heights whatever o.symbols asks for.
    s.natural = o.symbols == SymbolHeights::Natural || s.pins != 0;
    return s;
}

// Pixel size at which a face's digit "0" is `digitHeight` pixels tall.
int sizeForDigitHeight(Face face, int digitHeight) {
    // Measures the ink of "0" at 100 pixels and scales in proportion: if it is 73 rows tall there,
    // 33-row digits need 100 * 33 / 73, rounded to 45. The lower bound of 1 on the ink height
    // avoids a division by zero for a glyph without ink, and sizes below 8 are raised to 8.
    const Glyph& g = fonts().glyph(face, U'0', 100);
    const int h = std::max(1, g.inkBottom - g.inkTop);
    return std::max(8, static_cast<int>(std::lround(100.0 * digitHeight / h)));
}

// Height some cipher printers give a symbol beside digits `digitHeight` tall
// ("*" 16, "+" 22, "<" ">" 29 rows beside 33-row digits), from the first to
// the last row with more than 3 ink pixels, the last row left out; 0 for the
// face's own proportions.
int cipherTrimmedHeight(char32_t cp, int digitHeight) {
    switch (cp) {
    // Adding 16 before dividing by 33 rounds to the nearest row. For 30-row digits "*" comes to
    // 496 / 33 = 15, where plain truncation would give 14.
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
    // The difference leaves out the last row: rows 5 to 37 give 32. A glyph with a single
    // qualifying row therefore gives 0, the same as one with none.
    return first < 0 ? 0 : last - first;
}

// Measures twice, with a strict test and a looser one. A row that passes the strict test also
// passes the loose one, so the first height cannot exceed the second.
Trimmed trimmed(const Glyph& g) { return {trimmedHeight(g, 160, 4), trimmedHeight(g, 96, 3)}; }

// What build hands on. The form's ink and the printer's ink stay in separate layers because
// scanLayers gives them different colours and fades the second alone. The rectangles in `truth`
// are still in upright form coordinates at this point.
struct Built {
    Layer form{scratch(0)}, print{scratch(1)};
    GroundTruth truth;
};

// Adds to `chars` and `text` together, so that text[i] is the code of chars[i]. Blocks should be
// filled through here to keep the two in step.
void addChar(BlockTruth& b, char code, const Rect& r) {
    CharTruth c;
    c.code = code;
    c.rect = r;
    b.chars.push_back(c);
    b.text += code;
}

// An empty rectangle counts as nothing, so a running union can start from an empty box and glyphs
// without ink do not drag it towards the origin.
Rect unite(const Rect& a, const Rect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Draws one line of text and returns the box of its ink, not of its advances. The baseline lies
// 88% of the size below `top`, 26 rows for size 30. A pitch of 0 means the glyph's own advance; a
// space moves on by half the size even when a pitch is given.
Rect label(Layer& l, const std::string& utf8, int x, int top, int size, int pitch, int embolden) {
    Rect box;
    const int baseline = top + size * 88 / 100;
    for (char32_t cp : decodeUtf8(utf8)) {
        if (cp == U' ') {
            x += size / 2;
            continue;
        }
        const Face f = cp < 0x2000 ? Face::DejaVuSans : Face::Cjk;
        const Glyph& g = fonts().glyph(f, cp, size, embolden);
        const Rect r = l.blit(g, x, baseline);
        if (r.right > r.left) box = unite(box, r);
        x += pitch ? pitch : g.advance;
    }
    return box;
}

// Blits a glyph with its ink's vertical middle on row `middle` and its ink's
// left edge at `inkLeft`.
Rect blitCentred(Layer& l, const Glyph& g, int inkLeft, int middle) {
    // Ink row r of the glyph lands on baseline - g.top + r, and this solves for the baseline. With
    // ink rows 2 to 30, top 28 and middle 100 the baseline is 100 - 16 + 28 = 112, and the ink
    // runs from 86 to 114.
    const int baseline = middle - (g.inkTop + g.inkBottom) / 2 + g.top;
    return l.blit(g, inkLeft - g.left - g.inkLeft, baseline);
}

// The title as the run printed it: the main title centred; layout 2 adds
// "代开" at the title's size or "（代开）" in smaller type, set close after it
// on the title's middle row.
void drawTitle(Layer& form, const FormSheet& f, HeaderTruth& h, Rect& ink) {
    const std::u32string title = decodeUtf8("公路、内河货物运输业统一发票");
    // Only the 14 characters of the main title are centred. The addition of layout 2 runs on to
    // the right and does not move them.
    int x = f.titleCentre - f.titlePitch * static_cast<int>(title.size()) / 2;
    const int baseline = f.titleTop + f.titleSize * 88 / 100;
    int middle = 0;
    for (char32_t cp : title) {
        const Glyph& g = fonts().glyph(f.titleFace, cp, f.titleSize, f.titleEmbolden);
        // Centres the ink, not the advance box, in its pitch: ink 50 wide in a pitch of 60 starts
        // 5 pixels in. Subtracting g.left and g.inkLeft turns that ink position into a pen
        // position.
        const int pen = x + (f.titlePitch - (g.inkRight - g.inkLeft)) / 2 - g.left - g.inkLeft;
        const Rect r = form.blit(g, pen, baseline);
        ink = unite(ink, r);
        // Must run before the push below, while the size is still the index this mark will get.
        // Since "、" is skipped, "一" gets index 10 although it is the twelfth character.
        if (cp == U'一') h.flatMark = static_cast<int>(h.markBoxes.size());
        if (cp == U'公') middle = (r.top + r.bottom) / 2;
        if (cp != U'、') h.markBoxes.push_back(r);
        x += f.titlePitch;
    }
    if (f.layout == 2) {
        if (f.smallOnBehalf) {
            // The small marks are spaced by their ink edges: a quarter of their size after the
            // title, then a tenth between them. At size 40 that is 10 pixels and then 4.
            int next = ink.right + f.onBehalfSize / 4;
            for (char32_t cp : decodeUtf8("（代开）")) {
                const Glyph& g = fonts().glyph(f.titleFace, cp, f.onBehalfSize, f.titleEmbolden / 2);
                const Rect r = blitCentred(form, g, next, middle);
                h.markBoxes.push_back(r);
                ink = unite(ink, r);
                next = r.right + f.onBehalfSize / 10;
            }
        } else {
            for (char32_t cp : decodeUtf8("代开")) {
                const Glyph& g = fonts().glyph(f.titleFace, cp, f.titleSize, f.titleEmbolden);
                const int pen = x + (f.titlePitch - (g.inkRight - g.inkLeft)) / 2 - g.left - g.inkLeft;
                const Rect r = form.blit(g, pen, baseline);
                h.markBoxes.push_back(r);
                ink = unite(ink, r);
                x += f.titlePitch;
            }
        }
    }
    h.layout = f.layout;
    // The count comes to 13 marks for the plain title, 15 with "代开" and 17 with "（代开）", whose two
    // brackets count as marks.
    h.marks = static_cast<int>(h.markBoxes.size());
    h.smallOnBehalf = f.layout == 2 && f.smallOnBehalf;
    h.titleLeft = ink.left;
    h.titleRight = ink.right;
}

// Equal y values mean a horizontal rule; otherwise the rule is vertical at x0 and x1 plays no
// part. Thickness is spread about the line: 3 at y 100 fills rows 99 to 101.
Rect rule(Layer& l, int x0, int y0, int x1, int y1, int thickness) {
    const Rect r = y0 == y1 ? Rect{x0, y0 - thickness / 2, x1, y0 - thickness / 2 + thickness}
                            : Rect{x0 - thickness / 2, y0, x0 - thickness / 2 + thickness, y1};
    l.fill(r.left, r.top, r.right, r.bottom);
    return r;
}

// A date mark ("年" "月" "日") as the printer sets it in its columns: a
// Chinese character as tall as the digits, narrowed to the columns when
// wider, its foot on the digits' baseline.
Rect dateMark(Layer& l, char32_t cp, double left, double width, int baseline, int height, int embolden) {
    // A first glyph at size 100 gives the ratio of ink height to size for this character, which
    // then yields the size whose ink is `height` tall.
    const Glyph& ref = fonts().glyph(Face::Cjk, cp, 100);
    const int size = std::max(8, static_cast<int>(std::lround(100.0 * height / std::max(1, ref.inkBottom - ref.inkTop))));
    const Glyph* g = &fonts().glyph(Face::Cjk, cp, size, embolden);
    const int room = static_cast<int>(width) - 2, inkW = g->inkRight - g->inkLeft;
    // Narrows by a percentage of the natural width: ink 34 wide with room for 20 gives 58. The
    // floor of 55 keeps the character legible, so in very tight columns it may stick out a little
    // on both sides.
    if (inkW > room) g = &fonts().glyph(Face::Cjk, cp, size, embolden, 0, std::max(55, 100 * room / inkW));
    const int w = g->inkRight - g->inkLeft;
    const int pen = static_cast<int>(std::lround(left + (width - w) / 2)) - g->left - g->inkLeft;
    return l.blit(*g, pen, baseline - g->inkBottom + g->top);
}

// Draws the form first and the printed fields after it, because the printer's plan depends on
// where the form's ink came to lie. Values, form and printer each draw from a fork of their own
// (1, 5 and 2), and renderPage takes 3 and 4 for the scan, so extra draws in one part do not shift
// the others. The order of the blocks while drawing does not matter, as they are sorted at the
// end.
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
        // The hyphen position belonged to the generated number just replaced. With -1 no index
        // matches in `field`, so no hyphen is printed.
        v.consigneeHyphen = -1;
        if (!v.consignor.empty() && v.consignor[0] == '+') v.consignor.erase(0, 1);
    }
    const bool blankMachine = o.blank == "BH";
    // Cleared before the field values and the printer's plan are made, so both see an empty
    // machine number. Block 17 is then left out altogether further down.
    if (blankMachine) v.machine.clear();
    {
        std::string mw;
        for (const auto& l : v.cipherLines) mw += l;
        char rq[16];
        // RQ reads "2009Y05M07" or "2009-05-07". It has no closing "D" even when block 2 prints a
        // day mark.
        const char y = o.date == DateStyle::Chinese ? 'Y' : '-', m = o.date == DateStyle::Chinese ? 'M' : '-';
        std::snprintf(rq, sizeof rq, "%04d%c%02d%c%02d", v.year, y, v.month, m, v.day);
        // These are the plain values. The text of a block can differ from them: printed amounts
        // start with "$", and the consignee and carrier may have a hyphen put in.
        t.fields = {{"Mw", mw},         {"DM", v.code},       {"HM", v.number},      {"BH", v.machine},
                    {"RQ", rq},         {"CYR", v.carrier},   {"SWJG", v.authority}, {"BID", v.consignee},
                    {"SID", v.consignor}, {"dkdm", v.onBehalf}, {"YF", v.amount},    {"Tax", v.tax},
                    {"FpKind", layout == 1 ? "01" : "02"}};
    }

    // The form of this print run: rules, labels, title, stub, code and number.
    Rng formRng = rng.fork(5);
    const FormSheet form = planForm(o, formRng);
    PaperTruth& paper = t.paper;
    paper.formShiftX = form.shiftX;
    paper.formShiftY = form.shiftY;
    paper.frame = form.frame;
    paper.rules = form.rules;
    for (const Rect& r : form.rules) b.form.fill(r.left, r.top, r.right, r.bottom);
    // Collects the ink boxes met while drawing the form. It must be complete before planPrint is
    // called, which takes it as input.
    FormInk ink;
    Rect codeLabel, numberLabel;
    for (const FormText& x : form.labels) {
        const Rect r = label(b.form, x.text, x.x, x.top, x.size, x.pitch);
        paper.labels.push_back(r);
        // Labels are recognised by their exact text. If planForm words one of these three
        // differently, its box stays unset and what is placed from it goes wrong: the cells of
        // blocks 3 and 12, or the printer's plan through ink.dateLabel.
        if (x.text == "开票日期") ink.dateLabel = r;
        if (x.text == "发票代码") codeLabel = r;
        if (x.text == "发票号码") numberLabel = r;
    }
    ink.stub = label(b.form, form.stub.text, form.stub.x, form.stub.top, form.stub.size, form.stub.pitch);
    paper.labels.push_back(ink.stub);
    drawTitle(b.form, form, t.header, ink.title);
    paper.title = ink.title;

    std::vector<BlockTruth> blocks;
    {
        // Block 1: the title's marks (code "0").
        BlockTruth marks;
        marks.block = 1;
        for (const Rect& r : t.header.markBoxes) addChar(marks, '0', r);
        blocks.push_back(std::move(marks));
    }
    // The pre-printed code and number, in the numbering's face.
    {
        PrintStyle numbering;
        numbering.face = form.codeFace;
        numbering.embolden = form.codeEmbolden;
        numbering.natural = true;
        // The code and number go into the print layer, not the form layer, so in the scan they
        // take the printer's ink colour and its fading.
        Printer np{b.print, numbering};
        auto preprinted = [&](int block, const std::string& text, int left, int top) {
            BlockTruth bt;
            bt.block = block;
            for (size_t i = 0; i < text.size(); ++i)
                addChar(bt, text[i],
                        np.cell(static_cast<char32_t>(text[i]), left + static_cast<double>(i) * form.codePitch, form.codePitch,
                                top + form.codeHeight, form.codeHeight, form.codeFace));
            paper.pitch[block] = form.codePitch;
            blocks.push_back(std::move(bt));
        };
        preprinted(3, v.code, form.codeLeft, form.codeTop);
        preprinted(12, v.number, form.numberLeft, form.numberTop);
        paper.codeAboveNumber = form.numberTop - form.codeTop;
        // each right of its own label, the code's above the number's
        paper.cells[3] = {codeLabel.right + 8, ink.title.bottom + 4, kPageWidth300 - 20, form.numberTop - 4};
        paper.cells[12] = {numberLabel.right + 8, form.codeTop + form.codeHeight + 4, kPageWidth300 - 20, form.frame.top - 4};
    }

    // The invoice printer's fields.
    Rng printRng = rng.fork(2);
    Rect cells[kBlocks];
    // Reads the drawn form's boxes and the final values, so changes to `v` must come before this
    // call.
    const PrintRun run = planPrint(o, form, ink, v, printRng, cells);
    // Blocks 3 and 12 are pre-printed and already got their cells from the form's labels above;
    // copying these entries too would overwrite them.
    for (int k = 0; k < kBlocks; ++k)
        if (k != 3 && k != 12) paper.cells[k] = cells[k];
    paper.printerShiftX = run.shiftX;
    paper.printerShiftY = run.shiftY;
    const PrintStyle ps = printStyle(o);
    Printer pr{b.print, ps};
    // Prints one field from left to right and records its block. A hyphen goes in before
    // text[hyphenAt] and takes a full column: with hyphenAt 6 a 15-character number fills 16
    // cells, and everything from text[6] on moves one pitch to the right.
    auto field = [&](int block, const std::string& text, int hyphenAt = -1) {
        const FieldPlace& fp = run.field[block];
        BlockTruth bt;
        bt.block = block;
        const int base = fp.top + fp.height;
        double x = fp.left;
        for (size_t i = 0; i < text.size(); ++i) {
            if (static_cast<int>(i) == hyphenAt) {
                addChar(bt, '-', pr.cell(U'-', x, fp.pitch, base, fp.height, ps.face));
                x += fp.pitch;
            }
            const char c = text[i];
            // The page shows a yen sign, while the recorded code stays "$", since a code is a
            // single char.
            const char32_t cp = c == '$' ? U'\u00A5' : static_cast<char32_t>(c);
            addChar(bt, c, pr.cell(cp, x, fp.pitch, base, fp.height, ps.face));
            x += fp.pitch;
        }
        // The recorded pitch drops the fraction, 20.5 becoming 20, but `x` keeps it, so the
        // characters do not drift from the planned pitch.
        paper.pitch[block] = static_cast<int>(fp.pitch);
        blocks.push_back(std::move(bt));
    };

    // Cipher (block 0).
    {
        const FieldPlace& fp = run.field[0];
        BlockTruth cipher;
        cipher.block = 0;
        cipher.lines = static_cast<int>(v.cipherLines.size());
        for (size_t l = 0; l < v.cipherLines.size(); ++l)
            for (int i = 0; i < 36; ++i) {
                // Every cipher line must hold at least 36 characters, as the loop reads that many
                // without looking at the length. The lines form one block of running text, and
                // `lines` tells how many rows it spans.
                const char c = v.cipherLines[l][static_cast<size_t>(i)];
                const int base = fp.top + static_cast<int>(l) * fp.linePitch + fp.height;
                addChar(cipher, c,
                        pr.cipherCell(static_cast<char32_t>(c), fp.left + i * fp.pitch, fp.pitch, base, fp.height, ps.face));
            }
        paper.pitch[0] = static_cast<int>(fp.pitch);
        blocks.push_back(std::move(cipher));
    }

    // Date (block 2): digits at the printer's pitch, with "年" "月" (read
    // "Y" "M") and on some pages "日" ("D") in one or two columns each, or
    // dashes.
    {
        const FieldPlace& fp = run.field[2];
        BlockTruth date;
        date.block = 2;
        char ds[16];
        std::snprintf(ds, sizeof ds, "%04d%02d%02d", v.year, v.month, v.day);
        const bool chinese = o.date == DateStyle::Chinese;
        const int base = fp.top + fp.height;
        // A dash takes one column whatever run.markColumns says; a Chinese mark takes that many
        // and is centred across them by dateMark.
        const double markWidth = fp.pitch * (chinese ? run.markColumns : 1);
        double x = fp.left;
        auto mark = [&](char32_t cp, char code) {
            if (chinese) addChar(date, code, dateMark(b.print, cp, x, markWidth, base, fp.height, 40 + ps.embolden));
            else addChar(date, '-', pr.cell(U'-', x, fp.pitch, base, fp.height, ps.face));
            x += markWidth;
        };
        // Marks follow the fourth and sixth digits, so "20090507" is recorded as "2009-05-07" or
        // "2009Y05M07", the latter with a final "D" when the day mark is printed.
        for (int i = 0; i < 8; ++i) {
            addChar(date, ds[i], pr.cell(static_cast<char32_t>(ds[i]), x, fp.pitch, base, fp.height, ps.face));
            x += fp.pitch;
            if (i == 3) mark(U'年', 'Y');
            if (i == 5) mark(U'月', 'M');
        }
        if (chinese && run.dayMark) mark(U'日', 'D');
        paper.pitch[2] = static_cast<int>(fp.pitch);
        blocks.push_back(std::move(date));
    }

    field(4, v.consignee, v.consigneeHyphen);
    field(5, "$" + v.amount);
    // Blocks 6, 14 and 15 exist in layout 2 alone. For layout 1 GroundTruth::block returns null
    // for them, which callers have to expect.
    if (layout == 2) field(6, "$" + v.tax);
    field(7, v.carrier, v.carrierHyphen);
    field(8, v.code);
    field(9, v.number);
    field(13, v.authority);
    if (layout == 2) field(14, v.block14);
    if (layout == 2) field(15, v.onBehalf);
    field(16, v.consignor);
    if (!blankMachine) field(17, v.machine);
    // Blocks were added in drawing order (1, 3, 12, 0, 2 and so on). The numbers are distinct, so
    // the unstable sort still gives one definite order.
    std::sort(blocks.begin(), blocks.end(), [](const BlockTruth& x, const BlockTruth& y) { return x.block < y.block; });
    t.blocks = std::move(blocks);

    // A goods line in the goods cell (no block reads it).
    label(b.print, "货物运输", run.goods.left, run.goods.top, 30);
    const std::string goods = "1  " + v.amount;
    // Spaces are not drawn but still count as columns: the amount starts three pitches to the
    // right of the "1".
    for (size_t i = 0; i < goods.size(); ++i)
        if (goods[i] != ' ')
            pr.cell(static_cast<char32_t>(goods[i]), run.goods.left + 180 + static_cast<double>(i) * run.pitch, run.pitch,
                    run.goods.top + run.digitHeight, run.digitHeight, ps.face);
    return b;
}

// Smooth value noise in 0..1 on a grid of `cell` pixels.
struct ValueNoise {
    int cell, gw, gh;
    std::vector<float> g;
    // The two extra nodes each way leave a right and a lower neighbour for points at the far edge.
    // For w 700 and cells of 90 there are 9 nodes; x = 700 falls in cell 7 and reads nodes 7 and
    // 8.
    ValueNoise(Rng& rng, int w, int h, int cellSize) : cell(cellSize), gw(w / cellSize + 2), gh(h / cellSize + 2) {
        g.resize(static_cast<size_t>(gw * gh));
        for (auto& x : g) x = static_cast<float>(rng.uniform());
    }
    float at(double x, double y) const {
        double fx = x / cell, fy = y / cell;
        // Clamping the cell and the fractions gives points off the form the value at its edge.
        // Such points do occur, since a turned or shifted page looks past the form's border.
        int ix = std::clamp(static_cast<int>(fx), 0, gw - 2), iy = std::clamp(static_cast<int>(fy), 0, gh - 2);
        const double ax = std::clamp(fx - ix, 0.0, 1.0), ay = std::clamp(fy - iy, 0.0, 1.0);
        const float* r0 = &g[static_cast<size_t>(iy * gw + ix)];
        const float* r1 = r0 + gw;
        return static_cast<float>((r0[0] * (1 - ax) + r0[1] * ax) * (1 - ay) + (r1[0] * (1 - ax) + r1[1] * ax) * ay);
    }
};

inline double bilinear(const Layer& l, double x, double y) {
    int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    // The cast truncates towards zero, so negative positions need one step down to make it a
    // floor: -0.5 becomes -1 with a fraction of 0.5, not 0 with a fraction of -0.5.
    x0 -= x < x0;
    y0 -= y < y0;
    int p00, p10, p01, p11;
    if (x0 >= 0 && y0 >= 0 && x0 < l.w - 1 && y0 < l.h - 1) {
        const uint8_t* r0 = &l.v[static_cast<size_t>(y0) * l.w + static_cast<size_t>(x0)];
        p00 = r0[0], p10 = r0[1], p01 = r0[l.w], p11 = r0[l.w + 1];
        // A quick way out for blank paper: four zero pixels would give 0 anyway.
        if ((p00 | p10 | p01 | p11) == 0) return 0;
    } else {
        p00 = l.get(x0, y0), p10 = l.get(x0 + 1, y0), p01 = l.get(x0, y0 + 1), p11 = l.get(x0 + 1, y0 + 1);
    }
    const double ax = x - x0, ay = y - y0;
    return ((p00 * (1 - ax) + p10 * ax) * (1 - ay) + (p01 * (1 - ax) + p11 * ax) * ay) / 255.0;
}

// Averages over 2r + 1 pixels along rows into `tmp`, then down columns back into `p`, with border
// pixels repeated outward. The second buffer is needed because the sliding sum still subtracts
// unblurred values after their places have been written.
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
            // Moves the window one pixel on, at a cost that does not depend on r. For r = 1 and
            // the row 10, 40, 70 the sums are 60, 120 and 180, giving 20, 40 and 60.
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
                    // The bits of k pick the corner: 0 left top, 1 right top, 2 left bottom, 3
                    // right bottom. All four are needed because under skew any of them can be the
                    // outermost.
                    tr.apply(k & 1 ? c.rect.right : c.rect.left, k & 2 ? c.rect.bottom : c.rect.top, &px, &py);
                    minX = std::min(minX, px), minY = std::min(minY, py), maxX = std::max(maxX, px), maxY = std::max(maxY, py);
                }
            }
        // the title stands highest: keep room above it for its dust
        minY -= 22 * tr.scale;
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

// Form to page: turn about the centre, shift, then scale, so the shifts count in 300-dpi pixels at
// every dpi. Rows grow downwards, hence a positive skew lowers the right side: at 1 degree a point
// 1000 pixels right of the centre drops by about 17 rows.
void Transform::apply(double x, double y, double* px, double* py) const {
    const double a = skewDegrees * 3.141592653589793 / 180.0, c = std::cos(a), s = std::sin(a);
    const double cx = centreX, cy = centreY;
    const double dx = x - cx, dy = y - cy;
    *px = (cx + dx * c - dy * s + shiftX) * scale;
    *py = (cy + dx * s + dy * c + shiftY) * scale;
}

// Undoes apply in reverse order: scale, shift, then the opposite turn. scanLayers holds the same
// formula multiplied out into six coefficients, so a change to apply has to be made in all three
// places.
void Transform::invert(double px, double py, double* x, double* y) const {
    const double a = skewDegrees * 3.141592653589793 / 180.0, c = std::cos(a), s = std::sin(a);
    const double cx = centreX, cy = centreY;
    const double dx = px / scale - shiftX - cx, dy = py / scale - shiftY - cy;
    *x = cx + dx * c + dy * s;
    *y = cy - dx * s + dy * c;
}

// Gives the upright box around the four turned corners, rounded outwards so that no ink is cut
// off. Right and bottom are exclusive and may equal the page size; a box wholly off the page
// shrinks to zero width or height.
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
    // A set bit is black, with the leftmost pixel in the highest bit: x = 10 is byte 1, mask 0x20.
    // On a negative page the set bits are the light pixels, so the greys come back inverted.
    case PixelDepth::Bit1: return (r[x >> 3] & (0x80 >> (x & 7))) ? 0 : 255;
    case PixelDepth::Grey8: return r[x];
    case PixelDepth::Colour24: return (r[3 * x] * 299 + r[3 * x + 1] * 587 + r[3 * x + 2] * 114) / 1000;
    }
    return 255;
}

// The pointer leads into `blocks` and is good only while that vector is unchanged. Null means that
// the page has no such block.
const BlockTruth* GroundTruth::block(int b) const {
    for (const auto& x : blocks)
        if (x.block == b) return &x;
    return nullptr;
}

// Returns an empty string when the options can be used, otherwise the first rule broken.
// sheetTruth and renderPage both call it before build and turn the message into a GenError.
std::string validateOptions(const PageOptions& o) {
    if (o.kind != 1 && o.kind != 2) return "kind must be 1 (\"01\") or 2 (\"02\")";
    if (o.dpi != 300 && o.dpi != 200 && o.dpi != 150) return "dpi must be 300, 200 or 150";
    if (o.skewDegrees < -2 || o.skewDegrees > 2) return "skew must lie within -2..2 degrees";
    if (std::abs(o.shiftX) > 60 || std::abs(o.shiftY) > 60) return "shift must lie within -60..60 pixels";
    if (std::abs(o.printShiftX) > 12 || std::abs(o.printShiftY) > 12) return "misregistration must lie within -12..12 pixels";
    if (!o.consignee.empty()) {
        const size_t n = o.consignee.size();
        bool ok = n == 15 || n == 18 || n == 20;
        // The "+" is not accepted here, since build puts it in front itself.
        for (char c : o.consignee) ok = ok && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'));
        if (!ok) return "consignee must be a taxpayer number of 15, 18 or 20 digits and capitals";
    }
    if (!o.blank.empty() && o.blank != "BH") return "only the machine number (BH) can be left blank";
    if (o.negative && o.depth != PixelDepth::Bit1) return "only 1-bit pages can be negative";
    if (o.format == FileFormat::Jpeg && o.depth == PixelDepth::Bit1) return "JPEG holds grey or colour pages, not 1-bit";
    if (o.format == FileFormat::Gif && o.depth == PixelDepth::Colour24) return "GIF holds 1-bit or grey pages, not colour";
    if (o.jpegQuality < 10 || o.jpegQuality > 100) return "JPEG quality must lie within 10..100";
    if (o.codeAboveNumber != 0 && (o.codeAboveNumber < 45 || o.codeAboveNumber > 80))
        return "the code stands 45..80 rows above the number";
    if (o.weight < -1 || o.weight > 1 || o.fade < 0 || o.fade > 1 || o.noise < 0 || o.noise > 1 || o.blur < 0 || o.blur > 2)
        return "weight -1..1, fade and noise 0..1, blur 0..2";
    return {};
}

namespace detail {

// Works backwards: for every page pixel it finds the form point beneath it and mixes paper and
// inks there, then adds blur, dirt and noise, and packs the result to the wanted depth. Paper,
// form ink and unevenness draw from `fx`, dirt and noise from `nz`. The tint and the ink colour
// are drawn on some pages only, so these options also change the noise fields that follow for the
// same seed.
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

    // Reduced pages average 2 x 2 samples per pixel so that thin strokes are not skipped. At 150
    // dpi the samples fall on the centres of the four form pixels beneath.
    const int ss = tr.scale < 0.99 ? 2 : 1;
    // Grey and 1-bit pages need one channel only.
    const bool colour = o.depth == PixelDepth::Colour24;
    auto lum = [](const Rgb& c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; };
    const int nch = colour ? 3 : 1;
    // For one-channel output entry 0 holds the luminance. The other two are not read then, because
    // the channel loops stop at nch.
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
    // This is Transform::invert multiplied out once for the page, which saves the sine and cosine
    // for every sample. Without skew or shift at 200 dpi it reduces to u = 1.5 px and v = 1.5 py.
    const double A = cs / tr.scale, Bq = sn / tr.scale, C = cx + ox * cs + oy * sn;
    const double D = -sn / tr.scale, E = cs / tr.scale, F = cy - ox * sn + oy * cs;
    // 8 x 8 tiles of the form that hold any ink (or border ink that a
    // bilinear sample reaches); samples elsewhere are paper.
    const int tw = form.w / 8 + 2, th8 = form.h / 8 + 2;
    std::vector<uint8_t> tiles(static_cast<size_t>(tw * th8), 0);
    for (int y = 0; y < form.h; ++y) {
        const uint8_t* fr = &form.v[static_cast<size_t>(y) * form.w];
        // Both layers are indexed with the form's width and height, so they must be of equal size.
        const uint8_t* pr2 = &print.v[static_cast<size_t>(y) * form.w];
        for (int x = 0; x < form.w; ++x)
            if (fr[x] | pr2[x])
                for (int ty = std::max(0, y - 1) / 8; ty <= y / 8; ++ty)
                    for (int tx = std::max(0, x - 1) / 8; tx <= x / 8; ++tx) tiles[static_cast<size_t>(ty * tw + tx)] = 1;
    }
    auto inked = [&](double u, double v) {
        const int tx = static_cast<int>(u + 8) / 8 - 1, ty = static_cast<int>(v + 8) / 8 - 1;  // floor for u, v > -8
        // Points outside the grid count as inked and so go to bilinear, which deals with borders.
        return tx < 0 || ty < 0 || tx >= tw || ty >= th8 || tiles[static_cast<size_t>(ty * tw + tx)];
    };
    for (int py = 0; py < H; ++py)
        for (int px = 0; px < W; ++px) {
            double cf = 0, cp = 0, u0 = 0, v0 = 0;
            for (int sy = 0; sy < ss; ++sy)
                for (int sx = 0; sx < ss; ++sx) {
                    const double qx = px + (sx + 0.5) / ss, qy = py + (sy + 0.5) / ss;
                    const double u = A * qx + Bq * qy + C, v = D * qx + E * qy + F;
                    // Form pixel i has its centre at i + 0.5, so half a pixel comes off before
                    // sampling. At 300 dpi without skew, page pixel 10 gives u = 10.5 and reads
                    // form pixel 10 exactly; otherwise the whole page would be smeared by half a
                    // pixel.
                    if (inked(u - 0.5, v - 0.5)) {
                        cf += bilinear(form, u - 0.5, v - 0.5);
                        cp += bilinear(print, u - 0.5, v - 0.5);
                    }
                    u0 = u, v0 = v;
                }
            cf /= ss * ss;
            cp /= ss * ss;
            if (o.fade > 0 && cp > 0) {
                // Broad patches take up to 0.35 and fine spots up to 0.45 of the ink, the spots
                // counting only where their noise exceeds 0.375. At fade 1 with noises 0.5 and 0.6
                // the factor is 1 - 0.175 - 0.162 = 0.663. The floor of 0.3 keeps the faintest
                // print readable.
                const double f = 1 - o.fade * (0.35 * fadeCoarse.at(u0, v0) + 0.45 * std::max(0.0, fadeFine.at(u0, v0) * 1.6 - 0.6));
                cp *= std::max(0.3, f);
            }
            const double shade = 1 - unevenAmount * uneven.at(u0, v0);
            const size_t i = static_cast<size_t>(py) * W + px;
            // Inks multiply like filters, so print across a rule is darker than either alone. On
            // untinted grey paper of about 245, full form ink gives 67, full print 27 and both
            // together about 7.
            for (int ch = 0; ch < nch; ++ch)
                planes[ch][i] = static_cast<float>(paperC[ch] * shade * (1 - cf * (1 - formC[ch] / 255)) * (1 - cp * (1 - printC[ch] / 255)));
        }

    // The blur is given for 300 dpi and shrinks with the page: 2 at 150 dpi is radius 1, and 0.4
    // at 300 dpi rounds to none.
    const int blurRadius = static_cast<int>(std::lround(o.blur * tr.scale));
    if (blurRadius > 0)
        for (auto* p : {&R, &G, &B}) {
            // On one-channel pages G and B are empty, and boxBlur would index into nothing.
            if (p->empty()) continue;
            boxBlur(*p, W, H, blurRadius);
            if (o.blur * tr.scale > 1.2) boxBlur(*p, W, H, 1);
        }

    // Speckles (dark dust), salt (paper showing through) and sensor noise.
    if (o.noise > 0) {
        // Counts go with the page's area, so the density per sheet is equal at every dpi: noise
        // 0.5 gives 450 specks at 300 dpi and 112 at 150. Dirt comes after the blur and so keeps
        // its hard edges.
        const int specks = static_cast<int>(o.noise * 900 * tr.scale * tr.scale);
        for (int s = 0; s < specks; ++s) {
            const int kx = nz.range(0, W - 1), ky = nz.range(0, H - 1), r = nz.range(0, 2);
            const float dark = static_cast<float>(nz.uniform(40, 140));
            for (int y = ky - r; y <= ky + r; ++y)
                for (int x = kx - r; x <= kx + r; ++x)
                    if (x >= 0 && y >= 0 && x < W && y < H && (x - kx) * (x - kx) + (y - ky) * (y - ky) <= r * r) {
                        const size_t i = static_cast<size_t>(y) * W + x;
                        // Taking the minimum means that a speck can darken paper but cannot
                        // lighten ink under it.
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
                // The boxes are in form coordinates, so points are chosen there, with margins of
                // 60 and 30 pixels about the span from first to last mark, and then mapped to the
                // page.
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
            // 98302.5 is three times the mean 32767.5, so the noise is centred on zero. Its
            // standard deviation is about 10 * noise grey levels and its limit 30 * noise: at 0.5,
            // about 5 and 15. One value serves all channels, which keeps the noise grey.
            const float n = sigma * (static_cast<float>((z & 0xFFFF) + ((z >> 16) & 0xFFFF) + ((z >> 32) & 0xFFFF)) - 98302.5f);
            for (int ch = 0; ch < nch; ++ch) planes[ch][i] += n;
        }
    }

    Image img;
    img.width = W;
    img.height = H;
    img.depth = o.depth;
    img.dpi = o.dpi;
    // The noise can push values outside 0..255, so they are clamped before the cast; the added 0.5
    // rounds to nearest, and 255.5 still truncates to 255.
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
            // On untinted paper half-covered print comes to about 136 and turns black, while
            // half-covered form ink at about 156 stays white. Thin form lines therefore break up
            // sooner than print.
            const int threshold = 150;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const bool dark = grey[static_cast<size_t>(y) * W + x] < threshold;
                    // Normally dark pixels set the bit, on a negative the light ones. The unused
                    // bits at the end of a row stay 0 in both cases.
                    if (dark != o.negative) img.row(y)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
                }
        }
    }
    // Leaves JPEG artefacts in pages saved in another format. JPEG output is left out because
    // writing it compresses the page anyway.
    if (o.jpegRoundTrip && o.depth != PixelDepth::Bit1 && o.format != FileFormat::Jpeg) img = jpegRoundTrip(img, o.jpegQuality);

    return img;
}

}  // namespace detail

// Gives the truth without scanning. The transform is not filled in and the boxes stay in upright
// 300-dpi coordinates; the same options give the same texts and layout as renderPage, since both
// start build from a fresh Rng with o.seed.
GroundTruth sheetTruth(const PageOptions& o) {
    if (const std::string err = validateOptions(o); !err.empty()) throw GenError(err);
    Rng rng(o.seed);
    return build(o, rng).truth;
}

Page renderPage(const PageOptions& o) {
    if (const std::string err = validateOptions(o); !err.empty()) throw GenError(err);
    Rng rng(o.seed);
    Built b = build(o, rng);
    Page page;
    page.options = o;
    GroundTruth& t = b.truth;

    Transform& tr = t.transform;
    tr.skewDegrees = o.skewDegrees;
    tr.shiftX = o.shiftX;
    tr.shiftY = o.shiftY;
    tr.scale = o.dpi / 300.0;
    // Must come after the scale and shifts are set and before the scan, so that the image and the
    // recorded transform agree. The final shift can differ from the one in the options.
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
