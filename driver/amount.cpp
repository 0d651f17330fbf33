/*
 * Repairs the character readings of one amount area in place. Misread signs are settled first,
 * then the minus in the second box, because the search for the decimal point skips that minus. The
 * search rewrites doubtful boxes as points, takes the first point found, or else falls back on the
 * box with the least ink. Without a point the function stops there; with one, the amount is cut to
 * two decimals.
 */
#include "amount.h"

#include <algorithm>
#include <climits>

#include "pipeline.h"

namespace corvane {

namespace {

// Candidates move up by one: second to first, third to second.
void moveUp(CharBox& b)
{
    b.cand[0] = b.cand[1];
    b.cand[1] = b.cand[2];
    b.cand[2] = b.cand[3];
    b.cand[3] = 0;
}

// The old first candidate moves to second, the rest down by one.
void pushFirst(CharBox& b, uint8_t c)
{
    b.cand[3] = b.cand[2];
    b.cand[2] = b.cand[1];
    b.cand[1] = b.cand[0];
    b.cand[0] = c;
}

int emptyRows(const Image& page, const CharBox& b)
{
    int empty = 0;
    for (int y = b.top; y < b.bottom; ++y)
        if (inkInRect(page, b.left, y, b.right, y + 1) == 0)
            ++empty;
    return empty;
}

} // namespace

void cleanAmountArea(BlockBuffer& blocks, int area, const Image& working)
{
    CharBox* box = blocks.box[area];
    int n = 0;
    // The list ends at the first box whose bottom is 0.
    while (n < kReadBoxes && box[n].bottom != 0)
        ++n;
    if (n == 0)
        return;
    const int firstHeight = box[0].bottom - box[0].top;

    // Signs inside the amount.
    for (int i = 1; i < n; ++i) {
        CharBox& b = box[i];
        // A "-" in the second box is left alone as a possible leading minus.
        if (!(b.cand[0] == '$' || (b.cand[0] == '-' && i >= 2)))
            continue;
        // Under two thirds of the first box's height counts as a point: with a first height of 30,
        // 19 does and 20 does not.
        if (3 * (b.bottom - b.top) < 2 * firstHeight) {
            b.cand[0] = '.';
        } else {
            moveUp(b);
            if (b.cand[0] == 0)
                b.cand[0] = '.';
        }
    }

    // A flat box after the first is a minus sign.
    if (n > 1) {
        CharBox& b = box[1];
        if (b.cand[0] != '-' && b.bottom - b.top < 10 && b.conf < 9) {
            b.cand[0] = '-';
            b.conf = 9;
        }
    }

    // Decimal point search.
    int lightest = -1;
    long lightestInk = LONG_MAX;
    // The last box is left out, since a point needs a box after it and box[i + 1] is read below.
    for (int i = 1; i <= n - 2; ++i) {
        CharBox& b = box[i];
        if (i == 1 && b.cand[0] == '-')
            continue;
        const int w = b.right - b.left, h = b.bottom - b.top;
        const long ink = inkInRect(working, b.left, b.top, b.right, b.bottom);
        if (ink < lightestInk) {
            lightestInk = ink;
            lightest = i;
        }
        if (b.cand[0] == '.') {
            // Too large and solid for a point: at 16 x 21 pixels, 202 or more of the 336 must be
            // ink.
            if (w > 15 && h > 20 && ink * 100 > 60L * w * h) {
                if (b.cand[1] != 0)
                    moveUp(b);
                else
                    b.cand[0] = '8';
            }
        } else if (b.conf < 11) {
            const bool lowered = b.top > box[i - 1].top + 10 && b.top > box[i + 1].top + 10;
            if (emptyRows(working, b) > 10 || lowered)
                b.cand[0] = '.';
        }
    }
    int point = -1;
    for (int i = 1; i <= n - 2 && point < 0; ++i)
        if (box[i].cand[0] == '.')
            point = i;
    if (point < 0 && lightest > 0) {
        CharBox& b = box[lightest];
        // A tall box read with confidence 11 or more is not overruled.
        if (b.conf < 11 || b.bottom - b.top <= 15) {
            pushFirst(b, '.');
            point = lightest;
        }
    }
    if (point < 0)
        return;

    // Two decimals after the point.
    for (int i = point + 1; i <= point + 2 && i < n; ++i) {
        // Only one point may stand, so a second one becomes "1" and keeps "." as its second
        // candidate.
        if (box[i].cand[0] == '.') {
            box[i].cand[1] = '.';
            box[i].cand[0] = '1';
        }
    }
    // Ends the list after two decimals: with the point at 3, boxes 4 and 5 stay and box 6 is
    // blanked.
    if (point + 3 < n)
        box[point + 3] = CharBox{};
}

} // namespace corvane
