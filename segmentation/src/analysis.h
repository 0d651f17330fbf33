// State of one page analysis and the context of the block being cut.
#pragma once

#include <vector>

#include "blocks.h"
#include "form.h"
#include "ink.h"

namespace latchet {

// A text line that a block has taken; later blocks do not read it again.
struct TakenLine {
    int block = 0;
    Rect rect;
};

struct PageAnalysis {
    int layout = 0;
    int pageWidth = 0, pageHeight = 0;

    // Tilt from the date (dx2, dy2) and the header band (dy1); dy2 and dy1
    // are 0 when they count as none. `lineSlope` (rows a column) is the best
    // estimate of the page's tilt, along which the cutters read lines;
    // `slope` turns the windows placed from the anchor, 0 when the date's
    // estimate counts as none.
    int dx2 = 0, dy2 = 0, dy1 = 0;
    double slope = 0, lineSlope = 0;
    bool dateTilt = false;  // the date's estimate counts
    double headerSlope = 0;
    bool headerSlopeFound = false;

    int cipherShift = 0;  // k, 25-pixel steps
    bool cipherRecut = false;
    bool amountsConfirmed = true;
    bool ruleAcrossMiddle7 = false;

    bool processed[kBlocks] = {};
    // The lines of the code and the number found together right of the
    // title (searched once, when the placed windows read them badly).
    bool codeLinesSought = false, codeLinesFound = false;
    Rect codeLine, numberLine;
    int headerLeft = 0;  // first header mark's left edge
    bool headerFit = false;  // the header band's window ends at the title's last mark
    std::vector<TakenLine> taken;
};

PageAnalysis& analysis();

// The text band found in a window: rows (upright, at the window's left
// column) from the tops to the bottoms of the line's characters.
struct Band {
    int top = 0, bottom = 0;  // bottom exclusive
    bool found = false;
    int height() const { return bottom - top; }
};

// One block being cut.
struct BlockJob {
    int block = 0;
    BlockParams p;
    Rect window;   // rows refer to the window's left column; the shear follows the line
    Shear shear;
    Band band;
    bool readBoxes = true;  // false: boxes are built, and read later (cipher area)
    bool scanEndedAtGap = false;
    // Columns of the text found where the window was fitted (-1: not measured).
    int textLeft = -1, textRight = -1;
    int textGlyphs = 0;  // glyph-high runs of columns in that text
    // The groups of text the window reaches, best first; the window is
    // fitted to group `fitChoice` of them.
    int fitChoice = 0, fitChoices = 0;
    bool onFoundText = false;  // the window was placed on text found on the page, past the form's bounds if need be
    // Sure boxes so far (confidence 11): their heights average to the expected height.
    int sureHeights = 0, sureCount = 0;

    BlockArea& area() const { return state().areas[block]; }
};

} // namespace latchet

namespace latchet {

// Window of a block from the anchor (block 2's found window) and the tilt;
// `height` replaces the block's own when positive.
Rect placeFromAnchor(int block, const BlockParams& p, int dxReduction, int height = 0);

// Window sanity, line search, fitting to the text and the ruling-line trim
// of a placed window; the job is then ready to cut. False when the block
// ends empty.
bool searchWindow(BlockJob& job);

// Line search inside the job's window: the text's top row, or -1. With
// `walkBack` the top may climb back over the line's first rows.
int lineSearch(BlockJob& job, bool walkBack);

// Whether the tilt check fails (both estimates beyond 12 rows one way).
bool tiltOutOfTolerance();

// Stores a block's window one pixel larger on the left and top, two on the
// right and bottom.
void storeWindow(int block, const Rect& window);

// Takes the line of a block's boxes, so that later blocks pass over it.
void takeLine(int block);

// Cuts a placed, searched block with its cutters in order and applies its
// box-level rules.
void cutBlock(BlockJob& job);

// The cipher area: up to three cuts and the shift k.
void cipherArea();

// Number of cipher lines found from the anchor, or 0 when unsure.
int countCipherLines();

// The block rules that run once the whole page is cut.
void pageRules();

} // namespace latchet
