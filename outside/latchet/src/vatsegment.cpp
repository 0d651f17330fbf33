#include "vatsegment.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

// One connected ink component (8-neighbourhood).
struct Component {
    int left, top, right, bottom;  // right and bottom exclusive
    int pixels;
    double cx, cy;                 // centre in model coordinates
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

// Components of the page inside a window of page pixels (clipped to the page).
std::vector<Component> components(const Bitmap& b, int l, int t, int r, int btm)
{
    l = std::max(l, 0), t = std::max(t, 0), r = std::min(r, b.width), btm = std::min(btm, b.height);
    std::vector<Component> out;
    if (r <= l || btm <= t) return out;
    const int w = r - l, h = btm - t;
    std::vector<uint8_t> seen(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    std::vector<Point> stack;
    for (int y = t; y < btm; ++y)
        for (int x = l; x < r; ++x) {
            const size_t i0 = static_cast<size_t>(y - t) * static_cast<size_t>(w) + static_cast<size_t>(x - l);
            if (seen[i0] || !b.ink(x, y)) continue;
            Component c{x, y, x + 1, y + 1, 0, 0, 0};
            seen[i0] = 1;
            stack.push_back({x, y});
            while (!stack.empty()) {
                const Point p = stack.back();
                stack.pop_back();
                ++c.pixels;
                c.left = std::min(c.left, p.x), c.right = std::max(c.right, p.x + 1);
                c.top = std::min(c.top, p.y), c.bottom = std::max(c.bottom, p.y + 1);
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = p.x + dx, ny = p.y + dy;
                        if (nx < l || ny < t || nx >= r || ny >= btm) continue;
                        const size_t i = static_cast<size_t>(ny - t) * static_cast<size_t>(w) + static_cast<size_t>(nx - l);
                        if (seen[i] || !b.ink(nx, ny)) continue;
                        seen[i] = 1;
                        stack.push_back({nx, ny});
                    }
            }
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
// one character overlap in columns or fit together into one narrow cell.
std::vector<Box> mergeLine(std::vector<Component> line, int pitch)
{
    std::sort(line.begin(), line.end(), [](const Component& a, const Component& b) { return a.left < b.left; });
    std::vector<Box> chars;
    const int narrow = pitch * 7 / 10;
    for (const Component& c : line) {
        if (!chars.empty()) {
            Box& last = chars.back();
            const bool overlap = c.left < last.right;
            const bool narrowCell = std::max(last.right, c.right) - last.left <= narrow;
            if (overlap || narrowCell) {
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
bool isSmall(const Component& c) { return c.width() <= 8 && c.height() <= 8; }
bool isRule(const Component& c, const vf::Field& f)
{
    return c.width() > 4 * f.pitch || c.height() > f.charHeight * 8 / 5;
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
    double cx = 0, cy = 0;
    p.toPage(vf::kPageWidth / 2.0, vf::kPageHeight / 2.0, &cx, &cy);
    const bool shifted = std::fabs(cx - vf::kPageWidth / 2.0) > kShiftTolerance ||
                         std::fabs(cy - vf::kPageHeight / 2.0) > kShiftTolerance;
    const bool turned = std::fabs(p.angle) > kSkewToleranceDegrees * kPi / 180;
    return shifted || turned ? FormResult::OutOfTolerance : FormResult::Found;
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
    std::vector<Component> big, small;
    for (Component c : components(page, static_cast<int>(std::floor(l)), static_cast<int>(std::floor(t)),
                                  static_cast<int>(std::ceil(r)) + 1, static_cast<int>(std::ceil(b)) + 1)) {
        placement.toModel((c.left + c.right) / 2.0, (c.top + c.bottom) / 2.0, &c.cx, &c.cy);
        if (c.cx < ml || c.cx > mr || c.cy < mt || c.cy > mb || isRule(c, f)) continue;
        (isSmall(c) ? small : big).push_back(c);
    }
    std::vector<Box> out;
    if (big.empty()) return out;
    const double gap = f.charHeight * 0.4;
    std::vector<std::vector<Component>> ls = lines(big, gap);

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
            for (const Box& bx : mergeLine(line, f.pitch)) out.push_back(bx);
        return out;
    }

    // One line: the one nearest the field's middle row.
    const double middle = (f.rect.top + f.rect.bottom) / 2.0;
    size_t pick = 0;
    for (size_t i = 1; i < ls.size(); ++i)
        if (std::fabs(meanRow(ls[i]) - middle) < std::fabs(meanRow(ls[pick]) - middle)) pick = i;
    std::vector<Box> chars = mergeLine(ls[pick], f.pitch);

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
            std::vector<int> bottoms;
            for (const Box& bx : chars) bottoms.push_back(bx.bottom);
            std::nth_element(bottoms.begin(), bottoms.begin() + static_cast<long>(bottoms.size() / 2), bottoms.end());
            const int baseline = bottoms[bottoms.size() / 2];
            const Component* point = nullptr;
            for (const Component& c : small) {
                if (c.left < before.right || c.right > after.left) continue;
                if (std::abs(c.bottom - baseline) > 5) continue;
                if (!point || std::abs(c.bottom - baseline) < std::abs(point->bottom - baseline)) point = &c;
            }
            if (point) chars.insert(chars.end() - 2, boxOf(*point));
        }
    }
    return chars;
}

int32_t segment(const Bitmap& page, const Bitmap& form, VatBlockBuffer* out)
{
    Placement placement;
    const FormResult found = findForm(form, &placement);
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
