// Reading the page's ink: rows, columns and small statistics over them.
// Pixels outside the page read as paper. Many readers follow a text line
// that lies askew: `Shear` gives the row offset of every column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "form.h"
#include "latchetpage/page.h"

namespace latchet {

inline bool inkAt(int x, int y) { return page().ink(x, y); }
// Ink pixels of row y in columns [left, right).
int rowInk(int y, int left, int right);
// Ink pixels in a rectangle, both ends excluded.
long inkIn(int left, int top, int right, int bottom);

// Row offset of column x for a line falling by `slope` rows a column,
// measured from column `origin`.
struct Shear {
    double slope = 0;
    int origin = 0;
    int at(int x) const
    {
        const double d = slope * (x - origin);
        return static_cast<int>(d < 0 ? d - 0.5 : d + 0.5);
    }
    bool none() const { return slope == 0; }
};

// Columns [from, to) that share the row offset `off`; the pieces of columns
// [left, right) along a shear, which rows that follow one shear share.
struct ShearRun {
    int from, to, off;
};
std::vector<ShearRun> shearRuns(const Shear& s, int left, int right);

// Strokes along one (sheared) row over the columns of the pieces: a stroke
// starts at `minRun` ink pixels in a row; the next `skip` columns start none.
struct RowStrokes {
    int strokes = 0;
    int longestRun = 0;
    int longestGap = 0;  // between the row's first and last ink
};
RowStrokes rowStrokes(const std::vector<ShearRun>& pieces, int y, int minRun, int skip);

// Per column of [left, right): the topmost and bottommost ink rows within
// rows [top, bottom) (sheared), the ink height (0 for an empty column) and
// the ink count; the same extremes for each third of the rows.
struct ColumnProfile {
    int left = 0, right = 0, top = 0, bottom = 0;
    Shear shear;
    std::vector<int> colTop, colBottom, height, ink;
    std::vector<int> thirdHeight[3];
    int index(int x) const { return x - left; }
    bool covers(int x) const { return x >= left && x < right; }
    int heightAt(int x) const { return covers(x) ? height[static_cast<size_t>(x - left)] : 0; }
    int inkAt(int x) const { return covers(x) ? ink[static_cast<size_t>(x - left)] : 0; }
};
// Readers that look at whole columns only leave the thirds out (their
// vectors stay empty): the profile costs about half as much.
enum class Thirds { With, Without };
ColumnProfile columnProfile(int left, int right, int top, int bottom, const Shear& shear, Thirds thirds = Thirds::With);

// The same profile without the ink of connected parts smaller than
// `smallest` pixels (specks).
ColumnProfile cleanColumnProfile(int left, int right, int top, int bottom, const Shear& shear, int smallest);

// The ink rows of columns [left, right) within rows [top, bottom) (sheared),
// as one count per row.
std::vector<int> rowProfile(int left, int right, int top, int bottom, const Shear& shear);

} // namespace latchet

namespace latchet {

// Stretches of rows whose count reaches `least`, gaps of up to `bridge`
// rows joined; `first` is the row of counts[0].
struct RowSegment {
    int top = 0, bottom = 0;  // bottom exclusive
    long ink = 0;
};
std::vector<RowSegment> rowSegments(const std::vector<int>& counts, int first, int least, int bridge);

// Stretches much taller than a line of `lineHeight` are two lines that
// touch: split each at its row of least ink between them.
std::vector<RowSegment> splitTallLines(const std::vector<RowSegment>& segments, const std::vector<int>& counts, int first,
                                       int lineHeight);

} // namespace latchet
