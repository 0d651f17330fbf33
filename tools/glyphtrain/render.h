// Glyph samples rendered with FreeType from the fonts of Debian's packages:
// the font catalogue, grey and 1-bit character crops with augmentation and
// noise, and a dot-matrix print style. Used by the training tool, the
// recognition tests and the accuracy benchmark.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace glyphgen {

// Small reproducible generator (splitmix64).
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t next();
    double uniform();  // [0, 1)
    double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    double gauss();

private:
    uint64_t s_;
};

enum class Style { Print, DotMatrix };

struct FontFace {
    std::string family;   // group name: "dejavu", "liberation", "lmodern", "libertine", "freefont", "wqy", "ocrb", "noto"
    std::string name;     // file base name
    std::string path;
    int index = 0;        // face index in a collection
    std::string package;  // Debian package that ships it
    bool monospace = false;
    bool cjk = false;     // carries the Chinese date marks and the full-width yuan sign
    bool sealed = false;  // never trained on nor looked at in tuning; evaluated on its own
};

// Every face of the catalogue, located through the fixed font folders or
// fc-match. Returns false and names the missing files and packages in error.
bool findFonts(std::vector<FontFace>& faces, std::string& error);

// One glyph to render: the code it reads as and the Unicode character drawn.
struct GlyphSpec {
    uint16_t code;      // 8-bit character code the components report
    uint32_t unicode;   // character drawn
    int variant;        // prototype group: 0 print, 1 dot matrix, 2 Chinese marks, 3 yen sign
};

// Glyphs a face can draw for the given codes: the ASCII characters, and for
// "Y", "M", "D" and "$" the Chinese marks and yuan signs where the face has them.
std::vector<GlyphSpec> glyphsFor(const FontFace& face, const std::string& codes, Style style);

// Noise and distortion applied to a sample.
struct Augment {
    double pixelSizeMin = 22, pixelSizeMax = 56;
    double rotateDeg = 1.5;       // uniform +- degrees
    double shear = 0.08;          // uniform +- horizontal shear
    double italicChance = 0;      // chance of an italic slant of 0.1 to 0.25 instead
    double xScale = 0.12;         // uniform +- relative width change
    double emboldenMin = -0.03, emboldenMax = 0.06;  // stroke change, fraction of the pixel size
    double blurMax = 0.8;         // blur strength 0..1 (3 x 3 kernel weight)
    double noiseSigma = 12;       // grey noise standard deviation, upper bound
    double saltPepper = 0.0;      // fraction of pixels flipped in the 1-bit crop
    int inkMin = 0, inkMax = 80;           // ink grey level range
    int paperMin = 200, paperMax = 255;    // paper grey level range
    double binJitter = 0.12;      // binarisation threshold jitter (fraction of contrast)
    // Chance that a cipher symbol ("*", "+", "<", ">") is drawn at the height a
    // cipher printer gives it beside the face's digits instead of the face's own.
    double printerHeightChance = 0;
    // Chance that the box is trimmed as the driver trims it: to the rows from
    // the first to the last with more than 3 ink pixels, the last one left out.
    double trimChance = 0;
    // Samples below these floors show no character any reader could name
    // (strokes fainter than twice the noise, a 1-bit form that kept under a
    // third of the strokes): not drawn.
    double minGreyCnr = 2.0;
    double minBitRecall = 1.0 / 3.0;
};

// Ink height of a cipher symbol as cipher printers print it, as a fraction of
// the digits' ink height; 0 for characters printed in the face's proportions.
double printerHeightRatio(uint16_t code);

// Predefined noise levels 0 (clean), 1 and 2 (heavy) for evaluation.
Augment noiseLevel(int level);
// Augmentation used for training.
Augment trainingAugment();

struct Sample {
    uint16_t code = 0;
    int variant = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> grey;  // rows packed, dark ink
    std::vector<uint8_t> bits;  // 1 bit a pixel, MSB first, 1 = ink, stride (width + 7) / 8
    int stride() const { return (width + 7) / 8; }
    // Legibility: stroke contrast to noise of the grey crop (mean contrast of
    // the glyph's core pixels after blurring, over the noise's deviation) and
    // share of the core pixels the 1-bit box keeps. A render that fails
    // Augment's floors returns false with `illegible` set.
    double greyCnr = 0, bitRecall = 0;
    bool illegible = false;
    // Why a render returned no sample: the face lacks the glyph (or FreeType
    // failed), no legible character (the floors above), binarising or faint
    // grey lost a good part of the shape, the driver's trim would cut it to
    // under half its height, or it outgrew the recognisers' 128 x 128 input.
    enum class LeftOut { None, NoGlyph, Illegible, ShapeLost, TrimmedAway, TooLarge };
    LeftOut leftOut = LeftOut::None;
};

class Renderer {
public:
    Renderer();
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

    // Renders one sample of a glyph of the face; false when the face lacks it.
    bool render(const FontFace& face, const GlyphSpec& g, Style style, const Augment& a, Rng& rng, Sample& out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool ok_ = false;
    std::string error_;
};

} // namespace glyphgen
