// The header band as block 1 sees it: column runs become marks, and the
// marks decide the layout.
#include <algorithm>
#include <vector>

#include "invoicegen/invoicegen.h"

namespace invoicegen {
namespace {

// Pixel counts of the connected ink parts inside a rectangle, in the order
// they are first met scanning rows top down.
std::vector<int> partSizes(const std::vector<uint8_t>& ink, int width, const Rect& r) {
    // Flood fill with an explicit stack instead of recursion, so a large part cannot exhaust the
    // call stack. Labels are indexed relative to the rectangle, while ink is indexed by page
    // position, so the rectangle must lie inside the page.
    const int w = r.width(), h = r.height();
    std::vector<int> label(static_cast<size_t>(w * h), -1);
    std::vector<int> sizes;
    std::vector<int> stack;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y * w + x);
            if (label[i] >= 0 || !ink[static_cast<size_t>(r.top + y) * width + static_cast<size_t>(r.left + x)]) continue;
            const int id = static_cast<int>(sizes.size());
            sizes.push_back(0);
            stack.push_back(static_cast<int>(i));
            // A pixel is labelled when it is pushed, not when it is popped, so it enters the stack
            // once and is counted once.
            label[i] = id;
            while (!stack.empty()) {
                const int p = stack.back();
                stack.pop_back();
                ++sizes[static_cast<size_t>(id)];
                const int px = p % w, py = p / w;
                // All eight neighbours count, so strokes that touch only at a corner belong to one
                // part.
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = px + dx, ny = py + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                        const size_t n = static_cast<size_t>(ny * w + nx);
                        if (label[n] >= 0 || !ink[static_cast<size_t>(r.top + ny) * width + static_cast<size_t>(r.left + nx)]) continue;
                        label[n] = id;
                        stack.push_back(static_cast<int>(n));
                    }
            }
        }
    return sizes;
}

}  // namespace

// Scans the title band column by column, closes runs of inked columns into marks, then picks the
// layout: first by the distance from the flat mark to the window's right edge, otherwise by the
// window's width. With no marks it returns early and the layout stays as HeaderDecision sets it.
HeaderDecision decideHeader(const std::vector<uint8_t>& ink, int width, int height, int titleTop) {
    HeaderDecision d;
    Rect win = templateRect(1, 1);
    // The template's right edge of 2000 becomes 2100, while the left edge stays at 700.
    win.right += 100;
    win.top = titleTop;
    win.bottom = std::min(height, titleTop + placement(1, 1).height);
    d.windowLeft = win.left;
    d.windowRight = win.right;
    auto inkAt = [&](int x, int y) { return x >= 0 && x < width && y >= 0 && y < height && ink[static_cast<size_t>(y) * width + static_cast<size_t>(x)]; };
    // Measures the span from the first to the last inked row, not the number of inked pixels: ink
    // at rows 20 and 60 alone gives 41.
    auto columnHeight = [&](int x) {
        int top = -1, bottom = -1;
        for (int y = win.top; y < win.bottom; ++y)
            if (inkAt(x, y)) {
                if (top < 0) top = y;
                bottom = y;
            }
        return top < 0 ? 0 : bottom - top + 1;
    };
    const int threshold = 5;
    // The scan reaches beyond the window on both sides, here from 670 up to 2120. inkAt answers
    // false outside the page, so these columns need no clamping.
    const int scanFrom = win.left - 30, scanTo = win.right + 20;
    int runStart = -1, gap = 0, lastInk = -1;
    auto endRun = [&](int runEnd) {
        const int len = runEnd - runStart;
        const int count = static_cast<int>(d.markBoxes.size());
        // Up to the eleventh mark a run must be wider than 45 columns; after that, more than 10 is
        // enough.
        if (len <= (count > 10 ? 10 : 45)) return;
        // Once more than three marks exist, a run wider than 80 columns is cut to its first 60. A
        // run from 1500 to 1600 gives a box from 1500 to 1560.
        Rect box{runStart, win.top, count > 3 && len > 80 ? runStart + 60 : runEnd, win.bottom};
        int t = box.bottom, b = box.top;
        for (int y = box.top; y < box.bottom; ++y)
            for (int x = box.left; x < box.right; ++x)
                if (inkAt(x, y)) {
                    t = std::min(t, y);
                    b = std::max(b, y + 1);
                }
        if (b <= t) return;
        box.top = t;
        box.bottom = b;
        // From the fourteenth mark on, a box must come within 15 rows of both the top and the
        // bottom of the window, or it is dropped.
        if (count >= 13 && (box.top > win.top + 15 || box.bottom < win.bottom - 15)) return;
        d.markBoxes.push_back(box);
    };
    for (int x = scanFrom; x < scanTo; ++x) {
        const bool text = columnHeight(x) > threshold;
        if (text) {
            if (runStart < 0) runStart = x;
            gap = 0;
            lastInk = x;
        } else {
            if (runStart >= 0) {
                endRun(x);
                runStart = -1;
            }
            ++gap;
            // With more than ten marks found, the 31st blank column in a row ends the scan and
            // pulls the window's right edge back to just after the last ink. Otherwise the edge
            // stays at the widened template value.
            if (d.markBoxes.size() > 10 && gap > 30) {
                d.windowRight = lastInk + 1;
                break;
            }
        }
    }
    // A run still open at the end of the scan has met no blank column to close it.
    if (runStart >= 0) endRun(scanTo);
    d.marks = static_cast<int>(d.markBoxes.size());
    if (d.marks == 0) return d;

    // The last mark lower than 20 rows wins. The test below asks for an index above 0, so a flat
    // first mark does not lead to a distance.
    for (int i = 0; i < d.marks; ++i)
        if (d.markBoxes[static_cast<size_t>(i)].height() < 20) d.flatMark = i;
    if (d.flatMark > 0) {
        // With the window ending at 1900, a flat mark ending at 1700 gives 200 and layout 1; one
        // ending at 1600 gives 300 and layout 2. From 400 on the layout is left to the width rule.
        d.distance = d.windowRight - d.markBoxes[static_cast<size_t>(d.flatMark)].right;
        if (d.distance < 220) d.layout = 1;
        else if (d.distance < 400) d.layout = 2;
    }
    if (d.layout != 0) {
        d.rule = HeaderRule::MarkDistance;
    } else {
        d.rule = HeaderRule::WindowWidth;
        // The width counts both edges: with the left edge at 700, a right edge of 1700 gives 1001
        // and layout 2, and 1699 gives 1000 and layout 1.
        d.layout = d.windowRight - d.windowLeft + 1 > 1000 ? 2 : 1;
    }

    // Signatures from the three first parts of 40 pixels or more: the first
    // mark's, and signature 14 on a mark from the 13th on.
    auto signature = [&](const Rect& box, int* p, int* q) {
        std::vector<int> parts;
        for (int s : partSizes(ink, width, box))
            if (s >= 40 && parts.size() < 3) parts.push_back(s);
        if (parts.size() < 3) return 0;
        // After sorting, p and q are the largest and middle part as percentages of the smallest.
        // Sizes 100, 132 and 219 give 219 and 132, which is signature 1. The smallest is at least
        // 40, so the division is defined.
        std::sort(parts.begin(), parts.end());
        *p = 100 * parts[2] / parts[0];
        *q = 100 * parts[1] / parts[0];
        if (std::abs(*p - 219) < 15 && std::abs(*q - 132) < 15) return 1;
        if (std::abs(*p - 856) < 50 && std::abs(*q - 580) < 50) return 14;
        return 0;
    };
    d.firstMarkSignature = signature(d.markBoxes[0], &d.firstMarkP, &d.firstMarkQ);
    for (int i = 12; i < d.marks && d.signature14Mark < 0; ++i) {
        int p = 0, q = 0;
        if (signature(d.markBoxes[static_cast<size_t>(i)], &p, &q) == 14) d.signature14Mark = i;
    }
    return d;
}

}  // namespace invoicegen
