#include "paper.h"

#include <algorithm>
#include <cmath>

namespace invoicegen::detail {
namespace {

constexpr int kFrameRight = 2640;

// The nominal form of a layout, before a print run moves it: the frame's
// left edge, the rows of its horizontal rules from the frame's top to its
// bottom, and the vertical rules inside each band between two rows (0: none).
// Bands: 0 machine codes and cipher, 1 consignee and carrier, 2 consignor
// and tax authority, 3 goods, 4 freight, 5 sum (layout 1) or tax receipt
// (layout 2), 6 on-behalf issuer and withheld tax.
struct NominalForm {
    int left;
    int rows[8];
    int cols[7][3];
};

const NominalForm kForm[2] = {
    {250,
     {350, 700, 880, 1060, 1620, 1740, 1850, 1960},
     {{480, 1280, 1330}, {480, 1390, 1620}, {495, 1390, 1640}, {1390, 2200, 0}, {490, 1390, 1620}, {0, 0, 0}, {1390, 0, 0}}},
    {190,
     {318, 710, 890, 1070, 1450, 1560, 1670, 1880},
     {{455, 1330, 1372}, {485, 1390, 1640}, {410, 1390, 1630}, {1390, 2200, 0}, {455, 1390, 1620}, {455, 0, 0}, {400, 1390, 1660}}},
};

// The cell of a field: its band and the rules left and right of it (column
// index into the band's rules; -1 the frame's left edge, 3 its right edge).
struct CellOf {
    int block, band, from, to;
    bool layout2Only;
};
const CellOf kCells[] = {
    {8, 0, 0, 1, false},  {9, 0, 0, 1, false},  {17, 0, 0, 1, false}, {0, 0, 2, 3, false},
    {4, 1, 0, 1, false},  {7, 1, 2, 3, false},  {16, 2, 0, 1, false}, {13, 2, 2, 3, false},
    {5, 4, 0, 1, false},  {14, 5, 0, 3, true},  {15, 6, 0, 1, true},  {6, 6, 2, 3, true},
};

// The invoicing software's layout: where it starts each field, as columns
// and rows from the date's first digit (measured on real print of the
// form; [layout 1, layout 2]), and the latest start the form leaves room
// for. The printer moves the whole layout with the paper; another build of
// the software moves a field a few pixels.
struct FieldRoom {
    int block;
    int dx[2], dy[2];
    int lastLeft[2], lastTop[2];
};
const FieldRoom kRooms[] = {
    {0, {935, 967}, {136, 105}, {1930, 1930}, {530, 515}},
    {4, {90, 98}, {549, 548}, {825, 825}, {945, 935}},
    {5, {100, 57}, {1400, 1240}, {1100, 1580}, {1800, 1745}},
    {6, {0, 1270}, {0, 1463}, {0, 2030}, {0, 1885}},
    {7, {1240, 1248}, {538, 527}, {1975, 1975}, {935, 935}},
    {8, {86, 93}, {138, 138}, {785, 785}, {505, 505}},
    {9, {85, 94}, {229, 228}, {785, 785}, {595, 595}},
    {13, {1262, 1240}, {740, 739}, {1975, 2480}, {1285, 1285}},
    {14, {0, 64}, {0, 1343}, {0, 915}, {0, 1610}},
    {15, {0, 1}, {0, 1517}, {0, 825}, {0, 1935}},
    {16, {105, 8}, {738, 738}, {825, 825}, {1125, 1125}},
    {17, {86, 43}, {293, 293}, {785, 785}, {705, 685}},
};
// Where the date's first digit stands on the paper as the software lays it
// out, and the rows between the cipher's lines.
constexpr int kDateLeft = 437, kDateTop = 246;
constexpr int kCipherLinePitch[2] = {66, 60};
// The latest start of the date, the code and the number, and of the title's first ink.
constexpr int kDateLastLeft[2] = {490, 870};
constexpr int kDateLastTop = 385;
constexpr int kCodeLastLeft = 2325, kCodeLastTop = 315;
constexpr int kNumberLastLeft = 2425, kNumberLastTop = 385;
constexpr int kTitleLastLeft = 1080, kTitleLastTop = 200;

const FieldRoom& roomOf(int block) {
    for (const FieldRoom& r : kRooms)
        if (r.block == block) return r;
    return kRooms[0];
}

// Rows a line of digits `height` tall needs below its top, descenders of
// "/" and the yuan sign included.
int lineDepth(int height) { return height + height / 4; }

// `want` kept within lo..hi (lo when the room is too small).
int keep(int want, int lo, int hi) { return hi < lo ? lo : std::clamp(want, lo, hi); }


int columnX(const FormSheet& f, const NominalForm& n, int band, int index) {
    if (index < 0) return f.frame.left;
    if (index >= 3 || n.cols[band][index] == 0) return f.frame.right;
    return n.cols[band][index] + f.shiftX;
}

}  // namespace

FormSheet planForm(const PageOptions& o, Rng& rng) {
    FormSheet f;
    const int L = o.kind;
    const bool wide = o.placement == Placement::Wide;
    const NominalForm& n = kForm[L - 1];
    f.layout = L;
    f.shiftX = wide ? rng.range(-50, 50) : rng.range(-20, 20);
    f.shiftY = wide ? rng.range(-40, 50) : rng.range(-12, 12);
    f.frame = {n.left + f.shiftX, n.rows[0] + f.shiftY, kFrameRight + f.shiftX, n.rows[7] + f.shiftY};

    // Frame and rules, 1 to 4 pixels wide.
    f.frameWeight = rng.range(2, 4);
    auto hrule = [&](int x0, int x1, int y, int t) { f.rules.push_back({x0, y - t / 2, x1, y - t / 2 + t}); };
    auto vrule = [&](int x, int y0, int y1, int t) { f.rules.push_back({x - t / 2, y0, x - t / 2 + t, y1}); };
    const Rect& fr = f.frame;
    hrule(fr.left, fr.right, fr.top, f.frameWeight);
    hrule(fr.left, fr.right, fr.bottom, f.frameWeight);
    vrule(fr.left, fr.top, fr.bottom, f.frameWeight);
    vrule(fr.right, fr.top, fr.bottom, f.frameWeight);
    for (int r = 1; r < 7; ++r) hrule(fr.left, fr.right, n.rows[r] + f.shiftY, rng.range(1, 3));
    for (int band = 0; band < 7; ++band)
        for (int c = 0; c < 3; ++c)
            if (n.cols[band][c] != 0) vrule(n.cols[band][c] + f.shiftX, n.rows[band] + f.shiftY, n.rows[band + 1] + f.shiftY, rng.range(1, 3));

    // Cells: the paper between the rules (a rule's ink reaches 2 pixels
    // either side of its line).
    auto row = [&](int r) { return n.rows[r] + f.shiftY; };
    for (const CellOf& c : kCells) {
        if (c.layout2Only && L == 1) continue;
        f.cell[c.block] = {columnX(f, n, c.band, c.from) + 2, row(c.band) + 2, columnX(f, n, c.band, c.to) - 2,
                           row(c.band + 1) - 2};
    }

    // Labels in their columns, the same inset and size over the run.
    f.labelSize = L == 1 ? rng.range(27, 30) : rng.range(24, 30);
    const int size = f.labelSize;
    const int inset = wide ? rng.range(10, 34) : rng.range(14, 28);
    auto text = [&](const char* s, int x, int top, int sz = 0) { f.labels.push_back({s, x, top, sz ? sz : size, 0}); };
    auto twoLines = [&](const char* a, const char* b, int x, int band) {
        const int mid = (row(band) + row(band + 1)) / 2;
        text(a, x, mid - size - size / 4);
        text(b, x, mid + size / 4);
    };
    auto oneLine = [&](const char* a, int x, int band) { text(a, x, (row(band) + row(band + 1)) / 2 - size / 2); };
    const int left = fr.left + inset;
    auto col = [&](int band, int c) { return n.cols[band][c] + f.shiftX + inset; };
    {
        const int t = row(0), h = row(1) - row(0);
        f.machineRows[0] = t + h * 19 / 100;
        f.machineRows[1] = t + h * (L == 1 ? 47 : 43) / 100;
        f.machineRows[2] = t + h * (L == 1 ? 75 : 67) / 100;
        text("机打代码", left, f.machineRows[0] - size / 2);
        text("机打号码", left, f.machineRows[1] - size / 2);
        text("机器编号", left, f.machineRows[2] - size / 2);
        const int sx = n.cols[0][1] + f.shiftX + (n.cols[0][2] - n.cols[0][1] - 28) / 2;
        text("税", sx, t + h / 5, 28);
        text("控", sx, t + h * 2 / 5, 28);
        text("码", sx, t + h * 3 / 5, 28);
    }
    twoLines("收货人及", "纳税人识别号", left, 1);
    twoLines("承运人及", "纳税人识别号", col(1, 1), 1);
    twoLines("发货人及", "纳税人识别号", left, 2);
    twoLines("主管税务机关", "及代码", col(2, 1), 2);
    text("运输项目及金额", left, row(3) + 18);
    text("其他项目及金额", col(3, 0), row(3) + 18);
    text("备注", col(3, 1), row(3) + 18);
    oneLine("运费小计", left, 4);
    oneLine("其他费用小计", col(4, 1), 4);
    if (L == 1) {
        oneLine("合计（大写）", left, 5);
        oneLine("（小写）", 1900 + f.shiftX, 5);
        oneLine("代开单位及代码", left, 6);
        oneLine("扣缴税额、税率、完税凭证号码", col(6, 0), 6);
    } else {
        oneLine("完税凭证号码", left, 5);
        twoLines("代开单位", "及代码", left, 6);
        const int t = row(6), h = row(7) - row(6);
        text("扣缴税额", col(6, 1), t + h / 4 - size / 2);
        text("税率", col(6, 1), t + h * 3 / 4 - size / 2);
    }
    text("承运人（章）", left, fr.bottom + 14);
    text("开票人", 1700 + f.shiftX, fr.bottom + 14);

    // Title, centred over the form as the run printed it.
    f.titleFace = o.title == TitleFace::Ming ? Face::CjkMing : o.title == TitleFace::Droid ? Face::CjkDroid : Face::Cjk;
    f.titleSize = wide ? rng.range(52, 70) : rng.range(56, 66);
    f.titleEmbolden = o.title == TitleFace::Ming ? rng.range(0, 60) : rng.range(60, 200);
    f.titlePitch = wide ? rng.range(L == 1 ? 60 : 58, L == 1 ? 86 : 84) : rng.range(L == 1 ? 66 : 64, L == 1 ? 80 : 78);
    f.titleCentre = 1385 + f.shiftX + (wide ? rng.range(-60, 60) : rng.range(-25, 25));
    // its first character's ink stands no further right than the form allows
    f.titleCentre = std::min(f.titleCentre, kTitleLastLeft + 7 * f.titlePitch - (f.titlePitch - f.titleSize) / 2);
    f.titleTop = std::clamp(58 + f.shiftY + (wide ? rng.range(-25, 40) : rng.range(-12, 12)), 15, wide ? 100 : kTitleLastTop);
    f.smallOnBehalf = L == 2 && rng.chance(0.5);
    f.onBehalfSize = f.titleSize * rng.range(50, 62) / 100;
    const int titleBottom = f.titleTop + f.titleSize + 2;

    // The stub's name below the title.
    const int stubSize = rng.range(40, 46), stubPitch = rng.range(96, 120);
    const int stubCentre = f.titleCentre + (wide ? rng.range(-60, 60) : rng.range(-20, 20));
    f.stub = {"抵扣联", stubCentre - (2 * stubPitch + stubSize) / 2, titleBottom + rng.range(28, 60), stubSize, stubPitch};

    // The issue date's label, left of where the date is printed.
    f.dateLabelX = (L == 1 ? 270 : 262) + f.shiftX + rng.range(-10, 10);
    f.dateLabelTop = f.frame.top - rng.range(85, 112);
    text("开票日期", f.dateLabelX, f.dateLabelTop);

    // The pre-printed code and number, set by the numbering of the run: the
    // number a little above the frame, the code some rows above it and a
    // little aside by the numbering's tolerance.
    switch (rng.range(0, 2)) {
    case 0: f.codeFace = Face::DejaVuSans, f.codeEmbolden = rng.range(32, 72); break;
    case 1: f.codeFace = Face::LiberationSansNarrow, f.codeEmbolden = rng.range(40, 90); break;
    default: f.codeFace = Face::DejaVuMono, f.codeEmbolden = rng.range(24, 64); break;
    }
    f.codeHeight = wide ? rng.range(28, 36) : rng.range(30, 34);
    f.codePitch = wide ? rng.range(26, 36) : rng.range(28, 34);
    const int h = f.codeHeight;
    const int numberWidth = 8 * f.codePitch, codeWidth = 12 * f.codePitch;
    const int edge = kPageWidth300 - 40;
    // The plate sets the numbering from the title: the number's first
    // column some 300 columns past the main title's end (past "（代开）" in
    // layout 2), its top some 200 rows below the title's.
    const int titleRight = f.titleCentre + 7 * f.titlePitch - (f.titlePitch - f.titleSize * 92 / 100) / 2;
    const int onBehalf = L == 1 ? 0 : f.smallOnBehalf ? 45 : 2 * f.titlePitch - 70;
    const int fromTitle = titleRight + 300 + onBehalf;
    f.numberLeft = fromTitle + (wide ? rng.range(-40, 60) : rng.range(-8, 20));
    f.numberLeft = std::min({f.numberLeft, kNumberLastLeft, edge - numberWidth});
    int distance = L == 1 && !wide ? rng.range(48, 62) : rng.range(45, 80);
    if (o.codeAboveNumber > 0) distance = o.codeAboveNumber;
    const int numberLowest = std::min(kNumberLastTop, f.frame.top - 8 - lineDepth(h));
    const int codeHighest = titleBottom + 16;
    int numberTop = f.titleTop + (wide ? rng.range(170, 240) : rng.range(188, 218));
    numberTop = keep(numberTop, codeHighest + distance, numberLowest);
    if (numberTop - distance < codeHighest) distance = std::max(45, numberTop - codeHighest);
    f.numberTop = numberTop;
    f.codeTop = std::min(numberTop - distance, kCodeLastTop);
    f.codeLeft = f.numberLeft + (wide ? rng.range(-45, 45) : rng.range(-10, 10));
    f.codeLeft = std::min({f.codeLeft, kCodeLastLeft, edge - codeWidth});
    const int codeLabelSize = rng.range(26, 30);
    f.codeLabelGap = wide ? rng.range(30, 110) : rng.range(50, 90);
    auto codeLabel = [&](const char* s, int textLeft, int textTop) {
        text(s, textLeft - f.codeLabelGap - 4 * codeLabelSize, textTop + (h - codeLabelSize) / 2 + rng.range(-3, 4),
             codeLabelSize);
    };
    codeLabel("发票代码", f.codeLeft, f.codeTop);
    codeLabel("发票号码", f.numberLeft, f.numberTop);
    f.goodsCell = {f.frame.left + 2, row(3) + 2, n.cols[3][0] + f.shiftX - 2, row(4) - 2};
    return f;
}

int dateColumns(const PrintRun& p, bool chinese) {
    if (!chinese) return 10;
    return 8 + p.markColumns * (p.dayMark ? 3 : 2);
}

PrintRun planPrint(const PageOptions& o, const FormSheet& f, const FormInk& ink, const InvoiceValues& v, Rng& rng,
                   Rect* cells) {
    PrintRun p;
    const int L = f.layout, li = L - 1;
    const bool wide = o.placement == Placement::Wide;
    // The paper's place in the printer moves everything printed together.
    p.shiftX = wide ? rng.range(-45, 45) : rng.range(-12, 12);
    p.shiftY = wide ? rng.range(-30, 45) : rng.range(-18, 18);
    p.pitch = wide ? rng.range(24, 34) : rng.range(28, 33);
    // a printer's face fits its pitch: no taller than a little over it
    p.digitHeight = wide ? std::clamp(p.pitch + rng.range(-2, 5), 28, 37) : rng.range(30, 35);
    p.dayMark = rng.chance(0.5);
    p.markColumns = rng.chance(0.5) ? 2 : 1;
    const int h = p.digitHeight;
    // The software prints some fields in another of the printer's pitches:
    // 10 characters an inch (30 pixels), 12 (25) or 15 (20 or 21).
    int pitch[kBlocks];
    for (int& x : pitch) x = p.pitch;
    if (rng.chance(0.5)) pitch[0] = 30;
    if (rng.chance(0.5)) pitch[2] = 30;
    if (rng.chance(0.5)) pitch[13] = 25;
    if (rng.chance(0.5)) pitch[14] = rng.range(20, 21);

    for (int b = 0; b < kBlocks; ++b) cells[b] = f.cell[b];

    auto columns = [&](int block) -> int {
        switch (block) {
        case 0: return 36;
        case 4: return static_cast<int>(v.consignee.size()) + (v.consigneeHyphen >= 0);
        case 7: return static_cast<int>(v.carrier.size()) + (v.carrierHyphen >= 0);
        case 5: return static_cast<int>(v.amount.size()) + 1;
        case 6: return static_cast<int>(v.tax.size()) + 1;
        case 8: return static_cast<int>(v.code.size());
        case 9: return static_cast<int>(v.number.size());
        case 13: return static_cast<int>(v.authority.size());
        case 14: return static_cast<int>(v.block14.size());
        case 15: return static_cast<int>(v.onBehalf.size());
        case 16: return static_cast<int>(v.consignor.size());
        case 17: return static_cast<int>(v.machine.size());
        default: return 0;
        }
    };
    auto field = [&](int block, int left, int top) {
        FieldPlace& fp = p.field[block];
        fp.printed = true;
        fp.left = left, fp.top = top, fp.pitch = pitch[block], fp.height = h;
    };

    // The date above the frame: right of its label, clear of the stub's
    // name, below the title, above the frame.
    const bool chinese = o.date == DateStyle::Chinese;
    {
        const int width = dateColumns(p, chinese) * pitch[2];
        Rect room{ink.dateLabel.right + 10, std::max(150, ink.title.bottom + 12), ink.stub.left - 12, f.frame.top - 4};
        cells[2] = room;
        const int loL = room.left, hiL = std::min(kDateLastLeft[li], room.right - width);
        const int loT = room.top + 4, hiT = std::min(kDateLastTop, room.bottom - 4 - lineDepth(h));
        field(2, keep(kDateLeft + p.shiftX, loL, hiL), keep(kDateTop + p.shiftY, loT, hiT));
    }
    const int dateLeft = p.field[2].left, dateTop = p.field[2].top;

    // The other fields where the layout puts them from the date, each a few
    // pixels off on another build of the software (and, on a wide spread,
    // some further into its cell), kept inside their cells.
    auto place = [&](int block, int lines, int linePitch) {
        const FieldRoom& r = roomOf(block);
        const Rect& c = f.cell[block];
        int left = dateLeft + r.dx[li] + (wide ? rng.range(-10, 10) : rng.range(-6, 6));
        int top = dateTop + r.dy[li] + (wide ? rng.range(-6, 6) : rng.range(-3, 3));
        if (wide && block != 0 && rng.chance(0.4)) left += rng.range(0, 120);
        const int loL = c.left + 6, hiL = std::min(r.lastLeft[li], c.right - 6 - columns(block) * pitch[block]);
        const int loT = c.top + 10, hiT = std::min(r.lastTop[li], c.bottom - 10 - (lines - 1) * linePitch - lineDepth(h));
        field(block, keep(left, loL, hiL), keep(top, loT, hiT));
    };
    for (int block : {4, 5, 6, 7, 13, 14, 15, 16, 8, 9, 17})
        if (layoutHasBlock(block, L) && (block != 17 || !v.machine.empty())) place(block, 1, 0);
    {
        const int lines = static_cast<int>(v.cipherLines.size());
        const int lp = kCipherLinePitch[li] + (wide ? rng.range(-8, 4) : rng.range(-2, 2));
        place(0, lines, lp);
        p.field[0].linePitch = lp;
    }

    // A goods line in the goods cell.
    p.goods = {f.goodsCell.left + rng.range(60, 300) + p.shiftX, f.goodsCell.top + rng.range(60, 150) + p.shiftY, 0, 0};

    // Misregistration moves all of it against the form.
    p.shiftX += o.printShiftX;
    p.shiftY += o.printShiftY;
    for (FieldPlace& fp : p.field) {
        fp.left += o.printShiftX;
        fp.top += o.printShiftY;
    }
    p.goods.left += o.printShiftX;
    p.goods.top += o.printShiftY;
    return p;
}

}  // namespace invoicegen::detail
