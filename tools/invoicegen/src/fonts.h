// FreeType glyphs for the page renderer, cached by face, size, weight and style.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace invoicegen {

enum class Face { Cjk, DejaVuMono, LiberationMono, FreeMono, FreeMonoBold, DejaVuSans, CjkMing, CjkDroid, OcrB, LiberationSansNarrow, NotoSansMono, CourierPrimeBold };

struct Glyph {
    int width = 0, height = 0;  // bitmap size
    int left = 0, top = 0;      // bitmap origin relative to the pen (top: rows above the baseline)
    int advance = 0;
    std::vector<uint8_t> cover;  // 0..255
    // Ink box inside the bitmap (coverage >= 128); empty when no ink.
    int inkLeft = 0, inkTop = 0, inkRight = 0, inkBottom = 0;
};

class FontSet {
public:
    FontSet();
    ~FontSet();
    FontSet(const FontSet&) = delete;
    FontSet& operator=(const FontSet&) = delete;

    // Glyph of a code point at a pixel size; `embolden` in 1/64 pixel;
    // `dots` > 0 redraws the glyph as dots on a grid of that pitch;
    // `widthPercent` narrows (or widens) the glyph.
    const Glyph& glyph(Face face, char32_t cp, int pixelSize, int embolden = 0, int dots = 0, int widthPercent = 100);
    // A character as an impact printer's pin head strikes it, beside digits
    // `digitHeight` pixels tall in a cell `cellWidth` wide. 9 pins: the
    // printer's own 5 x 7 dot font, dots about 0.85 of the pin pitch apart so
    // that gaps stay between them; 24 pins: the face's outline struck on a
    // grid of 19 rows for a digit, dots overlapping into scalloped strokes.
    // `wear` -1 (worn ribbon, small faint dots) .. 1 (fresh, heavy dots).
    const Glyph& pinGlyph(Face face, char32_t cp, int pins, int digitHeight, int cellWidth, double wear = 0);
    // Path of the font file behind a face (for messages and tests).
    std::string path(Face face);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Process-wide font set; glyph look-ups are serialised, cached glyphs stay put.
FontSet& fonts();

// UTF-8 to code points.
std::u32string decodeUtf8(const std::string& s);

}  // namespace invoicegen
