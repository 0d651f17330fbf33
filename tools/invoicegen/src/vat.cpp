// VAT invoice pages: the form of the shared VAT form model in the form
// colour, the machine print at the model's places, the page's values from
// the seed, and the ground truth of every area.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "fonts.h"
#include "invoicegen/invoicegen.h"
#include "output_parts.h"
#include "printing.h"
#include "rng.h"
#include "vatform/vatform.h"

namespace invoicegen {
namespace {

using namespace detail;
namespace vf = vatform;

// Renders a synthetic VAT invoice and the truth that goes with it. Options are checked, a seeded
// generator is forked into separate streams, and one stream fills a Values record that both the
// printed text and the truth strings are taken from. The form and the print are drawn on two
// page-sized layers, the print is shifted against the form, and the two are scanned into one
// image. Character boxes are recorded while printing, then follow the same shift and the same scan
// transform, so those steps must keep their order. The last functions write the truth as JSON and
// build whole sets of pages.
constexpr int kW = vf::kPageWidth;
constexpr int kH = vf::kPageHeight;
// The sixteen symbols stand for the values 0 to 15 by position, so one cipher byte is always
// printed as two symbols.
constexpr char kCipherSymbols[] = "0123456789+-*/<>";

const char* const kProvinces[] = {"11", "12", "13", "14", "15", "21", "22", "23", "31", "32", "33",
                                  "34", "35", "36", "37", "41", "42", "43", "44", "45", "46", "50",
                                  "51", "52", "53", "54", "55", "61", "62", "63", "64", "65"};

// The result is text, so leading zeros are kept and the length is always n.
std::string digits(Rng& rng, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng.range(0, 9));
    return s;
}

std::string province(Rng& rng) { return kProvinces[rng.range(0, static_cast<int>(std::size(kProvinces)) - 1)]; }

// Expects an amount that is not negative. The cents are padded to two digits: 1205 gives "12.05"
// and 7 gives "0.07".
std::string money(long cents) {
    char b[32];
    std::snprintf(b, sizeof b, "%ld.%02ld", cents / 100, cents % 100);
    return b;
}

// 15, 18 or 20 characters of digits, an 18-character number may end in "X".
std::string taxpayerNumber(Rng& rng) {
    // Picks 0 to 3 give 15 characters, 4 to 7 give 18, and 8 or 9 give 20, so the lengths come out
    // at 40, 40 and 20 percent.
    const int pick = rng.range(0, 9);
    const int length = pick < 4 ? 15 : pick < 8 ? 18 : 20;
    std::string s = province(rng) + digits(rng, length - 2);
    // The chance is drawn only for 18-character numbers, so the number of draws taken from rng
    // depends on the length.
    if (length == 18 && rng.chance(0.2)) s.back() = 'X';
    return s;
}

// Digits of an amount in the capital numerals of a money amount in words.
std::string amountInWords(long cents) {
    static const char* const kDigit[] = {"零", "壹", "贰", "叁", "肆", "伍", "陆", "柒", "捌", "玖"};
    // Indexed by the digit's place counted from the right. The table ends at place 8, so the
    // whole-yuan part may have at most nine digits.
    static const char* const kUnit[] = {"", "拾", "佰", "仟", "万", "拾", "佰", "仟", "亿"};
    std::string out;
    const long yuan = cents / 100;
    const std::string y = std::to_string(yuan);
    // Remembers skipped zeros until the next nonzero digit, so a run of them is written as a
    // single 零. For 100305 cents the yuan digits 1003 give 壹仟零叁, and the result is 壹仟零叁圆零伍分.
    bool zero = false;
    for (size_t i = 0; i < y.size(); ++i) {
        const int d = y[i] - '0';
        const size_t place = y.size() - 1 - i;
        if (d == 0) {
            zero = true;
            // The ten-thousands unit is needed even when its own digit is zero: 100000 yuan reads
            // 壹拾万, and without this line it would read 壹拾.
            if (place == 4) out += "万";
            continue;
        }
        // Zeros are written only between digits; trailing ones never reach this line, so 1020 yuan
        // gives 壹仟零贰拾.
        if (zero && !out.empty()) out += "零";
        zero = false;
        out += kDigit[d];
        out += kUnit[place];
    }
    // Amounts below one yuan have produced nothing so far and read 零圆 before the jiao and fen.
    if (out.empty()) out = "零";
    out += "圆";
    const int jiao = static_cast<int>(cents / 10 % 10), fen = static_cast<int>(cents % 10);
    // The closing 整 is added only when there are neither jiao nor fen. With 50 cents the ending is
    // 伍角, and with 5 cents it is 零伍分.
    if (jiao == 0 && fen == 0) return out + "整";
    if (jiao) out += std::string(kDigit[jiao]) + "角";
    else out += "零";
    if (fen) out += std::string(kDigit[fen]) + "分";
    return out;
}

// One invoice's content, complete before anything is drawn. Totals are kept in cents so that sums
// stay exact, while the goods rows already hold their figures as printed text.
struct Values {
    std::string cipher, code, number, buyerId, sellerId, checkCode;
    int year = 2017, month = 1, day = 1;
    std::vector<VatGoodsRow> goods;
    long totalCents = 0, taxCents = 0;
    std::string buyerName, sellerName, buyerAddress, sellerAddress;
};

// Fills every value from rng alone. cipherSymbols must be even, since two symbols are made per
// byte: 84 symbols are 42 bytes, 41 of them random and one a checksum.
Values makeVatValues(Rng& rng, int cipherSymbols) {
    Values v;
    // Cipher bytes: the last is the byte sum of the others modulo 256.
    const int bytes = cipherSymbols / 2;
    int sum = 0;
    for (int i = 0; i < bytes; ++i) {
        // On the last pass sum holds exactly the earlier bytes. Adding the check byte to it
        // afterwards has no effect, as the loop then ends.
        const int b = i + 1 < bytes ? rng.range(0, 255) : sum % 256;
        sum += b;
        // The high half of the byte comes first: 0xA7 gives index 10 and then 7, printed as "+7".
        // A reader must join the pairs in the same order to verify the checksum.
        v.cipher += kCipherSymbols[b >> 4];
        v.cipher += kCipherSymbols[b & 15];
    }
    // Ten digits: a province, one of 0 to 2, a free digit, a fixed 0, two free digits, 1 or 5, 4
    // or 7, and a fixed 0. An example is 11 1 7 0 03 1 4 0.
    v.code = province(rng) + static_cast<char>('0' + rng.range(0, 2)) + digits(rng, 1) + "0" + digits(rng, 2) +
             (rng.chance(0.5) ? "1" : "5") + (rng.chance(0.5) ? "4" : "7") + "0";
    v.number = digits(rng, 8);
    v.year = rng.range(2010, 2019);
    v.month = rng.range(1, 12);
    // Stopping at 28 keeps the date valid in every month, February included.
    v.day = rng.range(1, 28);
    v.buyerId = taxpayerNumber(rng);
    v.sellerId = taxpayerNumber(rng);
    v.checkCode = digits(rng, 20);

    static const char* const kNames[] = {"办公用品", "电子元件", "钢材", "服装", "计算机配件", "塑料制品",
                                         "五金工具", "食品", "纸制品", "技术服务费"};
    static const char* const kUnits[] = {"个", "台", "件", "箱", "吨", "套"};
    static const int kRates[] = {17, 13, 6, 3};
    // One rate serves the whole page. The truth relies on this, as it takes the rate from the
    // first row only.
    const int rate = kRates[rng.range(0, 3)];
    // At least one row is always made, so goods.front() is valid when the truth is filled. The
    // count stays fixed while the rows are redrawn.
    const int rows = rng.range(1, vf::kGoodsRows);
    // Row taxes are rounded to cents each; the rows are drawn again until
    // their sum stays within 0.03 of the total amount at the rate.
    for (;;) {
        v.goods.clear();
        // A rejected attempt must leave nothing behind, or its amounts would be added to the next
        // one.
        v.totalCents = v.taxCents = 0;
        for (int r = 0; r < rows; ++r) {
            VatGoodsRow g;
            g.name = kNames[rng.range(0, static_cast<int>(std::size(kNames)) - 1)];
            // About half the rows have no model; drawPrint leaves that cell blank.
            g.model = rng.chance(0.5) ? std::string(1, static_cast<char>('A' + rng.range(0, 25))) + digits(rng, 3) : "";
            g.unit = kUnits[rng.range(0, static_cast<int>(std::size(kUnits)) - 1)];
            const long quantity = rng.range(1, 500);
            const long price = rng.range(100, 99999);
            const long amount = quantity * price;
            // Adding 50 before the division rounds to the nearest cent: 12345 cents at 17 percent
            // is 2098.65, and the result is 2099.
            const long tax = (amount * rate + 50) / 100;
            g.quantity = std::to_string(quantity);
            g.price = money(price);
            g.amount = money(amount);
            g.tax = money(tax);
            g.rate = rate;
            v.goods.push_back(g);
            v.totalCents += amount;
            v.taxCents += tax;
        }
        // Both sides are in hundredths of a cent, so 3 * 100 is three cents. Rounding puts each
        // row off by at most 50 of these units, so up to six rows always pass at the first
        // attempt.
        if (std::abs(v.totalCents * rate - v.taxCents * 100) <= 3 * 100) break;
    }
    static const char* const kFirms[] = {"北京华信科技有限公司", "上海东方贸易有限公司", "广州南方电子有限公司",
                                         "天津海河机械有限公司", "杭州西湖食品有限公司", "成都蜀光纸业有限公司"};
    // Buyer and seller are drawn independently and can be the same firm. The bounds 0 to 5 must
    // follow the length of kFirms.
    v.buyerName = kFirms[rng.range(0, 5)];
    v.sellerName = kFirms[rng.range(0, 5)];
    v.buyerAddress = "中山路" + std::to_string(rng.range(1, 300)) + "号 " + digits(rng, 8);
    v.sellerAddress = "人民路" + std::to_string(rng.range(1, 300)) + "号 " + digits(rng, 8);
    return v;
}

// The ink vectors are declared before the layers built over them because members are initialised
// in declaration order. Each vector has one byte per page pixel and starts at 0.
struct Sheet {
    std::vector<uint8_t> formInk, printInk;
    Layer form{formInk, kW, kH}, print{printInk, kW, kH};
    Sheet() : formInk(static_cast<size_t>(kW) * kH, 0), printInk(static_cast<size_t>(kW) * kH, 0) {}
    Sheet(const Sheet&) = delete;
    Sheet& operator=(const Sheet&) = delete;
};

// Text baseline of characters `height` tall centred in a field rectangle.
int baselineIn(const vf::Rect& r, int height) { return r.top + (r.height() + height) / 2; }

// Prints `text` in cells of `pitch` from `left` on `baseline`; returns the
// ink boxes of the characters (spaces leave a cell empty).
std::vector<Rect> printCells(Printer& pr, const std::string& text, int left, int pitch, int baseline, int height) {
    std::vector<Rect> boxes;
    // Works byte by byte, so the text must be ASCII; a multi-byte character would be split over
    // several cells.
    for (size_t i = 0; i < text.size(); ++i) {
        // A space adds no box but still uses up its position. With left 100 and pitch 24, "12 3"
        // is printed at 100, 124 and 172 and returns three boxes.
        if (text[i] == ' ') continue;
        boxes.push_back(pr.cell(static_cast<char32_t>(text[i]), left + static_cast<double>(i) * pitch, pitch, baseline,
                                height, pr.style.face));
    }
    return boxes;
}

// Returns the left edge that makes the last cell end at right: "12.50" at pitch 24 with right 1000
// starts at 880.
int rightAligned(const std::string& text, int right, int pitch) { return right - static_cast<int>(text.size()) * pitch; }

// The form: title, labels and rules in the form colour.
void drawForm(Layer& f, Rng& rng) {
    // Seven characters at pitch 72, centred on x 1417, start at 1165. renderVatPage repeats this
    // centre, top and height in titleBox, so the two must be changed together.
    const Rect title = label(f, "增值税专用发票", 1417 - 7 * 72 / 2, 62, 64, 72, rng.range(60, 160));
    (void)title;
    label(f, "发 票 联", 1330, 150, 34, 40);
    label(f, "No", 2030, 168, 50);
    label(f, "开票日期：", 1760, 268, 34);
    label(f, "校验码", 1890, 330, 30);
    // buyer and seller blocks
    for (int block = 0; block < 2; ++block) {
        // Both party blocks use the same offsets from their top edge. drawPrint picks the same two
        // tops, which keeps names and addresses beside their labels.
        const int top = block == 0 ? vf::kFrame.top : vf::kSumBottom;
        label(f, block == 0 ? "购" : "销", 142, top + 20, 36);
        label(f, block == 0 ? "买" : "售", 142, top + 80, 36);
        label(f, "方", 142, top + 140, 36);
        label(f, "名        称：", 212, top + 15, 28);
        label(f, "纳税人识别号：", 212, top + 70, 28);
        label(f, "地 址、电 话：", 212, top + 125, 28);
        label(f, "开户行及账号：", 212, top + 172, 28);
    }
    label(f, "密", 1612, 410, 36);
    label(f, "码", 1612, 470, 36);
    label(f, "区", 1612, 530, 36);
    label(f, "备", 1612, 1250, 36);
    label(f, "注", 1612, 1320, 36);
    // goods header
    static const char* const kHeads[] = {"货物或应税劳务、服务名称", "规格型号", "单位", "数量", "单价", "金额", "税率", "税额"};
    for (int c = 0; c < vf::kGoodsColumns; ++c) {
        // Row 0 is used only for the column's left and right edges; the height of the heading
        // comes from kBuyerBottom.
        const vf::Rect cell = vf::goodsCell(0, c);
        // Counts characters, not bytes: a Chinese character takes three bytes in UTF-8, and the
        // byte count would push the heading far to the left.
        const int n = static_cast<int>(decodeUtf8(kHeads[c]).size());
        label(f, kHeads[c], (cell.left + cell.right) / 2 - n * 26 / 2, vf::kBuyerBottom + 14, 26, 26);
    }
    label(f, "合        计", 300, vf::kTotalTop + 20, 30);
    label(f, "价税合计（大写）", 140, vf::kTotalBottom + 20, 30);
    label(f, "（小写）", 1840, vf::kTotalBottom + 20, 30);
    label(f, "收款人：", 200, vf::kFrame.bottom + 30, 30);
    label(f, "复核：", 800, vf::kFrame.bottom + 30, 30);
    label(f, "开票人：", 1300, vf::kFrame.bottom + 30, 30);
    label(f, "销售方：（章）", 1900, vf::kFrame.bottom + 30, 30);

    const vf::Rect& fr = vf::kFrame;
    // Rules of 0.2 to 0.3 mm, the frame up to 0.35 mm.
    const int frame = rng.range(3, 4);
    // Each call draws a new width, so inner rules can differ from one another, while the four
    // sides of the frame share one width.
    auto th = [&] { return rng.range(2, 3); };
    rule(f, fr.left, fr.top, fr.right, fr.top, frame);
    rule(f, fr.left, fr.bottom, fr.right, fr.bottom, frame);
    rule(f, fr.left, fr.top, fr.left, fr.bottom, frame);
    rule(f, fr.right, fr.top, fr.right, fr.bottom, frame);
    for (int y : {vf::kBuyerBottom, vf::kGoodsHeaderBottom, vf::kTotalTop, vf::kTotalBottom, vf::kSumBottom})
        rule(f, fr.left, y, fr.right, y, th());
    // These columns exist only in the buyer and seller blocks, so each is drawn in two pieces that
    // leave out the goods table and the sum row.
    for (int x : {vf::kLabelColumn, vf::kPartyRight, vf::kCipherLabelRight}) {
        rule(f, x, fr.top, x, vf::kBuyerBottom, th());
        rule(f, x, vf::kSumBottom, x, fr.bottom, th());
    }
    // Starts at column 1, the first boundary between two columns, and runs on through the total
    // row.
    for (int c = 1; c < vf::kGoodsColumns; ++c)
        rule(f, vf::kGoodsColumnLeft[c], vf::kBuyerBottom, vf::kGoodsColumnLeft[c], vf::kTotalBottom, th());
    for (int x : vf::kSumDividers) rule(f, x, vf::kTotalBottom, x, vf::kSumBottom, th());
}

// Pairs characters and boxes by index and stops at the shorter of the two. codes must therefore
// hold no spaces, because printCells returns no box for them.
void addChars(VatTruth& t, int area, const std::string& codes, const std::vector<Rect>& boxes) {
    for (size_t i = 0; i < boxes.size() && i < codes.size(); ++i) {
        CharTruth c;
        c.code = codes[i];
        c.rect = boxes[i];
        t.chars[area].push_back(c);
    }
}

// Moves the print layer and the truth boxes by (dx, dy): the printer's
// misregistration against the form.
void misregister(Sheet& s, VatTruth& t, int dx, int dy) {
    if (dx == 0 && dy == 0) return;
    std::vector<uint8_t> moved(s.printInk.size(), 0);
    // The bounds keep the source pixel inside the page for either sign. With dy = 5, rows 5 to kH
    // - 1 are filled from 0 to kH - 6; the strip left uncovered stays without ink.
    for (int y = std::max(0, dy); y < std::min(kH, kH + dy); ++y)
        for (int x = std::max(0, dx); x < std::min(kW, kW + dx); ++x)
            moved[static_cast<size_t>(y) * kW + static_cast<size_t>(x)] =
                s.printInk[static_cast<size_t>(y - dy) * kW + static_cast<size_t>(x - dx)];
    s.printInk.swap(moved);
    // The recorded boxes must move with the ink. They are not clipped here, so a box can reach
    // past the page edge.
    for (auto& area : t.chars)
        for (auto& c : area) c.rect.left += dx, c.rect.right += dx, c.rect.top += dy, c.rect.bottom += dy;
}

// Prints the values and records a box for each character that belongs to a truth area. Text
// outside the areas is printed without boxes. The boxes are in page pixels until misregister and
// the scan transform are applied.
void drawPrint(Sheet& s, const Values& v, const PageOptions& o, VatTruth& t, int cipherSymbols) {
    Printer pr{s.print, printStyle(o)};
    const vf::Field* F = vf::kFields;

    // Cipher: 4 lines from the area's left.
    const int perLine = cipherSymbols / vf::kCipherLines;
    std::vector<Rect> cipherBoxes;
    for (int line = 0; line < vf::kCipherLines; ++line) {
        const int base = vf::kCipherRect.top + 5 + line * vf::kCipherLineStep + vf::kCipherCharHeight;
        for (int i = 0; i < perLine; ++i) {
            // Symbols are taken line by line from left to right, so the boxes end up in the order
            // of v.cipher, as addChars needs.
            const char c = v.cipher[static_cast<size_t>(line * perLine + i)];
            cipherBoxes.push_back(pr.cipherCell(static_cast<char32_t>(c), vf::kCipherRect.left + 4 + i * vf::kCipherPitch,
                                                vf::kCipherPitch, base, vf::kCipherCharHeight, pr.style.face));
        }
    }
    addChars(t, vf::kCipher, v.cipher, cipherBoxes);

    // Takes pitch, height and vertical position from the form model; the caller gives only the
    // left edge.
    auto field = [&](int area, const std::string& text, int left) {
        const vf::Field& f = F[area];
        return printCells(pr, text, left, f.pitch, baselineIn(f.rect, f.charHeight), f.charHeight);
    };
    addChars(t, vf::kCode, v.code, field(vf::kCode, v.code, F[vf::kCode].rect.left + 10));
    addChars(t, vf::kNumber, v.number, field(vf::kNumber, v.number, F[vf::kNumber].rect.left + 10));
    addChars(t, vf::kBuyerId, v.buyerId, field(vf::kBuyerId, v.buyerId, F[vf::kBuyerId].rect.left + 10));
    addChars(t, vf::kSellerId, v.sellerId, field(vf::kSellerId, v.sellerId, F[vf::kSellerId].rect.left + 10));

    // Check code: four groups of five.
    {
        std::string spaced;
        // A space goes in before digits 5, 10 and 15, counted from zero.
        for (size_t i = 0; i < v.checkCode.size(); ++i) spaced += (i && i % 5 == 0 ? " " : "") + std::string(1, v.checkCode[i]);
        // The truth gets the code without spaces. As spaces return no box, twenty digits still
        // meet twenty boxes.
        addChars(t, vf::kCheckCode, v.checkCode, field(vf::kCheckCode, spaced, F[vf::kCheckCode].rect.left + 10));
    }

    // Date "2017年03月15日": the area holds the digits after the century.
    {
        const vf::Field& f = F[vf::kDate];
        const int base = baselineIn(f.rect, f.charHeight);
        char ymd[16];
        std::snprintf(ymd, sizeof ymd, "%04d%02d%02d", v.year, v.month, v.day);
        const char32_t marks[3] = {U'年', U'月', U'日'};
        int x = f.rect.left + 10;
        std::vector<Rect> kept;
        std::string keptCodes;
        // i runs on over all eight digits of ymd while group selects the mark that follows them.
        for (int group = 0, i = 0; group < 3; ++group) {
            const int n = group == 0 ? 4 : 2;
            for (int k = 0; k < n; ++k, ++i) {
                const Rect r = pr.cell(static_cast<char32_t>(ymd[i]), x, f.pitch, base, f.charHeight, pr.style.face);
                // Skips the two century digits, so 20170315 keeps 170315, the same six digits
                // renderVatPage stores as the text of this area.
                if (i >= 2) kept.push_back(r), keptCodes += ymd[i];
                x += f.pitch;
            }
            const Glyph& g = fonts().glyph(Face::Cjk, marks[group], f.charHeight, 40 + pr.style.embolden);
            s.print.blit(g, x + 4 - g.left - g.inkLeft, base + 2);
            // The advance follows the ink width of the mark, not the digit pitch, so the digits
            // after it start at a position that depends on the glyph.
            x += g.inkRight - g.inkLeft + 12;
        }
        addChars(t, vf::kDate, keptCodes, kept);
        char iso[16];
        std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", v.year, v.month, v.day);
        // The full date is kept separately because the area text has only two digits of the year.
        t.issueDate = iso;
    }

    // Parties' names and addresses.
    for (int block = 0; block < 2; ++block) {
        const int top = block == 0 ? vf::kFrame.top : vf::kSumBottom;
        label(s.print, block == 0 ? v.buyerName : v.sellerName, 530, top + 12, 30);
        label(s.print, block == 0 ? v.buyerAddress : v.sellerAddress, 530, top + 122, 28);
    }

    // Goods rows.
    const int gh = 30, gp = 24;
    for (size_t r = 0; r < v.goods.size(); ++r) {
        const VatGoodsRow& g = v.goods[r];
        const int row = static_cast<int>(r);
        // printCells wants a baseline, while label is placed by its top, so the name and unit
        // below convert back with base - gh - 1.
        const int base = vf::goodsCell(row, 0).top + 12 + gh;
        label(s.print, g.name, vf::kGoodsColumnLeft[vf::kName] + 20, base - gh - 1, 30);
        if (!g.model.empty()) printCells(pr, g.model, vf::kGoodsColumnLeft[vf::kModel] + 20, gp, base, gh);
        label(s.print, g.unit, vf::kGoodsColumnLeft[vf::kUnit] + 50, base - gh - 1, 30);
        // Figures end 10 pixels before the right edge of the column. Their boxes are not recorded;
        // the truth of the goods rows is text only.
        auto right = [&](const std::string& text, int column) {
            const vf::Rect cell = vf::goodsCell(row, column);
            return printCells(pr, text, rightAligned(text, cell.right - 10, gp), gp, base, gh);
        };
        right(g.quantity, vf::kQuantity);
        right(g.price, vf::kPrice);
        right(g.amount, vf::kGoodsAmount);
        right(g.tax, vf::kGoodsTax);
        const std::string rate = std::to_string(g.rate) + "%";
        const vf::Field& rf = F[vf::kRate];
        // Centres the rate including its percent sign: "17%" takes three cells, so it starts one
        // and a half pitches left of the middle.
        const int rateLeft = (rf.rect.left + rf.rect.right) / 2 - static_cast<int>(rate.size()) * rf.pitch / 2;
        const std::vector<Rect> boxes = printCells(pr, rate, rateLeft, rf.pitch, base, gh);
        // The rate area covers a single value, so only the first row supplies its boxes, though
        // every row is printed.
        if (r == 0) {
            const std::string d = std::to_string(g.rate);
            // Drops the box of the percent sign: "17%" has three boxes, and the two digits keep
            // the first two.
            addChars(t, vf::kRate, d, std::vector<Rect>(boxes.begin(), boxes.begin() + static_cast<long>(d.size())));
        }
    }

    // Total row: "¥" and the figure, right-aligned in the amount and tax columns.
    auto total = [&](int area, long cents) {
        const vf::Field& f = F[area];
        const std::string figure = money(cents);
        const int left = rightAligned(figure, f.rect.right - 10, f.pitch);
        const int base = baselineIn(f.rect, f.charHeight);
        // The currency sign takes the cell just before the figure and gets no truth box, matching
        // the area text, which is the bare amount.
        pr.cell(U'¥', left - f.pitch, f.pitch, base, f.charHeight, pr.style.face);
        addChars(t, area, figure, printCells(pr, figure, left, f.pitch, base, f.charHeight));
    };
    total(vf::kAmount, v.totalCents);
    total(vf::kTax, v.taxCents);

    // Amount and tax in words and in figures.
    const long all = v.totalCents + v.taxCents;
    label(s.print, amountInWords(all), 600, vf::kTotalBottom + 20, 30);
    const std::string figure = money(all);
    // The sign's cell is 26 wide, so it ends at 2016, where the figure starts. Move both positions
    // together.
    pr.cell(U'¥', 1990, 26, vf::kTotalBottom + 54, 30, pr.style.face);
    printCells(pr, figure, 2016, 26, vf::kTotalBottom + 54, 30);
    label(s.print, "张敏", 1440, vf::kFrame.bottom + 30, 30);
}

}  // namespace

std::string validateVatOptions(const VatOptions& o) {
    // Both lengths are even, so the symbols pair into 42 or 54 whole bytes, and both divide by
    // four, giving lines of 21 or 27.
    if (o.cipherSymbols != 84 && o.cipherSymbols != 108) return "the cipher has 84 or 108 symbols";
    // Works on a copy: kind and negative are replaced before the shared check, so the caller's
    // values for them are neither judged nor changed.
    PageOptions p = o.page;
    p.kind = 1;
    p.negative = false;
    return validateOptions(p);
}

// Builds the page from the options alone, so equal options give an equal invoice. Throws GenError
// before anything is drawn if the options are refused.
VatPage renderVatPage(const VatOptions& options) {
    if (const std::string err = validateVatOptions(options); !err.empty()) throw GenError(err);
    const PageOptions& o = options.page;
    Rng rng(o.seed ^ 0x7A7ull);
    // Each fork advances rng, so the order of the forks is part of what a seed means. Separate
    // streams let the number of draws for the values change without altering the form's rules or
    // the scan effects.
    Rng valuesRng = rng.fork(1), formRng = rng.fork(2);
    const Values v = makeVatValues(valuesRng, options.cipherSymbols);
    VatPage page;
    page.options = options;
    VatTruth& t = page.truth;
    t.areas[vf::kCipher] = v.cipher;
    t.areas[vf::kCode] = v.code;
    char ymd[8];
    // Six digits and the terminator fit the buffer; 2017-03-15 becomes 170315.
    std::snprintf(ymd, sizeof ymd, "%02d%02d%02d", v.year % 100, v.month, v.day);
    t.areas[vf::kDate] = ymd;
    t.areas[vf::kNumber] = v.number;
    t.areas[vf::kBuyerId] = v.buyerId;
    t.areas[vf::kAmount] = money(v.totalCents);
    t.areas[vf::kTax] = money(v.taxCents);
    t.areas[vf::kSellerId] = v.sellerId;
    t.areas[vf::kRate] = std::to_string(v.goods.front().rate);
    t.areas[vf::kCheckCode] = v.checkCode;
    t.goods = v.goods;

    Sheet s;
    drawForm(s.form, formRng);
    drawPrint(s, v, o, t, options.cipherSymbols);
    // Must run after printing, when the boxes exist, and before the scan, which merges the two
    // layers. The form itself stays in place.
    misregister(s, t, o.printShiftX, o.printShiftY);

    // A reference into the truth, so the values set here are also the ones written to the JSON.
    Transform& tr = t.transform;
    tr.skewDegrees = o.skewDegrees;
    tr.shiftX = o.shiftX;
    tr.shiftY = o.shiftY;
    // The page model is taken as 300 dpi: a 600 dpi scan has scale 2, a 150 dpi scan 0.5.
    tr.scale = o.dpi / 300.0;
    tr.centreX = kW / 2.0;
    tr.centreY = kH / 2.0;
    // These forks come from the parent, which only the two earlier forks have advanced, so the
    // scan streams do not depend on how many draws the page content used.
    Rng fx = rng.fork(3);
    Rng nz = rng.fork(4);
    // Half of seven cells of 72 is 7 * 36, giving x 1165 to 1669; 126 is the title's top 62 plus
    // its height 64.
    const Rect titleBox{1417 - 7 * 36, 62, 1417 + 7 * 36, 126};
    page.image = scanLayers(s.form, s.print, o, tr, fx, nz, {titleBox, titleBox});
    // Boxes are mapped last because the mapping needs the size of the finished image. From here on
    // they are in image pixels.
    for (auto& area : t.chars)
        for (auto& c : area) c.rect = tr.mapRect(c.rect, page.image.width, page.image.height);
    return page;
}

std::string vatGroundTruthJson(const VatPage& page, const std::string& imageFile) {
    const VatTruth& t = page.truth;
    // Fractional numbers use the stream's default of six significant digits, so a scale of 200 /
    // 300 is written as 0.666667.
    std::ostringstream s;
    s << "{\n  \"image\": " << quote(imageFile) << ",\n  \"form\": \"vat\",\n  \"width\": " << page.image.width
      << ",\n  \"height\": " << page.image.height << ",\n  \"dpi\": " << page.image.dpi
      << ",\n  \"options\": " << optionsJson(page.options.page) << ",\n  \"cipher_symbols\": " << page.options.cipherSymbols
      << ",\n  \"issue_date\": " << quote(t.issueDate) << ",\n  \"transform\": {\"skew_degrees\": " << t.transform.skewDegrees
      << ", \"shift\": [" << t.transform.shiftX << ", " << t.transform.shiftY << "], \"scale\": " << t.transform.scale
      << ", \"center\": [" << t.transform.centreX << ", " << t.transform.centreY << "]},\n  \"areas\": [";
    for (int a = 0; a < vf::kAreaCount; ++a) {
        // Areas are written in index order, with the comma placed before each entry except the
        // first, so the list has no trailing comma.
        s << (a ? "," : "") << "\n    {\"area\": " << a << ", \"text\": " << quote(t.areas[a]) << ", \"boxes\": [";
        for (size_t k = 0; k < t.chars[a].size(); ++k)
            s << (k ? ", " : "") << "{\"c\": " << quote(std::string(1, t.chars[a][k].code))
              << ", \"r\": " << rectJson(t.chars[a][k].rect) << "}";
        s << "]}";
    }
    s << "\n  ],\n  \"goods\": [";
    for (size_t r = 0; r < t.goods.size(); ++r) {
        // Prices and amounts are written as strings to keep their printed form, such as "12.50";
        // the rate is a plain number.
        const VatGoodsRow& g = t.goods[r];
        s << (r ? "," : "") << "\n    {\"name\": " << quote(g.name) << ", \"model\": " << quote(g.model)
          << ", \"unit\": " << quote(g.unit) << ", \"quantity\": " << quote(g.quantity) << ", \"price\": " << quote(g.price)
          << ", \"amount\": " << quote(g.amount) << ", \"rate\": " << g.rate << ", \"tax\": " << quote(g.tax) << "}";
    }
    s << "\n  ]\n}\n";
    return s.str();
}

std::string writeVatPage(const VatPage& page, const std::string& base) {
    // The truth is built in a callback because it must contain the image file name, which
    // writeImageWithTruth passes in.
    return writeImageWithTruth(base, page.image, page.options.page,
                               [&](const std::string& file) { return vatGroundTruthJson(page, file); });
}

VatOptions mixedVatOptions(uint64_t baseSeed, int index) {
    // Seed and index are mixed separately before being joined, so neighbouring pages start from
    // widely different states, and a page depends only on its own index and the base seed.
    Rng r(mix64(baseSeed) ^ mix64(0x7A7C0DEull + static_cast<uint64_t>(index)));
    VatOptions v;
    PageOptions& o = v.page;
    o = mixedOptions(r.next(), index);
    // Set after mixedOptions, whose result would otherwise overwrite these choices.
    o.kind = 1;
    o.negative = false;
    v.cipherSymbols = r.chance(0.5) ? 84 : 108;
    // within the reading tolerances of the form model
    o.skewDegrees = std::clamp(o.skewDegrees, -vf::kMaxSkewDegrees, vf::kMaxSkewDegrees);
    return v;
}

std::vector<std::string> writeVatCorpus(const std::string& folder, int count, uint64_t baseSeed) {
    return writeCorpusPages(folder, count, baseSeed, "vat", "vat", [&](int i, const std::string& name, std::string* entry) {
        // No generator is carried from page to page, so page i has the same options whatever the
        // count.
        const VatOptions o = mixedVatOptions(baseSeed, i);
        const VatPage p = renderVatPage(o);
        *entry = manifestEntry(name, o.page, ", \"cipher_symbols\": " + std::to_string(o.cipherSymbols));
        return writeVatPage(p, folder + "/" + name);
    });
}

}  // namespace invoicegen
