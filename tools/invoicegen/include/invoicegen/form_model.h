// The transport invoice form model shared with the rest of the system: the
// template rectangle of every block and its lines and characters, and the
// page size at 300 dpi. All values are pixels of an upright 300-dpi page.
// Where the form printer and the invoice printer put things inside these
// rectangles is the generator's own model (`paper.h` in the sources).
#pragma once

namespace invoicegen {

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool contains(const Rect& r) const {
        return r.left >= left && r.top >= top && r.right <= right && r.bottom <= bottom;
    }
    bool intersects(const Rect& r) const {
        return r.left < right && left < r.right && r.top < bottom && top < r.bottom;
    }
};

constexpr int kBlocks = 18;
constexpr int kPageWidth300 = 2800;   // passes the 2100..3000 width check
constexpr int kPageHeight300 = 2200;  // passes the 2000..2400 height check

// Template rectangle of a block (layout 1 or 2). Block 1 has its own record.
Rect templateRect(int block, int layout);
// Lines and characters per line of a block's template record.
int templateLines(int block, int layout);
int templateChars(int block, int layout);
// Whether the layout has the block at all (block 11 is in neither layout;
// blocks 6, 14 and 15 only in layout 2).
bool layoutHasBlock(int block, int layout);

}  // namespace invoicegen
