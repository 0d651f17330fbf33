// Geometry of the transport invoice form as the segmentation places it: block
// template rectangles, placement offsets from the date anchor, and the page
// size at 300 dpi. All values are pixels of an upright 300-dpi page.
#pragma once

#include <string>

namespace invoicegen {

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool contains(const Rect& r) const {
        return r.left >= left && r.top >= top && r.right <= right && r.bottom <= bottom;
    }
};

constexpr int kBlocks = 18;
constexpr int kPageWidth300 = 2800;   // passes the 2100..3000 width check
constexpr int kPageHeight300 = 2200;  // passes the 2000..2400 height check

struct BlockPlacement {
    int dx, dy, width, height, maxLeft, maxTop;
};

struct BlockCutting {
    int minRun, typicalWidth, maxWidth, textHeight, maxGap;
};

// Template rectangle of a block (layout 1 or 2). Block 1 has its own record.
Rect templateRect(int block, int layout);
// Lines and characters per line of a block's template record.
int templateLines(int block, int layout);
int templateChars(int block, int layout);
BlockPlacement placement(int block, int layout);
BlockCutting cutting(int block, int layout);
// Whether the layout has the block at all (placement width 0 marks absence;
// block 11 is skipped in both layouts).
bool layoutHasBlock(int block, int layout);

// What the header and the date of one page provide to placement.
struct Anchors {
    int titleTop = 0;    // found top of block 1
    int titleRight = 0;  // last ink column of the header marks (block 1 window right)
    int dateLeft = 0;
    int dateTop = 0;     // block 2 found top
    int dateRight = 0;   // right edge of the last box of block 2
    int cipherShift = 0; // k, 25-pixel steps, as computed on a passing first cut
};

// Cipher shift k for a date anchor: (anchor right + dx of block 0 - block 0's
// stored window left) / 25, truncated towards zero.
int cipherShiftFor(int dateRight, int layout);

// The window that placement gives a block on an upright page (no tilt),
// before the line search moves it down.
Rect placedWindow(int block, int layout, const Anchors& a);

// The area in which the block's characters must lie for the cutters to reach
// them: the placed window widened by the projection scan (9 columns left,
// 20 right) and deepened by the line search (80 rows, plus the window's
// height for a line whose top is found last). Block 0 uses its
// template rectangle (its first cut); block 2 reaches 20 columns further
// right for its day mark.
Rect reachWindow(int block, int layout, const Anchors& a);

}  // namespace invoicegen
