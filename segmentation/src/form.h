// The transport invoice form as the segmentation places and cuts it: per
// block and layout the template record, the placement offsets from the date
// anchor and the cutting parameters. Pixels of an upright 300-dpi page.
#pragma once

namespace latchet {

inline constexpr int kFormBlocks = 18;

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

// Lines, characters per line and the expected rectangle of a block.
struct LayoutTemplate {
    int lines = 1;
    int chars = 1;
    Rect rect;
};

struct Placement {
    int dx = 0, dy = 0;   // window offset from the anchor's right edge and top
    int width = 0;        // 0: the layout has no such block
    int height = 0;
    int maxLeft = 0, maxTop = 0;
};

struct Cutting {
    int minRun = 0;        // narrowest run of text columns that counts
    int typicalWidth = 0;  // of one character
    int maxWidth = 0;
    int textHeight = 0;
    int maxGap = 0;        // widest gap between characters of the block's text
};

// Everything made current for one block of one layout (1 or 2).
struct BlockParams {
    int block = 0;
    int layout = 1;
    LayoutTemplate tmpl;
    Placement place;
    Cutting cut;
};

BlockParams blockParams(int block, int layout);

// Whether the layout has the block at all (block 11 is skipped in both).
bool layoutHasBlock(int block, int layout);

// Blocks in processing order, block 1 (the header band) first.
inline constexpr int kBlockOrder[kFormBlocks] = {1, 2, 0, 10, 4, 5, 6, 7, 8, 9, 12, 11, 3, 13, 14, 15, 16, 17};

} // namespace latchet
