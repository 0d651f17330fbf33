/*
 * Holds the fixed geometry of the form's blocks as one constant table and answers questions about
 * it by block and layout number. The query functions check the block number before they touch the
 * table, and the look-ups also turn layout 1 or 2 into a column index, so a bad argument ends in
 * std::invalid_argument instead of a read outside the array. Nothing here changes at run time.
 */
#include "invoicegen/form_model.h"

#include <stdexcept>

namespace invoicegen {
namespace {

// In each pair, index 0 belongs to layout 1 and index 1 to layout 2. Rectangles are given as left,
// top, right, bottom.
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

// Layout 1 gives index 0 and layout 2 gives index 1.
int li(int layout) {
    if (layout != 1 && layout != 2) throw std::invalid_argument("layout must be 1 or 2");
    return layout - 1;
}

void checkBlock(int block) {
    if (block < 0 || block >= kBlocks) throw std::invalid_argument("block out of range");
}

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
// Block 11 still has a table row, so templateRect answers for it even though both layouts report
// it absent here.
bool layoutHasBlock(int block, int layout) {
    checkBlock(block);
    if (block == 11) return false;
    if (layout == 1 && (block == 6 || block == 14 || block == 15)) return false;
    return true;
}

}  // namespace invoicegen
