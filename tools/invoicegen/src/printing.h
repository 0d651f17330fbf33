// The drawing and scanning parts shared by the page renderers: layers of
// upright 300-dpi ink coverage, print styles and the printer that sets
// characters in cells, the form's labels and rules, and the scan that turns
// the layers into a page image with its effects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fonts.h"
#include "invoicegen/invoicegen.h"
#include "rng.h"

namespace invoicegen::detail {

// Ink coverage 0..255 of one layer, w x h pixels.
struct Layer {
    std::vector<uint8_t>& v;
    int w = kPageWidth300, h = kPageHeight300;
    uint8_t& at(int x, int y) { return v[static_cast<size_t>(y) * w + static_cast<size_t>(x)]; }
    uint8_t get(int x, int y) const {
        if (x < 0 || y < 0 || x >= w || y >= h) return 0;
        return v[static_cast<size_t>(y) * w + static_cast<size_t>(x)];
    }
    void fill(int l, int t, int r, int b, uint8_t c = 255) {
        l = std::max(l, 0), t = std::max(t, 0), r = std::min(r, w), b = std::min(b, h);
        for (int y = t; y < b; ++y)
            for (int x = l; x < r; ++x) at(x, y) = std::max(at(x, y), c);
    }
    // Blits a glyph with its pen at (x, baseline); returns its ink box.
    Rect blit(const Glyph& g, int x, int baseline) {
        const int ox = x + g.left, oy = baseline - g.top;
        for (int y = 0; y < g.height; ++y) {
            const int py = oy + y;
            if (py < 0 || py >= h) continue;
            for (int gx = 0; gx < g.width; ++gx) {
                const int px = ox + gx;
                if (px < 0 || px >= w) continue;
                const uint8_t c = g.cover[static_cast<size_t>(y * g.width + gx)];
                if (c > at(px, py)) at(px, py) = c;
            }
        }
        return {ox + g.inkLeft, oy + g.inkTop, ox + g.inkRight, oy + g.inkBottom};
    }
};

struct PrintStyle {
    Face face = Face::DejaVuMono;
    int embolden = 0;
    int dots = 0;
    int pins = 0;          // 9 or 24: an impact printer's pin head
    double wear = 0;       // pins: -1 worn .. 1 fresh
    bool natural = false;  // cipher symbols at the face's own proportions
};

// The print style of the options: face, weight and dot or pin structure.
PrintStyle printStyle(const PageOptions& o);
// Pixel size at which a face's digit "0" is `digitHeight` pixels tall.
int sizeForDigitHeight(Face face, int digitHeight);
int cipherTrimmedHeight(char32_t cp, int digitHeight);

// The trimmed height of a glyph as it stands after a scan, which may thin or
// thicken the strokes: taken strictly (more than 4 well-covered
// pixels a row) and leniently (more than 3 pixels of half coverage).
struct Trimmed {
    int strict, lenient;
};
Trimmed trimmed(const Glyph& g);

struct Printer {
    Layer& layer;
    PrintStyle style;

    const Glyph& glyph(char32_t cp, int digitHeight, Face face) const {
        const Glyph& g = fonts().glyph(face, cp, sizeForDigitHeight(style.face, digitHeight), style.embolden, style.dots);
        if (g.inkRight > g.inkLeft || face == Face::DejaVuMono) return g;
        // A character the face lacks (OCR-B has no yuan sign) comes from the
        // printer's fallback face.
        return fonts().glyph(Face::DejaVuMono, cp, sizeForDigitHeight(Face::DejaVuMono, digitHeight), style.embolden, style.dots);
    }
    // The glyph whose trimmed height is `target` rows in this print style,
    // strictly and leniently taken: sized for it, and heavier where the
    // strokes are too thin for the trim to keep them for sure (a 3-pixel stem
    // of a "+" may be trimmed away).
    const Glyph& glyphOfTrimmedHeight(char32_t cp, int target, int maxWidth, Face face) const {
        const Glyph& ref = fonts().glyph(face, cp, 100);
        const int natural = std::max(1, ref.inkBottom - ref.inkTop);
        int bestSize = 0, bestExtra = 0, bestMiss = 1 << 30;
        for (int extra : {0, 24, 48, 72, 96, 128, 160}) {
            int size = std::max(8, static_cast<int>(std::lround(100.0 * (target + 1) / natural)));
            for (int step = 0; step < 6; ++step) {
                const Glyph& g = fonts().glyph(face, cp, size, style.embolden + extra, style.dots);
                const Trimmed t = trimmed(g);
                const int miss = 4 * (std::abs(t.strict - target) + std::abs(t.lenient - target)) +
                                 2 * std::max(0, g.inkBottom - g.inkTop - t.lenient - 3);
                if (miss < bestMiss) bestSize = size, bestExtra = extra, bestMiss = miss;
                if (miss == 0 || 2 * t.strict < target) break;  // hit, or the stems fell to the trim: heavier
                int next = static_cast<int>(std::lround(size * (target + 0.5) / t.strict));
                if (next == size) next += t.strict < target ? 1 : -1;
                size = std::max(8, next);
            }
            if (bestMiss == 0) break;
        }
        // A wide symbol made tall ("<", ">") is narrowed to its cell, as a
        // printer's own symbol is.
        const Glyph& g = fonts().glyph(face, cp, bestSize, style.embolden + bestExtra, style.dots);
        const int inkW = g.inkRight - g.inkLeft;
        if (inkW <= maxWidth) return g;
        return fonts().glyph(face, cp, bestSize, style.embolden + bestExtra, style.dots, 100 * maxWidth / inkW);
    }
    // A cipher character centred in its cell on the baseline: the symbols
    // at their printer heights, digits and "/" at the digits' size, heavier
    // when their thin strokes would leave them trimmed below 26 rows.
    Rect cipherCell(char32_t cp, double cellLeft, double cellWidth, int baseline, int digitHeight, Face face) {
        if (style.natural) return cell(cp, cellLeft, cellWidth, baseline, digitHeight, face);
        const int target = cipherTrimmedHeight(cp, digitHeight);
        if (target != 0)
            return place(glyphOfTrimmedHeight(cp, target, static_cast<int>(cellWidth) - 7, face), cellLeft, cellWidth,
                         baseline);
        if (cp == U'-') return cell(cp, cellLeft, cellWidth, baseline, digitHeight, face);
        const int least = (26 * digitHeight + 16) / 33;
        const Glyph* g = nullptr;
        for (int extra : {0, 24, 48, 72, 96}) {
            g = &fonts().glyph(face, cp, sizeForDigitHeight(style.face, digitHeight), style.embolden + extra, style.dots);
            const Trimmed t = trimmed(*g);
            if (std::min(t.strict, t.lenient) >= least) break;
        }
        return place(*g, cellLeft, cellWidth, baseline);
    }
    Rect cell(char32_t cp, double cellLeft, double cellWidth, int baseline, int digitHeight, Face face) {
        if (style.pins)
            return place(fonts().pinGlyph(face, cp, style.pins, digitHeight, static_cast<int>(cellWidth), style.wear),
                         cellLeft, cellWidth, baseline);
        // A glyph wider than its cell is narrowed to it: a printer keeps to
        // its pitch, and a little paper between its characters.
        const Glyph& g = glyph(cp, digitHeight, face);
        const int room = static_cast<int>(cellWidth) - 4, inkW = g.inkRight - g.inkLeft;
        if (inkW <= room) return place(g, cellLeft, cellWidth, baseline);
        const int size = sizeForDigitHeight(style.face, digitHeight);
        return place(fonts().glyph(face, cp, size, style.embolden, style.dots, std::max(60, 100 * room / inkW)), cellLeft,
                     cellWidth, baseline);
    }
    Rect place(const Glyph& g, double cellLeft, double cellWidth, int baseline) {
        const double inkW = g.inkRight - g.inkLeft;
        const int pen = static_cast<int>(std::lround(cellLeft + (cellWidth - inkW) / 2 - g.left - g.inkLeft));
        return layer.blit(g, pen, baseline);
    }
};

// Chinese text of the form (labels, title) at a pixel size and pitch.
Rect label(Layer& l, const std::string& utf8, int x, int top, int size, int pitch = 0, int embolden = 0);
// A rule from (x0, y0) to (x1, y1), horizontal or vertical; returns its ink rectangle.
Rect rule(Layer& l, int x0, int y0, int x1, int y1, int thickness);

// Scans the form and print layers (upright, 300 dpi, width x height) onto a
// page: transform, paper and inks, fading, blur, speckles (`dust` adds a
// few about those upright boxes), noise, pixel depth and JPEG artefacts.
// `fx` and `nz` are the effect and noise streams.
Image scanLayers(const Layer& form, const Layer& print, const PageOptions& o, const Transform& tr, Rng& fx, Rng& nz,
                 const std::vector<Rect>& dust);

}  // namespace invoicegen::detail
