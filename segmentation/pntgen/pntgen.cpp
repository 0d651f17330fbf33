// Writes a glyph file such as "YSFPType.pnt": one clean 1-bit rendering of
// every character the form's blocks print, at the printed text height, from
// DejaVu Sans Mono or the font face named as second argument.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "render.h"
#include "segapi.h"

// Collects every glyph record in memory and writes the file once at the end. Returns 2 for wrong
// usage and 1 when the font, the rendering or the writing fails.
int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: latchet-pntgen OUTPUT [FACE]\n");
        return 2;
    }
    const std::string faceName = argc == 3 ? argv[2] : "DejaVuSansMono";
    std::vector<glyphgen::FontFace> faces;
    std::string error;
    if (!glyphgen::findFonts(faces, error)) {
        std::fprintf(stderr, "latchet-pntgen: %s\n", error.c_str());
        return 1;
    }
    // Points into `faces`, which must stay unchanged while it is used; of several faces with the
    // same name the last is taken.
    const glyphgen::FontFace* face = nullptr;
    for (const glyphgen::FontFace& f : faces)
        if (f.name == faceName) face = &f;
    if (!face) {
        std::fprintf(stderr, "latchet-pntgen: font face %s not found (fonts-dejavu-core)\n", faceName.c_str());
        return 1;
    }
    glyphgen::Renderer renderer;
    if (!renderer.ok()) {
        std::fprintf(stderr, "latchet-pntgen: %s\n", renderer.error().c_str());
        return 1;
    }
    // Equal minimum and maximum pin each range to one value: size 40, ink 0, paper 255.
    glyphgen::Augment a = glyphgen::noiseLevel(0);
    a.pixelSizeMin = a.pixelSizeMax = 40;  // digits about 30 rows high, as printed at 300 dpi
    a.inkMin = a.inkMax = 0;
    a.paperMin = a.paperMax = 255;

    const std::string codes = "0123456789+-*/<>.$ABCDEFGHJKLMNPQRTUVWXY";
    std::vector<uint8_t> out;
    // A fixed seed starts each run from the same random sequence.
    glyphgen::Rng rng(11714);
    int written = 0;
    for (const glyphgen::GlyphSpec& g : glyphgen::glyphsFor(*face, codes, glyphgen::Style::Print)) {
        if (g.variant != 0) continue;  // plain print only
        glyphgen::Sample s;
        if (!renderer.render(*face, g, glyphgen::Style::Print, a, rng, s)) continue;
        // Height and width are stored in one byte each; a width of 256 would wrap to 0, so such a
        // glyph is left out.
        if (s.width <= 0 || s.height <= 0 || s.width > 255 || s.height > 255) continue;
        PntGlyphHeader h{};
        h.code = g.code;
        h.height = static_cast<uint8_t>(s.height);
        h.width = static_cast<uint8_t>(s.width);
        const uint8_t* hb = reinterpret_cast<const uint8_t*>(&h);
        out.insert(out.end(), hb, hb + sizeof h);
        // Each record is the header followed directly by its rows, height times stride bytes.
        out.insert(out.end(), s.bits.begin(), s.bits.begin() + s.height * s.stride());
        ++written;
    }
    if (written == 0) {
        std::fprintf(stderr, "latchet-pntgen: no glyph rendered\n");
        return 1;
    }
    // Written beside the target and renamed only after fwrite() and fclose() succeed, so a failed
    // write leaves an existing output file as it was.
    const std::string tmp = std::string(argv[1]) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0 ||
        std::rename(tmp.c_str(), argv[1]) != 0) {
        std::fprintf(stderr, "latchet-pntgen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
