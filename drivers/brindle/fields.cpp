// Fields that the driver reads itself: the VAT areas' classes, the offset of
// the found areas against the form model, cutting a rectangle into
// characters, areas 8 and 9, the page-quality region and FpOcrMx's fields.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "brindle.h"

namespace brindle {

using vatform::Rect;

// ------------------------------------------------------------ classes

int vatAreaClass(int area) { return area == 9 ? 4 : area; }

// Areas 0 to 8 use their own number as class, and area 9 is read as class 4. An unlisted class
// gets an empty string, not null.
const char* vatClassCharacters(int cls)
{
    switch (cls) {
    case 0: return "1234567890+-*/<>";
    case 1:
    case 3: return "1234567890";
    case 2: return "1234567890YMD";
    case 4:
    case 7:
    case 9:
    case 10:
    case 11: return "1234567890X";
    case 5:
    case 6:
    case 8: return "1234567890.$-";
    default: return "";
    }
}

namespace {
// The engine's class that reads the same characters.
int engineClass(int cls)
{
    // Classes with equal character sets share one engine class: the check code, area 9, becomes
    // class 4 and reaches the engine as 10.
    switch (cls) {
    case 3: return 1;
    case 4:
    case 7:
    case 9:
    case 11: return 10;
    default: return cls;
    }
}
} // namespace

corvane::AreaClasses vatClasses()
{
    corvane::AreaClasses c;
    c.classOf = &vatAreaClass;
    c.charactersOf = &vatClassCharacters;
    c.engineClassOf = &engineClass;
    // Both limits are inclusive, hence the minus one; readRect cuts its list so that its indexes
    // stay within maxIndex.
    c.maxArea = kAreaCount - 1;
    c.maxIndex = kVatBoxesPerArea - 1;
    c.writeTypeGlyph = false;
    return c;
}

// ------------------------------------------------------------ offsets

Offset fieldOffset(const CharBox* boxes, int perArea, int area)
{
    Offset o;
    const int n = boxCount(boxes, perArea);
    if (n == 0 || area < 0 || area >= kAreaCount)
        return o;
    // Takes the extremes over all boxes, because the first box need not be the highest one or,
    // with uneven cuts, reach furthest.
    int l = boxes[0].left, t = boxes[0].top, r = boxes[0].right;
    for (int i = 1; i < n; ++i) {
        l = std::min(l, boxes[i].left);
        t = std::min(t, boxes[i].top);
        r = std::max(r, boxes[i].right);
    }
    const vatform::Field& f = vatform::kFields[area];
    // Amounts grow to the left, so their left edge depends on the number of digits and only the
    // right edge shows a shift.
    const bool rightAligned = area == vatform::kAmount || area == vatform::kTax;
    o.dx = rightAligned ? r - f.rect.right : l - f.rect.left;
    // The model text is centred in its field: with top 100, height 60 and characters 30 high its
    // top is expected at 115, so boxes starting at 120 give dy 5.
    o.dy = t - (f.rect.top + (f.rect.height() - f.charHeight) / 2);
    o.found = true;
    return o;
}

// Areas that were not found don't pull the mean towards zero. With none found the result is a zero
// shift, which leaves the model rectangle where it is. Division drops the fraction: 5 and 8 give
// 6.
Offset meanOffset(std::initializer_list<Offset> offsets)
{
    Offset m;
    int n = 0;
    for (const Offset& o : offsets) {
        if (!o.found)
            continue;
        m.dx += o.dx;
        m.dy += o.dy;
        ++n;
    }
    if (n > 0) {
        m.dx /= n;
        m.dy /= n;
        m.found = true;
    }
    return m;
}

namespace {

Rect moved(Rect r, const Offset& o) { return {r.left + o.dx, r.top + o.dy, r.right + o.dx, r.bottom + o.dy}; }

// A rectangle wholly off the page collapses to zero width or height, which the callers test before
// touching pixels.
Rect clampedTo(Rect r, int width, int height)
{
    r.left = std::clamp(r.left, 0, width);
    r.right = std::clamp(r.right, 0, width);
    r.top = std::clamp(r.top, 0, height);
    r.bottom = std::clamp(r.bottom, 0, height);
    return r;
}

// The leftmost pixel is the top bit: x = 10 is byte 1, shifted by 5. There is no bounds check, so
// coordinates must come from a clamped rectangle.
bool ink(uint8_t* const* rows, int x, int y) { return (rows[y][x >> 3] >> (7 - (x & 7))) & 1; }

} // namespace

// ------------------------------------------------------------ cutting

namespace {

// Right and bottom are exclusive, so a single pixel is one wide and one high.
struct Piece {
    int left, top, right, bottom;
    int pixels;
};

// 8-connected pieces of ink inside a rectangle.
std::vector<Piece> inkPieces(uint8_t* const* rows, Rect r)
{
    std::vector<Piece> pieces;
    const int w = r.width(), h = r.height();
    std::vector<uint8_t> seen(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    auto at = [&](int x, int y) { return static_cast<size_t>(y - r.top) * static_cast<size_t>(w) + static_cast<size_t>(x - r.left); };
    // An explicit stack holds the pixels still to visit, so a large blot can't exhaust the call
    // stack.
    std::vector<std::pair<int, int>> stack;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            if (seen[at(x, y)] || !ink(rows, x, y))
                continue;
            Piece p{x, y, x + 1, y + 1, 0};
            // Pixels are marked when pushed, not when popped; otherwise neighbours would push the
            // same pixel again and the count would be too high.
            seen[at(x, y)] = 1;
            stack.assign(1, {x, y});
            while (!stack.empty()) {
                const auto [px, py] = stack.back();
                stack.pop_back();
                ++p.pixels;
                p.left = std::min(p.left, px);
                p.right = std::max(p.right, px + 1);
                p.top = std::min(p.top, py);
                p.bottom = std::max(p.bottom, py + 1);
                // The search stays inside the rectangle, so a piece crossing its edge is cut
                // there. The margin of cutCharacters exists to keep shifted print whole.
                for (int ny = std::max(py - 1, r.top); ny <= std::min(py + 1, r.bottom - 1); ++ny)
                    for (int nx = std::max(px - 1, r.left); nx <= std::min(px + 1, r.right - 1); ++nx)
                        if (!seen[at(nx, ny)] && ink(rows, nx, ny)) {
                            seen[at(nx, ny)] = 1;
                            stack.emplace_back(nx, ny);
                        }
            }
            pieces.push_back(p);
        }
    return pieces;
}

} // namespace

// Works in stages that depend on each other: collect pieces, drop rules and specks, sort, join
// into characters, then keep those on the text line. The filter must come before the joining, or a
// rule would merge with the print beside it and upset the tallest height.
std::vector<CutCharacter> cutCharacters(uint8_t* const* rows, int pageWidth, int pageHeight, Rect r, int pitch,
                                        int margin)
{
    std::vector<CutCharacter> out;
    const Rect around = clampedTo({r.left - margin, r.top - margin, r.right + margin, r.bottom + margin}, pageWidth,
                                  pageHeight);
    if (!rows || r.left >= r.right || r.top >= r.bottom || around.left >= around.right || around.top >= around.bottom)
        return out;
    // With a pitch near zero every thin piece would count as half a pitch high and be dropped as a
    // rule.
    pitch = std::max(pitch, 4);
    std::vector<Piece> pieces = inkPieces(rows, around);
    // Rules and what the line eraser left of them (thin over the whole height,
    // hairlines of half a pitch and more, long and flat pieces, crossings of
    // one-pixel lines) and specks are no print; print belongs to the
    // rectangle by its middle.
    std::erase_if(pieces, [&](const Piece& p) {
        const int w = p.right - p.left, h = p.bottom - p.top;
        // With pitch 24, a piece up to 6 wide counts as a rule when it covers 90% of the gathered
        // height, and one up to 3 wide from a height of 12.
        const bool vertical = (10 * h >= 9 * around.height() && 4 * w <= pitch) ||
                              (w <= std::max(2, pitch / 8) && 2 * h >= pitch);
        const bool horizontal = w >= 2 * pitch && 4 * h <= pitch;
        // Compares ink with the size of the box: a one-pixel cross 30 wide and 20 high has 49
        // pixels, 98 against 150, and goes. A character of 16 x 28 with 200 pixels gives 400
        // against 132 and stays.
        const bool hairlines = std::max(w, h) >= pitch && 2 * p.pixels <= 3 * (w + h);
        // The middle is tested against the rectangle without its margin, so print of a
        // neighbouring field that reaches into the margin is left out.
        const int cx = (p.left + p.right) / 2, cy = (p.top + p.bottom) / 2;
        return vertical || horizontal || hairlines || p.pixels < 3 || cx < r.left || cx >= r.right || cy < r.top ||
               cy >= r.bottom;
    });
    // Sorted by left edge, a piece needs comparing with the last character only, and c.left never
    // has to move.
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.left < b.left; });
    // Pieces that overlap or stand close together within one pitch make one
    // character, and so do short pieces (under 3/4 of the tallest: the parts
    // of a broken per-cent sign, a pin printer's dots) within 9/10 of a pitch.
    int tallest = 0;
    for (const Piece& p : pieces)
        tallest = std::max(tallest, p.bottom - p.top);
    auto isShort = [&](const Piece& p) { return 4 * (p.bottom - p.top) < 3 * tallest; };
    struct Joined {
        Piece p;
        int count;
    };
    std::vector<Joined> joined;
    for (const Piece& p : pieces) {
        if (!joined.empty()) {
            Piece& c = joined.back().p;
            // This is the width the character would have after joining, and it keeps two touching
            // digits from becoming one.
            const int width = std::max(c.right, p.right) - c.left;
            const bool overlaps = p.left < c.right;
            const bool close = p.left - c.right <= pitch / 8;
            const bool shortOnes = (isShort(p) || isShort(c)) && 10 * width <= 9 * pitch;
            // With pitch 24, overlapping pieces may reach 30 wide together, pieces at most 3 apart
            // 24, and short ones 21.
            if ((overlaps && 4 * width <= 5 * pitch) || (close && width <= pitch) || shortOnes) {
                c.right = std::max(c.right, p.right);
                c.top = std::min(c.top, p.top);
                c.bottom = std::max(c.bottom, p.bottom);
                c.pixels += p.pixels;
                ++joined.back().count;
                continue;
            }
        }
        joined.push_back({p, 1});
    }
    // The tallest character gives the line: characters whose middle stands
    // above or below it are specks, and a rectangle whose tallest character
    // is under half a pitch high holds none.
    const Piece* line = nullptr;
    // joined no longer grows from here on, so the pointer into it stays valid.
    for (const Joined& j : joined)
        if (!line || j.p.bottom - j.p.top > line->bottom - line->top)
            line = &j.p;
    if (!line || 2 * (line->bottom - line->top) < pitch)
        return out;
    for (const Joined& j : joined) {
        const int cy = (j.p.top + j.p.bottom) / 2;
        if (j.p.right - j.p.left < 2 || j.p.pixels < 6 || cy < line->top || cy >= line->bottom)
            continue;
        // Only the position is set; the candidates stay empty until readRect passes the box to
        // readPageBox.
        CutCharacter c{};
        c.box.left = j.p.left;
        c.box.top = j.p.top;
        c.box.right = j.p.right;
        c.box.bottom = j.p.bottom;
        c.pieces = j.count;
        out.push_back(c);
    }
    return out;
}

void dropPercentSign(std::vector<CutCharacter>& chars)
{
    // Relies on the joining above having made one character of the sign: "13%" comes as three and
    // leaves two. A lone character is taken for a digit and kept.
    if (chars.size() >= 2)
        chars.pop_back();
}

namespace {

// Cuts the print of a rectangle (gathered up to margin around it) and reads
// its characters as characters of the area; a rate's per-cent sign is left
// out.
std::vector<CharBox> readRect(Brindle& b, int area, Rect r, int pitch, int margin, bool rate = false)
{
    corvane::PageState& st = b.d.page;
    std::vector<CutCharacter> cut = cutCharacters(st.workingRows.data(), st.width, st.height, r, pitch, margin);
    // The sign goes by position before anything is recognised, so it can't be misread as a further
    // digit.
    if (rate)
        dropPercentSign(cut);
    // The position in the list becomes the box index, which must not pass the class table's
    // maxIndex.
    if (cut.size() > static_cast<size_t>(kVatBoxesPerArea))
        cut.resize(kVatBoxesPerArea);
    std::vector<CharBox> boxes;
    const corvane::AreaClasses classes = vatClasses();
    for (CutCharacter& c : cut) {
        corvane::readPageBox(b.d, area, static_cast<int32_t>(boxes.size()), 0, &c.box, st.workingRows.data(), classes);
        boxes.push_back(c.box);
    }
    return boxes;
}

// Looks at the first candidate only; a digit further down the list doesn't count.
bool isDigit(const CharBox& box) { return box.cand[0] >= '0' && box.cand[0] <= '9'; }

} // namespace

void readExtraAreas(Brindle& b)
{
    // The areas lie one after another, kVatBoxesPerArea boxes each, so an area's first box is
    // found by multiplication.
    const CharBox* found = &b.blocks.box[0][0];
    auto offsetOf = [&](int area) { return fieldOffset(found + area * kVatBoxesPerArea, kVatBoxesPerArea, area); };
    // Kept in the driver state because ocrMx places the goods cells by it later; this function has
    // to run on the page first.
    b.totalOffset = meanOffset({offsetOf(vatform::kAmount), offsetOf(vatform::kTax)});
    // The date's boxes start at its year's last two digits, two pitches into
    // its field; the number's left edge places the header across best.
    Offset date = offsetOf(vatform::kDate);
    // With a pitch of 20, a measured 43 is a real shift of 3. Without a date this changes nothing,
    // as meanOffset skips offsets that were not found.
    date.dx -= 2 * vatform::kFields[vatform::kDate].pitch;
    const Offset number = offsetOf(vatform::kNumber);
    b.headerOffset = meanOffset({date, number});
    // Only the shift across is replaced; the one down stays the mean of date and number.
    if (number.found)
        b.headerOffset.dx = number.dx;

    // Tax rate: the digits before "%", three at most.
    const vatform::Field& rateField = vatform::kFields[vatform::kRate];
    std::vector<CharBox> rate = readRect(b, vatform::kRate, moved(rateField.rect, b.totalOffset), rateField.pitch,
                                         vatform::kMaxPrintShift, true);
    size_t digits = 0;
    // Stops at the first box that is no digit, so whatever follows it is lost even if it is a
    // digit.
    while (digits < rate.size() && digits < 3 && isDigit(rate[digits]))
        ++digits;
    rate.resize(digits);
    b.extra[0] = std::move(rate);

    // Check code: 20 digits in groups; the gaps between groups are no boxes.
    const vatform::Field& checkField = vatform::kFields[vatform::kCheckCode];
    std::vector<CharBox> check = readRect(b, vatform::kCheckCode, moved(checkField.rect, b.headerOffset),
                                          checkField.pitch, vatform::kMaxPrintShift);
    // Unlike the rate, a box that is no digit is taken out and the digits after it move up. The
    // limit of 20 therefore counts digits, not boxes.
    std::erase_if(check, [](const CharBox& c) { return !isDigit(c); });
    if (check.size() > 20)
        check.resize(20);
    b.extra[1] = std::move(check);
}

const CharBox* vatAreaBoxes(Brindle& b, int area, int* perArea)
{
    if (area >= 0 && area < kVatAreas) {
        *perArea = kVatBoxesPerArea;
        return b.blocks.box[area];
    }
    // A zeroed box carries the end mark, bottom 0, so callers get a valid pointer even for an
    // unknown or empty area.
    static const CharBox kEnd{};
    if (area < kVatAreas || area >= kAreaCount) {
        *perArea = 0;
        return &kEnd;
    }
    // Here perArea is the exact number of boxes and no end mark follows them. The pointer holds
    // only until readExtraAreas replaces the list.
    std::vector<CharBox>& v = b.extra[static_cast<size_t>(area - kVatAreas)];
    *perArea = static_cast<int>(v.size());
    return v.empty() ? &kEnd : v.data();
}

// ------------------------------------------------------------ region

Rect regionRect(const VatBlockBuffer& blocks)
{
    const Offset o = fieldOffset(blocks.box[0], kVatBoxesPerArea, vatform::kCipher);
    if (!o.found)
        return kRegion;
    // Limits how far a wrongly placed cipher can carry the region. The result may still cross the
    // page edge; measureRegion clips it.
    const int dx = std::clamp(o.dx, -2 * vatform::kMaxShift, 2 * vatform::kMaxShift);
    const int dy = std::clamp(o.dy, -2 * vatform::kMaxShift, 2 * vatform::kMaxShift);
    return {kRegion.left + dx, kRegion.top + dy, kRegion.right + dx, kRegion.bottom + dy};
}

RegionMeasure measureRegion(const Image& page, Rect r)
{
    RegionMeasure m;
    r = clampedTo(r, page.width, page.height);
    // A page that isn't 1-bit, or a region off the page, measures as zero ink and no lines.
    if (page.bpp != 1 || r.left >= r.right || r.top >= r.bottom)
        return m;
    std::vector<int> column(static_cast<size_t>(r.width()), 0);
    long total = 0;
    bool inRule = false;
    for (int y = r.top; y < r.bottom; ++y) {
        const uint8_t* row = page.row(y);
        int n = 0;
        for (int x = r.left; x < r.right; ++x)
            if ((row[x >> 3] >> (7 - (x & 7))) & 1) {
                ++n;
                ++column[static_cast<size_t>(x - r.left)];
            }
        total += n;
        // The default region is 870 wide, so a row counts as ruled from 523 ink pixels. Adjacent
        // ruled rows are one thick line, counted where it begins.
        const bool rule = n * 10 > r.width() * 6;
        if (rule && !inRule)
            ++m.lines;
        inRule = rule;
    }
    // Without this reset a rule on the last row would hide one in the first column.
    inRule = false;
    for (int n : column) {
        const bool rule = n * 10 > r.height() * 6;
        if (rule && !inRule)
            ++m.lines;
        inRule = rule;
    }
    // In the default region, 870 x 215 = 187050 pixels, 46763 ink pixels give 250, the value of
    // kRegionInkEnough.
    m.inkPerMille = static_cast<int>(total * 1000 / (static_cast<long>(r.width()) * r.height()));
    return m;
}

std::string regionReport(const RegionMeasure& m, Rect r)
{
    char text[160];
    // The rectangle is printed as passed in, not as clipped for measuring.
    std::snprintf(text, sizeof text, "ink=%d\nlines=%d\nregion=%d,%d,%d,%d\n", m.inkPerMille, m.lines, r.left,
                  r.top, r.right, r.bottom);
    return text;
}

// ------------------------------------------------------------ FpOcrMx fields

std::vector<std::vector<uint8_t>> parseDescription(const uint8_t* description)
{
    std::vector<std::vector<uint8_t>> out;
    if (!description)
        return out;
    const uint8_t* p = description;
    for (int f = 0; f < kOcrMxFields; ++f) {
        // The block has no overall size, so it must either hold all fields or end in a zero
        // length. The bytes 2, 1, 1, 0 make one entry of two digit positions.
        const uint8_t length = *p++;
        if (length == 0)
            break;
        out.emplace_back(p, p + length);
        p += length;
    }
    return out;
}

const std::vector<std::vector<uint8_t>>& builtInDescription()
{
    static const std::vector<std::vector<uint8_t>> d = [] {
        // Bits 1, 2 and 4 select digits, point and minus from kOcrMxAlphabet; "$" is not among
        // them.
        constexpr uint8_t kDigits = 1, kAmount = 1 | 2 | 4;
        std::vector<std::vector<uint8_t>> v;
        v.emplace_back(10, kDigits);  // invoice code
        v.emplace_back(8, kDigits);   // invoice number
        // The order amount, rate, tax must match the index 2 + row * 3 + col used by ocrMx.
        for (int row = 0; row < kOcrMxRowsPerSet; ++row) {
            v.emplace_back(20, kAmount);  // amount
            v.emplace_back(3, kDigits);   // rate
            v.emplace_back(20, kAmount);  // tax
        }
        return v;
    }();
    return d;
}

namespace {
bool allowedAt(uint8_t c, uint8_t mask)
{
    // The test for 0 is needed because strchr finds the terminating zero of every alphabet and
    // would allow an empty candidate. A zero mask allows nothing.
    for (int bit = 0; bit < 8; ++bit)
        if ((mask & (1u << bit)) && c != 0 && std::strchr(kOcrMxAlphabet[bit], c))
            return true;
    return false;
}
uint8_t asDelivered(uint8_t c) { return c == 'l' ? '1' : c; }
} // namespace

std::string fieldText(const std::vector<CharBox>& boxes, int pick, const std::vector<uint8_t>& entry)
{
    std::string s;
    for (size_t i = 0; i < boxes.size() && i < entry.size(); ++i) {
        const CharBox& b = boxes[i];
        // A box without this candidate repeats its first one, so later sets keep their full
        // length.
        uint8_t c = asDelivered(b.cand[pick] != 0 ? b.cand[pick] : b.cand[0]);
        if (!allowedAt(c, entry[i])) {
            c = '?';
            // The fallback goes from the best candidate down: at a digit position "O" followed by
            // "0" gives "0". pick must stay below 4, as in the loop of ocrMx.
            for (int k = 0; k < 4; ++k)
                if (allowedAt(asDelivered(b.cand[k]), entry[i])) {
                    c = asDelivered(b.cand[k]);
                    break;
                }
        }
        s.push_back(static_cast<char>(c));
    }
    return s;
}

int ocrMx(Brindle& b, const VatPageResult* page, uint8_t* output, const uint8_t* description, int32_t count)
{
    // Checked before output is touched, so a refused call leaves the caller's buffer as it was.
    if (!page || !output || page->Recognised == 0 || !b.recognised || b.d.page.workingRows.empty())
        return -1;
    count = std::clamp(count, 0, static_cast<int32_t>(kOcrMxMaxSets));
    // Clears every requested set: this provides the zero behind each text and leaves sets beyond
    // the fourth empty.
    std::memset(output, 0, static_cast<size_t>(count) * kOcrMxSetBytes);
    if (count == 0)
        return 0;

    std::vector<std::vector<uint8_t>> entries = parseDescription(description);
    const auto& builtIn = builtInDescription();
    // Fills up the fields that the description left out, so every index used below exists.
    for (size_t f = entries.size(); f < builtIn.size(); ++f)
        entries.push_back(builtIn[f]);

    // Remembers whether this call loaded the libraries; those already loaded by someone else must
    // stay loaded afterwards.
    const bool loadedHere = !b.d.librariesLoaded && corvane::ensureLibraries(b.d);
    // The goods cells, read once; the further sets take further candidates.
    static constexpr int kColumns[3] = {vatform::kGoodsAmount, vatform::kGoodsRate, vatform::kGoodsTax};
    // Goods cells are read with the character classes of the form's own amount, rate and tax
    // areas.
    static constexpr int kColumnArea[3] = {vatform::kAmount, vatform::kRate, vatform::kTax};
    std::vector<CharBox> cells[kOcrMxRowsPerSet][3];
    // Every goods column is printed at the pitch of the rate of the first row.
    const int pitch = vatform::kFields[vatform::kRate].pitch;
    for (int row = 0; row < kOcrMxRowsPerSet; ++row)
        for (int col = 0; col < 3; ++col) {
            // The cells follow the shift measured on the total line, and only column 1, the rate,
            // loses its last character as a per-cent sign.
            cells[row][col] = readRect(b, kColumnArea[col], moved(vatform::goodsCell(row, kColumns[col]), b.totalOffset),
                                       pitch, vatform::kMaxPrintShift, col == 1);
        }
    if (loadedHere)
        corvane::unloadLibraries(b.d);

    static constexpr int kColumnOffset[3] = {kOcrMxColumn0, kOcrMxColumn1, kOcrMxColumn2};
    // The last column's room runs up to the first column of the next row.
    static constexpr int kColumnBytes[3] = {kOcrMxColumn1 - kOcrMxColumn0, kOcrMxColumn2 - kOcrMxColumn1,
                                            kOcrMxColumn0 + kOcrMxRowStep - kOcrMxColumn2};
    auto put = [](uint8_t* at, size_t room, const std::string& s) {
        // Text too long for its slot is cut, and the last byte stays zero from the clearing above.
        std::memcpy(at, s.data(), std::min(room - 1, s.size()));
    };
    // A box has four candidates, so set 0 takes the first, set 1 the second, and nothing is left
    // for a fifth.
    for (int set = 0; set < count && set < 4; ++set) {
        uint8_t* out = output + static_cast<size_t>(set) * kOcrMxSetBytes;
        auto header = [](const char* field, size_t n, const std::vector<uint8_t>& entry) {
            // strnlen stops at the field's size, as the record's text may fill it without a
            // terminator. The entry limits only the length here; its masks are not applied, and
            // every set gets the same header.
            std::string s(field, strnlen(field, n));
            return s.substr(0, entry.size());
        };
        put(out + kOcrMxHeader0, kOcrMxHeader1 - kOcrMxHeader0, header(page->DM, sizeof page->DM, entries[0]));
        put(out + kOcrMxHeader1, kOcrMxColumn0 - kOcrMxHeader1, header(page->HM, sizeof page->HM, entries[1]));
        for (int row = 0; row < kOcrMxRowsPerSet; ++row)
            for (int col = 0; col < 3; ++col)
                put(out + kColumnOffset[col] + row * kOcrMxRowStep, static_cast<size_t>(kColumnBytes[col]),
                    fieldText(cells[row][col], set, entries[static_cast<size_t>(2 + row * 3 + col)]));
    }
    return 0;
}

} // namespace brindle
