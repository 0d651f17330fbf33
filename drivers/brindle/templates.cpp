// Glyph templates ("type.dat", "font1.lib") and the re-reading of unsure
// boxes by matching them against the templates.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "brindle.h"
#include "segapi.h"

#include "platform/paths.h"

namespace brindle {

namespace {

// Cuts a glyph to its inked rows and columns (a glyph without ink gets width 0).
void trimToInk(Glyph& g)
{
    // The bounds start inverted, so a glyph without ink leaves l >= r and is caught below.
    int l = g.width, t = g.height, r = 0, b = 0;
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
            if (g.ink(x, y)) {
                l = std::min(l, x);
                r = std::max(r, x + 1);
                t = std::min(t, y);
                b = std::max(b, y + 1);
            }
    Glyph cut;
    cut.code = g.code;
    if (l >= r) {
        g = cut;
        return;
    }
    cut.width = r - l;
    cut.height = b - t;
    // Rows are padded to whole bytes, leftmost pixel in the top bit: a width of 10 takes 2 bytes,
    // and x = 9 is bit 0x40 of the second.
    const int bpr = (cut.width + 7) / 8;
    cut.bits.assign(static_cast<size_t>(cut.height * bpr), 0);
    for (int y = 0; y < cut.height; ++y)
        for (int x = 0; x < cut.width; ++x)
            if (g.ink(l + x, t + y))
                cut.bits[static_cast<size_t>(y * bpr + (x >> 3))] |= static_cast<uint8_t>(0x80 >> (x & 7));
    g = std::move(cut);
}

} // namespace

// Appends to out without clearing it, so several files can be gathered in one list. The result
// tells whether this file added a glyph, not whether it was read to its end.
bool readGlyphFile(const std::string& path, std::vector<Glyph>& out)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    bool any = false;
    for (;;) {
        PntGlyphHeader h;
        // The header is read straight into the struct, so the struct's memory layout is the file
        // format. A short read is the normal end of the loop.
        if (std::fread(&h, sizeof h, 1, f) != 1)
            break;
        Glyph g;
        g.code = h.code;
        g.width = h.width;
        g.height = h.height;
        g.bits.resize(static_cast<size_t>(g.height) * static_cast<size_t>((g.width + 7) / 8));
        // A bitmap cut short ends the reading and drops that glyph; those before it stay in out.
        if (!g.bits.empty() && std::fread(g.bits.data(), 1, g.bits.size(), f) != g.bits.size())
            break;
        if (g.width == 0 || g.height == 0)
            continue;
        // Blank glyphs are dropped after trimming because distance divides by the template's width
        // and height.
        trimToInk(g);
        if (g.width == 0)
            continue;
        out.push_back(std::move(g));
        any = true;
    }
    std::fclose(f);
    return any;
}

namespace {

bool pageInk(uint8_t* const* rows, int x, int y) { return (rows[y][x >> 3] >> (7 - (x & 7))) & 1; }

// The box's ink, trimmed to its inked rows and columns.
bool inkBounds(uint8_t* const* rows, const CharBox& b, int& l, int& t, int& r, int& btm)
{
    l = b.right, t = b.bottom, r = b.left, btm = b.top;
    for (int y = b.top; y < b.bottom; ++y)
        for (int x = b.left; x < b.right; ++x)
            if (pageInk(rows, x, y)) {
                l = std::min(l, x);
                r = std::max(r, x + 1);
                t = std::min(t, y);
                btm = std::max(btm, y + 1);
            }
    return l < r && t < btm;
}

// Mismatching pixels per thousand of the template's grid, the box's ink
// scaled onto that grid.
int distance(const Glyph& g, uint8_t* const* rows, int l, int t, int w, int h)
{
    int diff = 0;
    for (int y = 0; y < g.height; ++y) {
        // Samples the box at the template's resolution: with w = 20 and a template 10 wide, x = 3
        // reads column l + 6. Multiplying before dividing keeps the fraction, and the largest x
        // still lands below l + w.
        const int py = t + y * h / g.height;
        for (int x = 0; x < g.width; ++x) {
            const int px = l + x * w / g.width;
            if (pageInk(rows, px, py) != g.ink(x, y))
                ++diff;
        }
    }
    // 30 mismatches on a 20 by 30 template give 30 * 1000 / 600 = 50.
    return diff * 1000 / (g.width * g.height);
}

} // namespace

// Finds the nearest template among the allowed characters, and in second the nearest one of a
// different character. Their gap tells rereadBox how clear the choice is. The box's right and
// bottom edges are not compared with the page here, so the caller must do that; code 0 in the
// result means no match.
TemplateMatch matchTemplates(const std::vector<Glyph>& templates, uint8_t* const* rows, const CharBox& box,
                             const char* allowed)
{
    TemplateMatch m;
    int l, t, r, b;
    if (!rows || box.left < 0 || box.top < 0 || box.right <= box.left || box.bottom <= box.top ||
        !inkBounds(rows, box, l, t, r, b))
        return m;
    for (const Glyph& g : templates) {
        // Code 0 needs its own test, because strchr also finds the string's terminating zero. The
        // upper bound lets the code fit the uint8_t result.
        if (g.code == 0 || g.code > 0x7F || !std::strchr(allowed, g.code))
            continue;
        const int d = distance(g, rows, l, t, r - l, b - t);
        if (d < m.distance) {
            // A better template of the same character must not push its own old distance into
            // second. With A at 120, B at 80 and B at 60, the result is B at 60 with second still
            // 120.
            if (m.code != g.code)
                m.second = m.distance;
            m.distance = d;
            m.code = static_cast<uint8_t>(g.code);
        } else if (g.code != m.code && d < m.second) {
            m.second = d;
        }
    }
    return m;
}

bool rereadBox(const std::vector<Glyph>& templates, uint8_t* const* rows, CharBox& box, const char* allowed)
{
    // A bottom of 0 marks an unused slot; a box already at the agreement confidence has nothing to
    // gain.
    if (box.bottom == 0 || box.conf >= kTemplateAgreeConf)
        return false;
    const TemplateMatch m = matchTemplates(templates, rows, box, allowed);
    if (m.code == 0)
        return false;
    // Two characters at the same distance give a margin of 0.
    const int margin = m.second - m.distance;
    if (m.code == box.cand[0] && m.distance <= kTemplateAgreeDistance && margin >= kTemplateAgreeMargin) {
        // The templates confirm the reading.
        box.conf = kTemplateAgreeConf;
        return true;
    }
    // Without agreement the limits differ: the reading must be unsure, the template near enough
    // and the runner-up far enough away. Failing one of these leaves the box untouched.
    if (box.conf >= kTemplateConfBelow || m.distance > kTemplateDistance || margin < kTemplateMargin)
        return false;
    if (box.cand[0] != m.code) {
        // The engine's reading moves down to the second candidate.
        uint8_t* c = box.cand;
        uint8_t merged[4] = {m.code, 0, 0, 0};
        int n = 1;
        // Old candidates keep their order, less blanks, '?' and the new code: 1, 7, ?, 4 with
        // template 7 becomes 7, 1, 4, 0. With four other candidates the last one falls off. The
        // list is built apart because c is still being read.
        for (int k = 0; k < 4 && n < 4; ++k)
            if (c[k] != 0 && c[k] != '?' && c[k] != m.code)
                merged[n++] = c[k];
        std::memcpy(c, merged, sizeof merged);
    }
    box.conf = kTemplateConfBelow;
    return true;
}

void rereadByTemplates(Brindle& b)
{
    if (b.templates.empty() || b.d.page.workingRows.empty())
        return;
    uint8_t* const* rows = b.d.page.workingRows.data();
    // Starts at 1, so area 0 keeps the engine's reading.
    for (int area = 1; area < kVatAreas; ++area) {
        const char* allowed = vatClassCharacters(vatAreaClass(area));
        CharBox* boxes = b.blocks.box[area];
        for (int i = 0; i < kVatBoxesPerArea && boxes[i].bottom != 0; ++i) {
            CharBox& box = boxes[i];
            // matchTemplates relies on this test, since it would otherwise read past the end of a
            // row or of the row table.
            if (box.right > b.d.page.width || box.bottom > b.d.page.height)
                continue;
            rereadBox(b.templates, rows, box, allowed);
        }
    }
}

} // namespace brindle
