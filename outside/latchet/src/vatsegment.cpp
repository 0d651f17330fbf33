#include "vatsegment.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "vatform/vatform.h"

namespace latchetvat {

namespace vf = vatform;

void Placement::toPage(double mx, double my, double* px, double* py) const
{
    const double c = std::cos(angle), s = std::sin(angle);
    const double dx = mx - vf::kFrame.left, dy = my - vf::kFrame.top;
    *px = cornerX + dx * c - dy * s;
    *py = cornerY + dx * s + dy * c;
}

void Placement::toModel(double px, double py, double* mx, double* my) const
{
    const double c = std::cos(angle), s = std::sin(angle);
    const double dx = px - cornerX, dy = py - cornerY;
    *mx = vf::kFrame.left + dx * c + dy * s;
    *my = vf::kFrame.top - dx * s + dy * c;
}

namespace {

constexpr double kPi = 3.14159265358979323846;
// Ink runs at least this long belong to rules (a character's strokes are
// shorter at the print sizes of the form's fields).
constexpr int kRuleRun = 24;
constexpr double kMaxSearchDegrees = 3.0;
constexpr double kSearchStepDegrees = 0.05;

struct Point {
    int x, y;
};

// Pixels of horizontal (or vertical) ink runs of kRuleRun and more.
std::vector<Point> rulePixels(const Bitmap& b, bool horizontal)
{
    std::vector<Point> out;
    const int outer = horizontal ? b.height : b.width, inner = horizontal ? b.width : b.height;
    for (int o = 0; o < outer; ++o) {
        int start = -1;
        for (int i = 0; i <= inner; ++i) {
            const bool on = i < inner && (horizontal ? b.ink(i, o) : b.ink(o, i));
            if (on && start < 0) start = i;
            if (!on && start >= 0) {
                if (i - start >= kRuleRun)
                    for (int k = start; k < i; ++k) out.push_back(horizontal ? Point{k, o} : Point{o, k});
                start = -1;
            }
        }
    }
    return out;
}

// Histogram of the pixels' offsets across lines at slope t: y - x t for
// horizontal rules, x + y t for vertical ones; `base` is the offset of bin 0.
// `span` is the page's extent across the rules, `along` its extent along them.
std::vector<int> histogram(const std::vector<Point>& pts, bool horizontal, double t, int span, int along, int* base)
{
    const int margin = static_cast<int>(std::ceil(along * std::fabs(t))) + 2;
    *base = -margin;
    std::vector<int> h(static_cast<size_t>(span + 2 * margin + 2), 0);
    for (const Point& p : pts) {
        const double v = horizontal ? p.y - p.x * t : p.x + p.y * t;
        const int bin = static_cast<int>(std::lround(v)) - *base;
        if (bin >= 0 && bin < static_cast<int>(h.size())) ++h[static_cast<size_t>(bin)];
    }
    return h;
}

double score(const std::vector<int>& h)
{
    double s = 0;
    for (int v : h) s += static_cast<double>(v) * v;
    return s;
}

// Offsets of rules: local maxima of the 3-bin sums of at least `least` pixels.
std::vector<double> peaks(const std::vector<int>& h, int base, int least)
{
    std::vector<double> out;
    const int n = static_cast<int>(h.size());
    std::vector<int> sum(static_cast<size_t>(n), 0);
    for (int i = 1; i + 1 < n; ++i) sum[static_cast<size_t>(i)] = h[static_cast<size_t>(i - 1)] + h[static_cast<size_t>(i)] + h[static_cast<size_t>(i + 1)];
    for (int i = 1; i + 1 < n; ++i) {
        const int v = sum[static_cast<size_t>(i)];
        if (v < least) continue;
        bool top = true;
        for (int k = std::max(0, i - 8); k <= std::min(n - 1, i + 8) && top; ++k)
            top = sum[static_cast<size_t>(k)] < v || (sum[static_cast<size_t>(k)] == v && k >= i);
        if (!top) continue;
        // centre of ink of the rule
        double w = 0, m = 0;
        for (int k = std::max(0, i - 3); k <= std::min(n - 1, i + 3); ++k) w += h[static_cast<size_t>(k)], m += k * static_cast<double>(h[static_cast<size_t>(k)]);
        out.push_back(base + m / w);
    }
    return out;
}

// The pair of rules whose distance comes nearest to `length`, within `slack`.
bool framePair(const std::vector<double>& p, double length, double slack, double* first, double* second)
{
    double best = slack;
    bool found = false;
    for (size_t i = 0; i < p.size(); ++i)
        for (size_t j = i + 1; j < p.size(); ++j) {
            const double miss = std::fabs(p[j] - p[i] - length);
            if (miss <= best) best = miss, *first = p[i], *second = p[j], found = true;
        }
    return found;
}

// Slope of the rules: the one whose offsets pile up most sharply.
double bestSlope(const std::vector<Point>& pts, bool horizontal, int span, int along)
{
    double best = 0, bestScore = -1;
    const int steps = static_cast<int>(std::lround(kMaxSearchDegrees / kSearchStepDegrees));
    for (int k = -steps; k <= steps; ++k) {
        const double t = std::tan(k * kSearchStepDegrees * kPi / 180);
        int base = 0;
        const double s = score(histogram(pts, horizontal, t, span, along, &base));
        if (s > bestScore) bestScore = s, best = t;
    }
    return best;
}

// One component of ink.
struct Component {
    int left, top, right, bottom;  // right and bottom exclusive
    int pixels;
    double cx, cy;                 // centre in model coordinates
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

// The ink of a window of the page (clipped to the page) without the long
// straight runs of rules: horizontal runs longer than `across`, vertical
// ones longer than `down`.
struct Window {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> ink;
    uint8_t& at(int x, int y) { return ink[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
};

// A rule of the form model: a row (or column) `at` from `from` to `to`.
struct Rule {
    bool horizontal;
    int at, from, to;
};

std::vector<Rule> formRules()
{
    const vf::Rect& fr = vf::kFrame;
    std::vector<Rule> rules;
    for (int y : {fr.top, vf::kBuyerBottom, vf::kGoodsHeaderBottom, vf::kTotalTop, vf::kTotalBottom, vf::kSumBottom, fr.bottom})
        rules.push_back({true, y, fr.left, fr.right});
    rules.push_back({false, fr.left, fr.top, fr.bottom});
    rules.push_back({false, fr.right, fr.top, fr.bottom});
    for (int x : {vf::kLabelColumn, vf::kPartyRight, vf::kCipherLabelRight}) {
        rules.push_back({false, x, fr.top, vf::kBuyerBottom});
        rules.push_back({false, x, vf::kSumBottom, fr.bottom});
    }
    for (int c = 1; c < vf::kGoodsColumns; ++c) rules.push_back({false, vf::kGoodsColumnLeft[c], vf::kBuyerBottom, vf::kTotalBottom});
    for (int x : vf::kSumDividers) rules.push_back({false, x, vf::kTotalBottom, vf::kSumBottom});
    return rules;
}

// Half the width of the band cleared about a rule of the model: the rule's
// own half width and what its place on the page may miss by.
constexpr double kRuleBand = 5;

// The ink of a window of the page without the model's rules (when placed)
// and without long straight runs.
Window window(const Bitmap& b, const Placement* placement, int l, int t, int r, int btm, int across, int down)
{
    Window w;
    l = std::max(l, 0), t = std::max(t, 0), r = std::min(r, b.width), btm = std::min(btm, b.height);
    if (r <= l || btm <= t) return w;
    w.left = l, w.top = t, w.width = r - l, w.height = btm - t;
    w.ink.assign(static_cast<size_t>(w.width) * static_cast<size_t>(w.height), 0);
    static const std::vector<Rule> rules = formRules(), none;
    const std::vector<Rule>& active = placement ? rules : none;
    for (int y = 0; y < w.height; ++y)
        for (int x = 0; x < w.width; ++x) {
            if (!b.ink(l + x, t + y)) continue;
            double mx = 0, my = 0;
            if (placement) placement->toModel(l + x, t + y, &mx, &my);
            bool onRule = false;
            for (const Rule& rl : active) {
                const double across1 = rl.horizontal ? my : mx, along = rl.horizontal ? mx : my;
                if (std::fabs(across1 - rl.at) <= kRuleBand && along >= rl.from - kRuleBand && along <= rl.to + kRuleBand) {
                    onRule = true;
                    break;
                }
            }
            w.at(x, y) = onRule ? 0 : 1;
        }
    // Runs are measured on the window's ink and cleared afterwards, so that
    // a crossing of two rules goes with both.
    std::vector<uint8_t> clear(w.ink.size(), 0);
    auto mark = [&](bool horizontal) {
        const int outer = horizontal ? w.height : w.width, inner = horizontal ? w.width : w.height;
        const int longest = horizontal ? across : down;
        for (int o = 0; o < outer; ++o)
            for (int i = 0, start = -1; i <= inner; ++i) {
                const bool on = i < inner && (horizontal ? w.at(i, o) : w.at(o, i));
                if (on && start < 0) start = i;
                if (!on && start >= 0) {
                    if (i - start > longest)
                        for (int k = start; k < i; ++k)
                            clear[horizontal ? static_cast<size_t>(o) * static_cast<size_t>(w.width) + static_cast<size_t>(k)
                                             : static_cast<size_t>(k) * static_cast<size_t>(w.width) + static_cast<size_t>(o)] = 1;
                    start = -1;
                }
            }
    };
    mark(true);
    mark(false);
    for (size_t i = 0; i < w.ink.size(); ++i)
        if (clear[i]) w.ink[i] = 0;
    return w;
}

// Components of a window's ink, in page coordinates: pixels at most `link`
// apart join one component.
std::vector<Component> components(const Window& w, int link)
{
    std::vector<Component> out;
    std::vector<uint8_t> seen(w.ink.size(), 0);
    auto index = [&](int x, int y) { return static_cast<size_t>(y) * static_cast<size_t>(w.width) + static_cast<size_t>(x); };
    std::vector<Point> stack;
    for (int y = 0; y < w.height; ++y)
        for (int x = 0; x < w.width; ++x) {
            if (!w.ink[index(x, y)] || seen[index(x, y)]) continue;
            Component c{x, y, x + 1, y + 1, 0, 0, 0};
            seen[index(x, y)] = 1;
            stack.push_back({x, y});
            while (!stack.empty()) {
                const Point p = stack.back();
                stack.pop_back();
                ++c.pixels;
                c.left = std::min(c.left, p.x), c.right = std::max(c.right, p.x + 1);
                c.top = std::min(c.top, p.y), c.bottom = std::max(c.bottom, p.y + 1);
                for (int dy = -link; dy <= link; ++dy)
                    for (int dx = -link; dx <= link; ++dx) {
                        const int nx = p.x + dx, ny = p.y + dy;
                        if (nx < 0 || ny < 0 || nx >= w.width || ny >= w.height) continue;
                        const size_t i = index(nx, ny);
                        if (!w.ink[i] || seen[i]) continue;
                        seen[i] = 1;
                        stack.push_back({nx, ny});
                    }
            }
            c.left += w.left, c.right += w.left, c.top += w.top, c.bottom += w.top;
            out.push_back(c);
        }
    return out;
}

Box unite(const Box& a, const Component& c)
{
    return {std::min(a.left, c.left), std::min(a.top, c.top), std::max(a.right, c.right), std::max(a.bottom, c.bottom)};
}

Box boxOf(const Component& c) { return {c.left, c.top, c.right, c.bottom}; }

// A line of characters: components merged into character cells. Pieces of
// one character overlap in columns, fit together into one narrow cell, or
// stand close (an eighth of a pitch) within one cell.
std::vector<Box> mergeLine(std::vector<Component> line, int pitch)
{
    std::sort(line.begin(), line.end(), [](const Component& a, const Component& b) { return a.left < b.left; });
    std::vector<Box> chars;
    const int narrow = pitch * 7 / 10;
    for (const Component& c : line) {
        if (!chars.empty()) {
            Box& last = chars.back();
            const bool overlap = c.left < last.right;
            const int together = std::max(last.right, c.right) - last.left;
            const bool narrowCell = together <= narrow;
            const bool close = c.left - last.right <= pitch / 8 && together <= pitch * 9 / 10;
            if (overlap || narrowCell || close) {
                last = unite(last, c);
                continue;
            }
        }
        chars.push_back(boxOf(c));
    }
    return chars;
}

// Lines of components: clusters of their centres' model rows.
std::vector<std::vector<Component>> lines(std::vector<Component> comps, double gap)
{
    std::sort(comps.begin(), comps.end(), [](const Component& a, const Component& b) { return a.cy < b.cy; });
    std::vector<std::vector<Component>> out;
    for (const Component& c : comps) {
        if (out.empty() || c.cy - out.back().back().cy > gap) out.emplace_back();
        out.back().push_back(c);
    }
    return out;
}

double meanRow(const std::vector<Component>& line)
{
    double s = 0;
    for (const Component& c : line) s += c.cy;
    return line.empty() ? 0 : s / static_cast<double>(line.size());
}

// Ink specks and pieces of rules are no characters; small marks (a decimal
// point) are kept apart.
bool isSmall(const Component& c) { return c.width() <= 6 && c.height() <= 6; }
bool isRule(const Component& c, const vf::Field& f)
{
    return c.width() > 4 * f.pitch || c.height() > f.charHeight * 8 / 5;
}

// Components of a window's print. Print of a pin printer shows as dots: they
// are joined across their gaps. Single pixels are no printer's dots (a faint
// rule enlarged and binarised leaves a row of them).
std::vector<Component> printComponents(const Window& w, int charHeight)
{
    std::vector<Component> found = components(w, 1);
    const auto dots = std::count_if(found.begin(), found.end(), [](const Component& c) { return isSmall(c) && c.pixels > 1; });
    if (dots > 40 && dots > 3 * static_cast<long>(found.size() - static_cast<size_t>(dots))) found = components(w, std::max(3, charHeight / 8));
    return found;
}

// Median top (or bottom) of the characters of full height.
int median(const std::vector<Box>& chars, bool top)
{
    std::vector<int> v;
    for (const Box& bx : chars) v.push_back(top ? bx.top : bx.bottom);
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The characters that stand in the line's band: full-height ones of the
// characters' height whose top and bottom keep to the line's; in the cipher,
// also the other symbols ("*", "+", "-") that stand mostly in the line's band.
std::vector<Box> inBand(const std::vector<Box>& chars, const vf::Field& f, bool symbols)
{
    std::vector<Box> full;
    for (const Box& bx : chars)
        if (bx.bottom - bx.top >= f.charHeight * 7 / 10) full.push_back(bx);
    if (full.empty()) return {};
    const int top = median(full, true), bottom = median(full, false), slack = f.charHeight * 3 / 10;
    std::vector<Box> out;
    for (const Box& bx : chars) {
        const int h = bx.bottom - bx.top, wd = bx.right - bx.left;
        if (h > f.charHeight * 7 / 5 || wd > f.pitch * 3 / 2 || wd <= 3) continue;
        const bool aligned = std::abs(bx.top - top) <= slack && std::abs(bx.bottom - bottom) <= slack;
        const int inside = std::min(bx.bottom, bottom) - std::max(bx.top, top);
        const bool symbol = symbols && inside * 4 >= h && wd >= 5;
        if (aligned || symbol) out.push_back(bx);
    }
    return out;
}

// Whether a placed form keeps to the tolerances.
FormResult judge(const Placement& p)
{
    double cx = 0, cy = 0;
    p.toPage(vf::kPageWidth / 2.0, vf::kPageHeight / 2.0, &cx, &cy);
    const bool shifted = std::fabs(cx - vf::kPageWidth / 2.0) > kShiftTolerance ||
                         std::fabs(cy - vf::kPageHeight / 2.0) > kShiftTolerance;
    const bool turned = std::fabs(p.angle) > kSkewToleranceDegrees * kPi / 180;
    return shifted || turned ? FormResult::OutOfTolerance : FormResult::Found;
}

}  // namespace

FormResult findForm(const Bitmap& page, Placement* placement)
{
    if (page.width <= 0 || page.height <= 0 || !page.rows) return FormResult::NoForm;
    const std::vector<Point> across = rulePixels(page, true), down = rulePixels(page, false);
    if (across.empty() || down.empty()) return FormResult::NoForm;
    const double t = bestSlope(across, true, page.height, page.width);
    int base = 0;
    const std::vector<int> hy = histogram(across, true, t, page.height, page.width, &base);
    const std::vector<double> rows = peaks(hy, base, vf::kFrame.width() * 2 / 5);
    int baseX = 0;
    const std::vector<int> hx = histogram(down, false, t, page.width, page.height, &baseX);
    const std::vector<double> cols = peaks(hx, baseX, vf::kFrame.height() * 2 / 5);
    double top = 0, bottom = 0, left = 0, right = 0;
    if (!framePair(rows, vf::kFrame.height(), vf::kFrame.height() / 25.0, &top, &bottom) ||
        !framePair(cols, vf::kFrame.width(), vf::kFrame.width() / 25.0, &left, &right))
        return FormResult::NoForm;
    // Corner: the top rule y = top + x t meets the left rule x = left - y t.
    Placement p;
    p.cornerX = (left - top * t) / (1 + t * t);
    p.cornerY = top + p.cornerX * t;
    p.angle = std::atan(t);
    *placement = p;
    return judge(p);
}

std::vector<Box> cutArea(const Bitmap& page, const Placement& placement, int area)
{
    const vf::Field& f = vf::kFields[area];
    const int margin = vf::kMaxPrintShift + 4;
    const double ml = f.rect.left - margin, mt = f.rect.top - margin, mr = f.rect.right + margin, mb = f.rect.bottom + margin;
    double l = 1e9, t = 1e9, r = -1e9, b = -1e9;
    for (int k = 0; k < 4; ++k) {
        double px = 0, py = 0;
        placement.toPage(k & 1 ? mr : ml, k & 2 ? mb : mt, &px, &py);
        l = std::min(l, px), t = std::min(t, py), r = std::max(r, px), b = std::max(b, py);
    }
    Window w = window(page, &placement, static_cast<int>(std::floor(l)), static_cast<int>(std::floor(t)), static_cast<int>(std::ceil(r)) + 1,
                      static_cast<int>(std::ceil(b)) + 1, f.pitch * 3 / 2, f.charHeight * 3 / 2);
    std::vector<Component> big, all;
    for (Component c : printComponents(w, f.charHeight)) {
        placement.toModel((c.left + c.right) / 2.0, (c.top + c.bottom) / 2.0, &c.cx, &c.cy);
        // Pieces cut off by the window belong to the print around the field.
        const bool clipped = c.left == w.left || c.top == w.top || c.right == w.left + w.width || c.bottom == w.top + w.height;
        if (clipped || c.cx < ml || c.cx > mr || c.cy < mt || c.cy > mb || isRule(c, f)) continue;
        if (!isSmall(c)) big.push_back(c);
        all.push_back(c);
    }
    std::vector<Box> out;
    if (big.empty()) return out;
    std::vector<std::vector<Component>> ls = lines(big, f.charHeight * 0.4);

    if (area == vf::kCipher) {
        // Up to four lines, each symbol its own box; lines of a few specks are left out.
        std::vector<std::vector<Component>> kept;
        for (auto& line : ls)
            if (line.size() >= 3) kept.push_back(std::move(line));
        if (kept.size() > static_cast<size_t>(vf::kCipherLines)) {
            std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b2) { return a.size() > b2.size(); });
            kept.resize(vf::kCipherLines);
            std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b2) { return meanRow(a) < meanRow(b2); });
        }
        for (auto& line : kept)
            for (const Box& bx : inBand(mergeLine(line, f.pitch), f, true)) out.push_back(bx);
        return out;
    }

    // One line: the one of most components, nearest the field's middle row among equals.
    const double middle = (f.rect.top + f.rect.bottom) / 2.0;
    size_t pick = 0;
    for (size_t i = 1; i < ls.size(); ++i) {
        const bool more = ls[i].size() > ls[pick].size();
        const bool nearer = ls[i].size() == ls[pick].size() &&
                            std::fabs(meanRow(ls[i]) - middle) < std::fabs(meanRow(ls[pick]) - middle);
        if (more || nearer) pick = i;
    }
    std::vector<Box> chars = inBand(mergeLine(ls[pick], f.pitch), f, false);
    if (area == vf::kDate) {
        // "2017年03月15日": the year's last two digits, the month and the day.
        std::vector<Box> digitsOnly;
        if (chars.size() == 11) {
            for (size_t i : {2u, 3u, 5u, 6u, 8u, 9u}) digitsOnly.push_back(chars[i]);
            return digitsOnly;
        }
        // Otherwise tell the marks by their width.
        for (const Box& bx : chars)
            if (bx.right - bx.left < f.charHeight * 4 / 5) digitsOnly.push_back(bx);
        if (digitsOnly.size() > 6) digitsOnly.erase(digitsOnly.begin(), digitsOnly.end() - 6);
        return digitsOnly;
    }

    if (area == vf::kAmount || area == vf::kTax) {
        // "¥" and the figure: the sign is left out; the decimal point, a small
        // mark on the baseline, stands before the last two digits.
        if (chars.size() >= 2) chars.erase(chars.begin());
        if (chars.size() >= 3) {
            const Box& before = chars[chars.size() - 3];
            const Box& after = chars[chars.size() - 2];
            const int baseline = median(chars, false);
            const Component* point = nullptr;
            for (const Component& c : all) {
                if (c.left < before.right || c.right > after.left || c.height() > f.charHeight * 2 / 5) continue;
                if (std::abs(c.bottom - baseline) > 5) continue;
                if (!point || std::abs(c.bottom - baseline) < std::abs(point->bottom - baseline)) point = &c;
            }
            if (point) chars.insert(chars.end() - 2, boxOf(*point));
        }
    }
    return chars;
}

namespace {

// The cipher's print in the model: the centre row of the first line's
// characters and the centre of its first cell.
constexpr double kCipherFirstRow = vf::kCipherRect.top + 5 + vf::kCipherCharHeight / 2.0;
constexpr double kCipherFirstCell = vf::kCipherRect.left + 4 + vf::kCipherPitch / 2.0;
// Search reach about the cipher's model place: the form's shift, the print's
// misregistration and what a turn of the page moves it by.
constexpr int kCipherReach = vf::kMaxShift + vf::kMaxPrintShift + 60;
// Components a cipher line has at least (of 21 symbols).
constexpr int kCipherLineLeast = 12;
// Half the height of the band of a line's centres.
constexpr int kLineBand = 5;

// Offset across the cipher's lines of a component's centre at slope t.
double across(const Component& c, double t) { return (c.top + c.bottom) / 2.0 - (c.left + c.right) / 2.0 * t; }

}  // namespace

FormResult findPrint(const Bitmap& page, Placement* placement)
{
    if (page.width <= 0 || page.height <= 0 || !page.rows) return FormResult::NoForm;
    const vf::Field& f = vf::kFields[vf::kCipher];
    const Window w = window(page, nullptr, f.rect.left - kCipherReach, f.rect.top - kCipherReach, f.rect.right + kCipherReach,
                            f.rect.bottom + kCipherReach, f.pitch * 3 / 2, f.charHeight * 3 / 2);
    std::vector<Component> symbols;
    for (const Component& c : printComponents(w, f.charHeight))
        if (!isSmall(c) && c.width() <= f.pitch * 3 / 2 && c.height() <= f.charHeight * 8 / 5) symbols.push_back(c);
    if (symbols.size() < static_cast<size_t>(vf::kCipherLines * kCipherLineLeast)) return FormResult::NoForm;

    // The slope and offset under which four lines a line step apart hold the
    // most centres, each line at least a short cipher line's worth.
    double bestT = 0, bestOffset = 0;
    int bestCount = 0;
    const int steps = static_cast<int>(std::lround(kMaxSearchDegrees / kSearchStepDegrees));
    for (int k = -steps; k <= steps; ++k) {
        const double t = std::tan(k * kSearchStepDegrees * kPi / 180);
        const int margin = static_cast<int>(std::ceil((w.left + w.width) * std::fabs(t))) + 2;
        const int base = w.top - margin, n = w.height + 2 * margin;
        std::vector<int> sum(static_cast<size_t>(n) + 1, 0);  // prefix sums of centres by offset
        for (const Component& c : symbols) {
            const int bin = static_cast<int>(std::lround(across(c, t))) - base;
            if (bin >= 0 && bin < n) ++sum[static_cast<size_t>(bin) + 1];
        }
        for (int i = 0; i < n; ++i) sum[static_cast<size_t>(i) + 1] += sum[static_cast<size_t>(i)];
        auto band = [&](int centre) {
            const int lo = std::clamp(centre - kLineBand, 0, n), hi = std::clamp(centre + kLineBand + 1, 0, n);
            return sum[static_cast<size_t>(hi)] - sum[static_cast<size_t>(lo)];
        };
        for (int first = 0; first + (vf::kCipherLines - 1) * vf::kCipherLineStep < n; ++first) {
            int count = 0, least = INT32_MAX;
            for (int line = 0; line < vf::kCipherLines; ++line) {
                const int c = band(first + line * vf::kCipherLineStep);
                count += c, least = std::min(least, c);
            }
            if (least >= kCipherLineLeast && count > bestCount) bestCount = count, bestT = t, bestOffset = base + first;
        }
    }
    if (bestCount == 0) return FormResult::NoForm;

    // The lines' components, the slope fitted to the centres of their
    // full-height symbols (the small ones, "*", "+" and "-", stand at varying
    // heights), then the lines taken again along that slope.
    auto fullHeight = [&](const Component* c) { return c->height() >= f.charHeight * 7 / 10; };
    auto collect = [&](double t, double offset, double band) {
        std::vector<std::vector<const Component*>> lineOf(vf::kCipherLines);
        for (const Component& c : symbols) {
            const double d = across(c, t) - offset;
            const int k = static_cast<int>(std::lround(d / vf::kCipherLineStep));
            if (k >= 0 && k < vf::kCipherLines && std::fabs(d - k * vf::kCipherLineStep) <= band)
                lineOf[static_cast<size_t>(k)].push_back(&c);
        }
        return lineOf;
    };
    // Least squares over the lines with a common slope; the symbols that
    // stand off their line's fit ("<" and ">" stand higher than the digits)
    // are dropped and the slope fitted again.
    auto fitSlope = [&](const std::vector<std::vector<const Component*>>& lineOf, double fallback) {
        std::vector<std::vector<const Component*>> used(lineOf.size());
        for (size_t k = 0; k < lineOf.size(); ++k) std::copy_if(lineOf[k].begin(), lineOf[k].end(), std::back_inserter(used[k]), fullHeight);
        double slope = fallback;
        for (int round = 0; round < 3; ++round) {
            double sxy = 0, sxx = 0;
            std::vector<double> meanX(used.size()), meanY(used.size());
            for (size_t k = 0; k < used.size(); ++k) {
                if (used[k].size() < 2) continue;
                for (const Component* c : used[k]) meanX[k] += (c->left + c->right) / 2.0, meanY[k] += (c->top + c->bottom) / 2.0;
                meanX[k] /= static_cast<double>(used[k].size()), meanY[k] /= static_cast<double>(used[k].size());
                for (const Component* c : used[k]) {
                    const double dx = (c->left + c->right) / 2.0 - meanX[k], dy = (c->top + c->bottom) / 2.0 - meanY[k];
                    sxy += dx * dy, sxx += dx * dx;
                }
            }
            if (sxx <= 0) break;
            slope = sxy / sxx;
            for (size_t k = 0; k < used.size(); ++k) {
                std::vector<const Component*> kept;
                for (const Component* c : used[k])
                    if (std::fabs((c->top + c->bottom) / 2.0 - meanY[k] - ((c->left + c->right) / 2.0 - meanX[k]) * slope) <= 2.5) kept.push_back(c);
                if (kept.size() >= 2) used[k] = std::move(kept);
            }
        }
        return slope;
    };
    auto medianOf = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    // Offset of the first line: the median of the full-height symbols' offsets.
    auto firstLine = [&](const std::vector<std::vector<const Component*>>& lineOf, double t) {
        std::vector<double> d;
        for (size_t k = 0; k < lineOf.size(); ++k)
            for (const Component* c : lineOf[k])
                if (fullHeight(c)) d.push_back(across(*c, t) - static_cast<double>(k) * vf::kCipherLineStep);
        return medianOf(d);
    };
    const std::vector<std::vector<const Component*>> found = collect(bestT, bestOffset, kLineBand);
    double t = fitSlope(found, bestT);
    std::vector<std::vector<const Component*>> lineOf = collect(t, firstLine(found, t), f.charHeight * 0.4);
    t = fitSlope(lineOf, t);
    const double angle = std::atan(t);
    const double cs = std::cos(angle), sn = std::sin(angle);

    // Across: the full-height symbols' centres a line step apart. Along: the
    // cells' phase, counted from each line's first symbol.
    std::vector<double> rows, cells;
    for (size_t k = 0; k < lineOf.size(); ++k) {
        std::vector<double> u;
        for (const Component* c : lineOf[k]) {
            const double x = (c->left + c->right) / 2.0, y = (c->top + c->bottom) / 2.0;
            if (fullHeight(c)) rows.push_back(-x * sn + y * cs - static_cast<double>(k) * vf::kCipherLineStep);
            u.push_back(x * cs + y * sn);
        }
        std::sort(u.begin(), u.end());
        // The line's symbols: the longest chain of centres at most 1.5
        // pitches apart (other print of the line's height stands apart).
        size_t first = 0, last = 0;
        for (size_t i = 0, start = 0; i < u.size(); ++i) {
            if (i > 0 && u[i] - u[i - 1] > 1.5 * f.pitch) start = i;
            if (i - start > last - first) first = start, last = i;
        }
        for (size_t i = first; i <= last && !u.empty(); ++i) {
            const double d = u[i] - u[first];
            cells.push_back(u[first] + d - f.pitch * std::round(d / f.pitch));
        }
    }
    if (rows.empty() || cells.empty()) return FormResult::NoForm;
    const double v0 = medianOf(rows), u0 = medianOf(cells);
    // The model's first cell maps to (u0, v0) in the turned page coordinates.
    const double a = vf::kFrame.left + u0 - kCipherFirstCell, b = vf::kFrame.top + v0 - kCipherFirstRow;
    Placement p;
    p.angle = angle;
    p.cornerX = a * cs - b * sn;
    p.cornerY = a * sn + b * cs;

    // Confirmed by the print of other fields in their places.
    int confirmed = 0;
    for (int area : {vf::kCode, vf::kNumber, vf::kBuyerId, vf::kAmount, vf::kSellerId})
        if (cutArea(page, p, area).size() >= 3) ++confirmed;
    if (confirmed < 2) return FormResult::NoForm;
    *placement = p;
    return judge(p);
}

int32_t segment(const Bitmap& page, const Bitmap& form, VatBlockBuffer* out)
{
    Placement placement;
    FormResult found = findForm(form, &placement);
    if (found == FormResult::NoForm) found = findPrint(form, &placement);
    if (found == FormResult::NoForm) return 0;
    if (found == FormResult::OutOfTolerance) return 5;
    for (int area = 0; area < kVatAreas; ++area) {
        const std::vector<Box> boxes = cutArea(page, placement, area);
        const size_t n = std::min(boxes.size(), static_cast<size_t>(kVatBoxesPerArea - 1));
        for (size_t i = 0; i < n; ++i) {
            CharBox& cb = out->box[area][i];
            std::memset(&cb, 0, sizeof cb);
            cb.left = boxes[i].left, cb.top = boxes[i].top, cb.right = boxes[i].right, cb.bottom = boxes[i].bottom;
        }
        std::memset(&out->box[area][n], 0, sizeof(CharBox));
    }
    return 1;
}

}  // namespace latchetvat
