// Connected parts (8-connected) of the ink of 1-bit rows, packed most
// significant bit first with 1 = ink, found from the rows' runs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace inkparts {

// A run of ink: columns [left, right) of window row y, in window
// coordinates, and the part it belongs to.
struct Run {
    int y = 0, left = 0, right = 0;
    int part = 0;
};

// A part: its ink pixels and the rows and columns it spans (inclusive).
struct Part {
    int pixels = 0;
    int left = 0, top = 0, right = 0, bottom = 0;
};

// Parts numbered in the order their first pixel comes in reading order;
// runs row by row, left to right. Reused from call to call.
struct Parts {
    std::vector<Run> runs;
    std::vector<Part> parts;
    std::vector<int> parent, number;  // working space
};

// The parts of columns [x0, x0 + w) of rows rows[y0] .. rows[y0 + h - 1].
// Every column of the window must lie within the rows.
void find(const uint8_t* const* rows, int x0, int y0, int w, int h, Parts& out);

// The parts of a window of h rows whose runs `runsOf(y, add)` gives: it calls
// add(left, right) for the runs of row y, left to right, apart from each
// other (a run ends at paper), right exclusive.
template <class RunsOf> void findFromRuns(int h, RunsOf runsOf, Parts& out);

// First column at or after x, before `end`, with ink (paper: without); end
// when there is none.
inline int nextInk(const uint8_t* row, int x, int end)
{
    while (x < end) {
        const unsigned b = row[x >> 3] & (0xFFu >> (x & 7));
        if (b) return std::min(end, (x & ~7) + __builtin_clz(b) - 24);
        x = (x | 7) + 1;
    }
    return end;
}
inline int nextPaper(const uint8_t* row, int x, int end)
{
    while (x < end) {
        const unsigned b = ~row[x >> 3] & (0xFFu >> (x & 7));
        if (b) return std::min(end, (x & ~7) + __builtin_clz(b) - 24);
        x = (x | 7) + 1;
    }
    return end;
}

namespace detail {
int root(std::vector<int>& parent, int a);
void number(Parts& out);
} // namespace detail

template <class RunsOf> void findFromRuns(int h, RunsOf runsOf, Parts& out)
{
    out.runs.clear();
    out.parts.clear();
    out.parent.clear();
    size_t aboveBegin = 0, aboveEnd = 0;
    for (int y = 0; y < h; ++y) {
        const size_t rowBegin = out.runs.size();
        size_t u = aboveBegin;
        runsOf(y, [&](int left, int right) {
            Run run{y, left, right, -1};
            // Runs of the row above that touch this one, corners included.
            while (u < aboveEnd && out.runs[u].right < run.left)
                ++u;
            for (size_t v = u; v < aboveEnd && out.runs[v].left <= run.right; ++v) {
                const int l = detail::root(out.parent, out.runs[v].part);
                if (run.part < 0) {
                    run.part = l;
                } else {
                    const int m = detail::root(out.parent, run.part);
                    if (l != m) {
                        out.parent[static_cast<size_t>(std::max(l, m))] = std::min(l, m);
                        run.part = std::min(l, m);
                    }
                }
            }
            if (run.part < 0) {
                run.part = static_cast<int>(out.parent.size());
                out.parent.push_back(run.part);
            }
            out.runs.push_back(run);
        });
        aboveBegin = rowBegin;
        aboveEnd = out.runs.size();
    }
    detail::number(out);
}

} // namespace inkparts
