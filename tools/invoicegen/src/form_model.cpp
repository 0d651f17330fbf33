#include "invoicegen/form_model.h"

#include <stdexcept>

namespace invoicegen {
namespace {

struct TemplateRow {
    int lines[2], chars[2];
    Rect rect[2];
};

// Block 1's record is the same for both layouts.
const TemplateRow kTemplate[kBlocks] = {
    {{4, 5}, {36, 36}, {{1450, 438, 2596, 650}, {1450, 424, 2596, 700}}},
    {{1, 1}, {10, 10}, {{700, 10, 2000, 151}, {700, 10, 2000, 151}}},
    {{1, 1}, {14, 14}, {{440, 169, 738, 334}, {440, 169, 738, 334}}},
    {{1, 1}, {12, 12}, {{2170, 185, 2554, 231}, {2170, 185, 2554, 231}}},
    {{1, 1}, {21, 21}, {{566, 798, 1100, 840}, {566, 798, 1100, 840}}},
    {{1, 1}, {6, 6}, {{570, 1690, 1330, 1738}, {570, 1576, 1330, 1616}}},
    {{1, 1}, {6, 6}, {{1724, 1764, 2182, 1816}, {1724, 1764, 2182, 1816}}},
    {{1, 1}, {20, 20}, {{1732, 796, 2284, 836}, {1732, 796, 2284, 836}}},
    {{1, 1}, {12, 12}, {{610, 440, 980, 500}, {610, 440, 980, 500}}},
    {{1, 1}, {8, 8}, {{610, 540, 850, 590}, {610, 540, 850, 590}}},
    {{1, 1}, {10, 10}, {{800, 1139, 1800, 1185}, {800, 1139, 1800, 1185}}},
    {{1, 1}, {6, 6}, {{1955, 1139, 2450, 1175}, {1955, 1139, 2450, 1175}}},
    {{1, 1}, {8, 8}, {{2165, 256, 2416, 306}, {2165, 256, 2416, 306}}},
    {{1, 1}, {11, 11}, {{1730, 982, 1998, 1024}, {1730, 982, 1998, 1024}}},
    {{1, 1}, {7, 7}, {{1726, 1834, 2020, 1870}, {1726, 1834, 2020, 1870}}},
    {{1, 1}, {6, 20}, {{570, 1830, 1102, 1874}, {570, 1890, 1102, 1930}}},
    {{1, 1}, {21, 21}, {{568, 988, 1104, 1024}, {568, 988, 1104, 1024}}},
    {{1, 1}, {12, 12}, {{610, 640, 980, 690}, {610, 640, 980, 690}}},
};

// dx, dy, width, height, max left, max top; [layout 1, layout 2].
const BlockPlacement kPlacement[kBlocks][2] = {
    {{645, 130, 1085, 36, 1950, 550}, {670, 100, 1085, 36, 1950, 535}},
    {{0, 0, 0, 75, 1100, 220}, {0, 0, 0, 75, 1100, 220}},
    {{0, 0, 350, 42, 500, 400}, {0, 0, 277, 42, 900, 400}},
    {{1360, 0, 380, 44, 2350, 330}, {1360, 0, 380, 44, 2350, 330}},
    {{-200, 541, 630, 39, 839, 960}, {-200, 541, 630, 39, 839, 950}},
    {{-189, 1392, 450, 36, 1120, 1815}, {-240, 1233, 450, 36, 1600, 1760}},
    {{0, 0, 0, 36, 2518, 1218}, {975, 1455, 300, 36, 2050, 1900}},
    {{950, 530, 600, 42, 1990, 950}, {950, 520, 600, 42, 1990, 950}},
    {{-200, 130, 410, 40, 800, 520}, {-200, 130, 410, 40, 800, 520}},
    {{-200, 220, 280, 40, 800, 610}, {-200, 220, 280, 40, 800, 610}},
    {{0, 0, 170, 42, 2100, 1319}, {0, 0, 170, 42, 2100, 1319}},
    {{0, 0, 0, 36, 2319, 1319}, {1422, 0, 0, 36, 2319, 1319}},
    {{1422, -150, 255, 40, 2450, 400}, {1360, -150, 255, 40, 2450, 400}},
    {{970, 730, 276, 40, 1990, 1300}, {990, 730, 276, 40, 2500, 1300}},
    {{1100, 1334, 0, 40, 930, 1624}, {-176, 1335, 140, 40, 930, 1624}},
    {{-148, 1365, 0, 40, 1308, 1900}, {-240, 1509, 569, 40, 839, 1950}},
    {{-185, 730, 569, 39, 839, 1140}, {-240, 730, 569, 39, 839, 1140}},
    {{-200, 285, 375, 40, 800, 720}, {-200, 285, 375, 40, 800, 700}},
};

// min run, typical width, max width, text height, max gap; [layout 1, layout 2].
const BlockCutting kCutting[kBlocks][2] = {
    {{3, 19, 25, 36, 20}, {3, 19, 25, 36, 20}},
    {{18, 56, 63, 63, 35}, {18, 56, 63, 63, 35}},
    {{3, 23, 25, 42, 15}, {3, 18, 25, 42, 15}},
    {{3, 25, 28, 44, 23}, {3, 25, 28, 44, 23}},
    {{10, 20, 25, 35, 28}, {10, 20, 25, 34, 28}},
    {{3, 19, 48, 36, 28}, {3, 20, 48, 36, 28}},
    {{3, 19, 26, 36, 26}, {3, 20, 42, 36, 26}},
    {{10, 24, 25, 39, 28}, {10, 24, 25, 34, 28}},
    {{15, 24, 28, 36, 20}, {15, 24, 28, 36, 20}},
    {{15, 24, 28, 36, 20}, {15, 24, 28, 36, 20}},
    {{30, 36, 40, 42, 25}, {30, 36, 40, 42, 25}},
    {{3, 19, 26, 36, 25}, {3, 19, 26, 36, 25}},
    {{3, 19, 28, 44, 25}, {3, 19, 28, 44, 25}},
    {{3, 26, 25, 35, 16}, {3, 20, 25, 35, 16}},
    {{15, 23, 25, 34, 14}, {15, 20, 25, 34, 14}},
    {{10, 23, 17, 34, 11}, {10, 20, 25, 34, 15}},
    {{12, 23, 25, 39, 28}, {12, 23, 25, 34, 28}},
    {{14, 25, 30, 38, 20}, {14, 25, 30, 38, 20}},
};

int li(int layout) {
    if (layout != 1 && layout != 2) throw std::invalid_argument("layout must be 1 or 2");
    return layout - 1;
}

void checkBlock(int block) {
    if (block < 0 || block >= kBlocks) throw std::invalid_argument("block out of range");
}

int truncDiv(int a, int b) { return a / b; }  // C++ division truncates towards zero

}  // namespace

Rect templateRect(int block, int layout) {
    checkBlock(block);
    return kTemplate[block].rect[li(layout)];
}
int templateLines(int block, int layout) {
    checkBlock(block);
    return kTemplate[block].lines[li(layout)];
}
int templateChars(int block, int layout) {
    checkBlock(block);
    return kTemplate[block].chars[li(layout)];
}
BlockPlacement placement(int block, int layout) {
    checkBlock(block);
    return kPlacement[block][li(layout)];
}
BlockCutting cutting(int block, int layout) {
    checkBlock(block);
    return kCutting[block][block == 1 ? 0 : li(layout)];
}

bool layoutHasBlock(int block, int layout) {
    checkBlock(block);
    if (block == 11) return false;
    if (layout == 1 && (block == 6 || block == 14 || block == 15)) return false;
    return true;
}

int cipherShiftFor(int dateRight, int layout) {
    // The stored window of block 0 is one pixel larger on the left.
    const int windowLeft = templateRect(0, layout).left - 1;
    return truncDiv(dateRight + placement(0, layout).dx - windowLeft, 25);
}

Rect placedWindow(int block, int layout, const Anchors& a) {
    checkBlock(block);
    const BlockPlacement p = placement(block, layout);
    Rect r;
    switch (block) {
    case 1: {
        r = templateRect(1, layout);
        r.right += 100;
        return r;
    }
    case 2:
        return templateRect(2, layout);
    case 10: {
        const int headerBottom = a.titleTop + kPlacement[1][0].height;
        r.top = headerBottom + 10;
        r.left = a.titleRight + (layout == 1 ? 70 : -5);
        r.right = r.left + p.width;
        r.bottom = r.top + p.height;
        return r;
    }
    case 3:
    case 12: {
        // Block 1's top + 140 lies above block 10's top for every header of
        // this form, so both codes hang off the header's right edge.
        const int left = a.titleRight + (layout == 1 ? 300 : 230);
        const int top12 = a.titleTop < 300 ? a.titleTop + 200 : a.dateTop + placement(12, layout).dy;
        if (block == 12) {
            r = {left, top12, left + p.width, top12 + p.height};
        } else {
            r.bottom = top12 - 10;
            r.top = r.bottom - p.height;
            r.left = left;
            r.right = left + p.width;
        }
        return r;
    }
    default:
        break;
    }
    int k = block == 0 ? 0 : a.cipherShift;
    if (layout == 2 && block >= 13) k += 2;
    const int dx = p.dx - 25 * k;
    r.left = a.dateRight + dx;
    r.top = a.dateTop + p.dy;
    r.right = r.left + p.width;
    r.bottom = r.top + (block == 0 ? (layout == 1 ? 265 : 300) : p.height);
    return r;
}

Rect reachWindow(int block, int layout, const Anchors& a) {
    if (block == 0) return templateRect(0, layout);
    Rect r = placedWindow(block, layout, a);
    // The date's day mark stands just past the window's right edge.
    if (block == 2) r.right += 20;
    r.left -= 9;
    r.right += 20;
    r.bottom += 80 + placement(block, layout).height;  // a line found at the end of the search has its height
    return r;
}

}  // namespace invoicegen
