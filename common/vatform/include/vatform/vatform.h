// The VAT invoice form (240 x 140 mm) as printed and as read: page size, the
// frame and its rules, the rectangles of the ten areas and the goods list.
// All values are pixels of an upright 300-dpi page with the form at its
// nominal place; right and bottom are exclusive. Real pages stand up to
// kMaxShift pixels off this place and turned up to kMaxSkewDegrees, and
// their print may stand up to kMaxPrintShift pixels off its cells.
#pragma once

namespace vatform {

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    constexpr int width() const { return right - left; }
    constexpr int height() const { return bottom - top; }
};

inline constexpr int kDpi = 300;
inline constexpr int kPageWidth = 2835;   // 240 mm
inline constexpr int kPageHeight = 1654;  // 140 mm

// Tolerances of a page against the model.
inline constexpr int kMaxShift = 60;
inline constexpr double kMaxSkewDegrees = 1.0;
inline constexpr int kMaxPrintShift = 12;

// Areas of the page record.
enum Area : int {
    kCipher = 0,
    kCode = 1,       // invoice code, 10 digits, above the frame on the left
    kDate = 2,       // issue date printed "2017年03月15日"; read as YYMMDD
    kNumber = 3,     // invoice number, 8 digits, above the frame on the right
    kBuyerId = 4,    // buyer's taxpayer number (15 to 20 of digits and "X")
    kAmount = 5,     // total amount "¥100.00" in the total row
    kTax = 6,        // total tax in the total row
    kSellerId = 7,   // seller's taxpayer number
    kRate = 8,       // tax rate of the first goods row, digits before "%"
    kCheckCode = 9,  // check code, 20 digits in groups of five
    kAreaCount = 10,
};

// Outer frame of the form body and its rules.
inline constexpr Rect kFrame{120, 380, 2715, 1420};
inline constexpr int kRuleWidth = 3;

// Rows of horizontal rules inside the frame (full width unless noted).
inline constexpr int kBuyerBottom = 595;      // buyer block | goods header
inline constexpr int kGoodsHeaderBottom = 650;
inline constexpr int kGoodsRowHeight = 50;
inline constexpr int kGoodsRows = 8;          // rows 650 .. 1050
inline constexpr int kTotalTop = 1050;        // total row ("合计")
inline constexpr int kTotalBottom = 1120;
inline constexpr int kSumBottom = 1190;       // amount and tax in words and figures
// seller block 1190 .. kFrame.bottom

// Columns of vertical rules of the buyer and seller blocks.
inline constexpr int kLabelColumn = 200;      // "购买方" / "销售方" label column right edge
inline constexpr int kPartyRight = 1600;      // party text | cipher label column
inline constexpr int kCipherLabelRight = 1660;

// Dividers of the row of the amount in words and figures.
inline constexpr int kSumDividers[2] = {560, 1820};

// Goods columns: left edges (the first is the frame's left) and the right
// edge of the last column is the frame's right.
enum GoodsColumn : int { kName, kModel, kUnit, kQuantity, kPrice, kGoodsAmount, kGoodsRate, kGoodsTax, kGoodsColumns };
inline constexpr int kGoodsColumnLeft[kGoodsColumns] = {120, 800, 1100, 1250, 1500, 1800, 2200, 2350};

inline constexpr Rect goodsCell(int row, int column)
{
    const int top = kGoodsHeaderBottom + row * kGoodsRowHeight;
    const int right = column + 1 < kGoodsColumns ? kGoodsColumnLeft[column + 1] : kFrame.right;
    return {kGoodsColumnLeft[column], top, right, top + kGoodsRowHeight};
}

// Cipher: 4 lines of 27 symbols (108) or of 21 (84), from the area's left.
inline constexpr Rect kCipherRect{1680, 390, 2550, 590};
inline constexpr int kCipherLines = 4;
inline constexpr int kCipherPitch = 32;
inline constexpr int kCipherLineStep = 50;
inline constexpr int kCipherCharHeight = 34;

// Printed fields: the rectangle in which the text stands (left-aligned unless
// noted), the digit height and the character pitch of the nominal print.
struct Field {
    Rect rect;
    int charHeight;
    int pitch;
    int maxChars;  // characters of the field in the page record
};

inline constexpr Field kFields[kAreaCount] = {
    /* cipher   */ {kCipherRect, kCipherCharHeight, kCipherPitch, 108},
    /* code     */ {{180, 170, 700, 240}, 40, 36, 10},
    /* date     */ {{2050, 260, 2650, 320}, 36, 30, 6},
    /* number   */ {{2120, 150, 2600, 240}, 50, 42, 8},
    /* buyer id */ {{520, 440, 1560, 490}, 34, 32, 20},
    /* amount   */ {{1800, 1058, 2200, 1112}, 34, 30, 20},  // right-aligned
    /* tax      */ {{2350, 1058, 2715, 1112}, 34, 30, 20},  // right-aligned
    /* seller id*/ {{520, 1250, 1560, 1300}, 34, 32, 20},
    /* rate     */ {{2200, 655, 2350, 695}, 30, 24, 3},     // centred, "17%", the goods rows' print
    /* check    */ {{2050, 322, 2715, 372}, 30, 26, 20},
};

}  // namespace vatform
