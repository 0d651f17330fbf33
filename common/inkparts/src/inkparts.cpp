/*
 * Finds the connected parts of a window of bit rows. find cuts each row into runs and hands them
 * to findFromRuns, which joins touching runs in the forest out.parent; number then turns each
 * run's root into its final part number and sums up the parts.
 */
#include "inkparts/inkparts.h"

#include <algorithm>

namespace inkparts {

namespace detail {

int root(std::vector<int>& parent, int a)
{
    // Each step points a at its grandparent, so later searches are shorter; a root is its own
    // parent.
    while (parent[static_cast<size_t>(a)] != a)
        a = parent[static_cast<size_t>(a)] = parent[static_cast<size_t>(parent[static_cast<size_t>(a)])];
    return a;
}

// Parts numbered as their first run comes, with their sizes and spans.
void number(Parts& out)
{
    std::vector<int>& number = out.number;
    number.assign(out.parent.size(), -1);
    for (Run& r : out.runs) {
        const int l = root(out.parent, r.part);
        int& n = number[static_cast<size_t>(l)];
        if (n < 0) {
            n = static_cast<int>(out.parts.size());
            // A run's right is exclusive, a part's inclusive: run [3, 7) gives right 6.
            out.parts.push_back(Part{0, r.left, r.y, r.right - 1, r.y});
        }
        r.part = n;
        Part& p = out.parts[static_cast<size_t>(n)];
        p.pixels += r.right - r.left;
        p.left = std::min(p.left, r.left);
        p.right = std::max(p.right, r.right - 1);
        // Runs come in row order, so the latest one is lowest.
        p.bottom = r.y;
    }
}

} // namespace detail

void find(const uint8_t* const* rows, int x0, int y0, int w, int h, Parts& out)
{
    // An empty window still passes through findFromRuns, which clears the previous results.
    if (w <= 0)
        h = 0;
    const int end = x0 + w;
    findFromRuns(
        h,
        [&](int y, auto add) {
            const uint8_t* row = rows[y0 + y];
            for (int x = nextInk(row, x0, end); x < end; x = nextInk(row, x, end)) {
                const int e = nextPaper(row, x, end);
                add(x - x0, e - x0);
                x = e;
            }
        },
        out);
}

} // namespace inkparts
