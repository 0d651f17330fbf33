/*
 * Makes small labelled images of single characters, in grey and 1-bit form, from installed fonts.
 * findFonts turns a fixed catalogue into font files, glyphsFor pairs each character code with the
 * shapes that may stand for it, and noiseLevel or trainingAugment sets the ranges of distortion.
 * Renderer::render takes one face, one such pair and those ranges, draws the actual values from
 * the caller's Rng, and either fills the sample or records why it was left out. The Renderer keeps
 * the FreeType library, the opened faces and measured heights between calls without a lock, so
 * calls on one Renderer must not overlap. The order and number of random draws are part of the
 * result: an added or moved draw changes the later samples of the same seed.
 */
#include "render.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <sys/stat.h>

namespace glyphgen {

// SplitMix64: the state advances by a fixed odd constant and the output is a mix of it. Only
// unsigned 64-bit arithmetic is used, where overflow wraps by definition, so a seed gives the same
// sequence on every platform.
uint64_t Rng::next()
{
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// The top 53 bits, as many as a double holds exactly, times 2^-53. The result lies in [0, 1) and
// never reaches 1, so a test "uniform() < chance" never passes at chance 0 and always passes at
// chance 1.
double Rng::uniform()
{
    return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0);
}

// Four uniforms have mean 2 and variance 4/12 = 1/3, hence the shift by 2 and the factor sqrt(3).
// The tails are bounded: no value lies beyond 2 * 1.732 = 3.46 deviations. Each call uses up four
// draws.
double Rng::gauss()
{
    // Sum of four uniforms, scaled to unit variance: cheap and fully specified.
    return (uniform() + uniform() + uniform() + uniform() - 2.0) * 1.7320508075688772;
}

namespace {

// One font file and two ways to find it: folder and file for the direct path, fcPattern for
// fc-match. The pattern goes between single quotes in a shell command, so it must not contain one.
// `index` selects the face inside a collection file, `package` serves the error message, and
// `sealed` defaults to false so that rows may omit it.
struct CatalogueEntry {
    const char* family;
    const char* folder;
    const char* file;
    int index;
    const char* package;
    const char* fcPattern;
    bool monospace;
    bool cjk;
    bool sealed = false;
};

// The row order becomes the order of the faces that findFonts returns. Every row must be found for
// findFonts to succeed, so a new row makes its package a requirement.
const CatalogueEntry kCatalogue[] = {
    {"dejavu", "dejavu", "DejaVuSans.ttf", 0, "fonts-dejavu-core", "DejaVu Sans:style=Book", false, false},
    {"dejavu", "dejavu", "DejaVuSans-Bold.ttf", 0, "fonts-dejavu-core", "DejaVu Sans:style=Bold", false, false},
    {"dejavu", "dejavu", "DejaVuSansMono.ttf", 0, "fonts-dejavu-core", "DejaVu Sans Mono:style=Book", true, false},
    {"dejavu", "dejavu", "DejaVuSansMono-Bold.ttf", 0, "fonts-dejavu-core", "DejaVu Sans Mono:style=Bold", true, false},
    {"dejavu", "dejavu", "DejaVuSerif.ttf", 0, "fonts-dejavu-core", "DejaVu Serif:style=Book", false, false},
    {"dejavu", "dejavu", "DejaVuSerif-Bold.ttf", 0, "fonts-dejavu-core", "DejaVu Serif:style=Bold", false, false},
    {"liberation", "liberation", "LiberationSans-Regular.ttf", 0, "fonts-liberation", "Liberation Sans:style=Regular", false, false},
    {"liberation", "liberation", "LiberationSans-Bold.ttf", 0, "fonts-liberation", "Liberation Sans:style=Bold", false, false},
    {"liberation", "liberation", "LiberationSans-Italic.ttf", 0, "fonts-liberation", "Liberation Sans:style=Italic", false, false},
    {"liberation", "liberation", "LiberationSansNarrow-Regular.ttf", 0, "fonts-liberation", "Liberation Sans Narrow:style=Regular", false, false},
    {"liberation", "liberation", "LiberationSansNarrow-Bold.ttf", 0, "fonts-liberation", "Liberation Sans Narrow:style=Bold", false, false},
    {"liberation", "liberation", "LiberationSerif-Regular.ttf", 0, "fonts-liberation", "Liberation Serif:style=Regular", false, false},
    {"liberation", "liberation", "LiberationSerif-Bold.ttf", 0, "fonts-liberation", "Liberation Serif:style=Bold", false, false},
    {"liberation", "liberation", "LiberationSerif-Italic.ttf", 0, "fonts-liberation", "Liberation Serif:style=Italic", false, false},
    {"liberation", "liberation", "LiberationMono-Regular.ttf", 0, "fonts-liberation", "Liberation Mono:style=Regular", true, false},
    {"liberation", "liberation", "LiberationMono-Bold.ttf", 0, "fonts-liberation", "Liberation Mono:style=Bold", true, false},
    {"liberation", "liberation", "LiberationSans-BoldItalic.ttf", 0, "fonts-liberation", "Liberation Sans:style=Bold Italic", false, false},
    {"liberation", "liberation", "LiberationSansNarrow-Italic.ttf", 0, "fonts-liberation", "Liberation Sans Narrow:style=Italic", false, false},
    {"liberation", "liberation", "LiberationSerif-BoldItalic.ttf", 0, "fonts-liberation", "Liberation Serif:style=Bold Italic", false, false},
    {"liberation", "liberation", "LiberationMono-Italic.ttf", 0, "fonts-liberation", "Liberation Mono:style=Italic", true, false},
    {"liberation", "liberation", "LiberationMono-BoldItalic.ttf", 0, "fonts-liberation", "Liberation Mono:style=Bold Italic", true, false},
    {"dejavu", "dejavu", "DejaVuSans-ExtraLight.ttf", 0, "fonts-dejavu-extra", "DejaVu Sans:style=ExtraLight", false, false},
    {"dejavu", "dejavu", "DejaVuSans-Oblique.ttf", 0, "fonts-dejavu-extra", "DejaVu Sans:style=Oblique", false, false},
    {"dejavu", "dejavu", "DejaVuSansCondensed.ttf", 0, "fonts-dejavu-extra", "DejaVu Sans Condensed:style=Book", false, false},
    {"dejavu", "dejavu", "DejaVuSansMono-Oblique.ttf", 0, "fonts-dejavu-extra", "DejaVu Sans Mono:style=Oblique", true, false},
    {"dejavu", "dejavu", "DejaVuSerif-Italic.ttf", 0, "fonts-dejavu-extra", "DejaVu Serif:style=Italic", false, false},
    {"dejavu", "dejavu", "DejaVuSerif-BoldItalic.ttf", 0, "fonts-dejavu-extra", "DejaVu Serif:style=Bold Italic", false, false},
    {"dejavu", "dejavu", "DejaVuSerifCondensed.ttf", 0, "fonts-dejavu-extra", "DejaVu Serif Condensed:style=Book", false, false},
    {"lmodern", "/usr/share/texmf/fonts/opentype/public/lm", "lmmono10-regular.otf", 0, "fonts-lmodern", "Latin Modern Mono:style=10 Regular", true, false},
    {"lmodern", "/usr/share/texmf/fonts/opentype/public/lm", "lmmonolt10-bold.otf", 0, "fonts-lmodern", "Latin Modern Mono Light:style=10 Bold", true, false},
    {"lmodern", "/usr/share/texmf/fonts/opentype/public/lm", "lmmono10-italic.otf", 0, "fonts-lmodern", "Latin Modern Mono:style=10 Italic", true, false},
    {"lmodern", "/usr/share/texmf/fonts/opentype/public/lm", "lmroman10-regular.otf", 0, "fonts-lmodern", "Latin Modern Roman:style=10 Regular", false, false},
    {"lmodern", "/usr/share/texmf/fonts/opentype/public/lm", "lmroman10-bold.otf", 0, "fonts-lmodern", "Latin Modern Roman:style=10 Bold", false, false},
    {"lmodern", "/usr/share/texmf/fonts/opentype/public/lm", "lmroman10-italic.otf", 0, "fonts-lmodern", "Latin Modern Roman:style=10 Italic", false, false},
    {"lmodern", "/usr/share/texmf/fonts/opentype/public/lm", "lmsans10-regular.otf", 0, "fonts-lmodern", "Latin Modern Sans:style=10 Regular", false, false},
    {"lmodern", "/usr/share/texmf/fonts/opentype/public/lm", "lmsans10-bold.otf", 0, "fonts-lmodern", "Latin Modern Sans:style=10 Bold", false, false},
    {"libertine", "/usr/share/fonts/opentype/linux-libertine", "LinLibertine_R.otf", 0, "fonts-linuxlibertine", "Linux Libertine O:style=Regular", false, false},
    {"libertine", "/usr/share/fonts/opentype/linux-libertine", "LinLibertine_RB.otf", 0, "fonts-linuxlibertine", "Linux Libertine O:style=Bold", false, false},
    {"libertine", "/usr/share/fonts/opentype/linux-libertine", "LinLibertine_RI.otf", 0, "fonts-linuxlibertine", "Linux Libertine O:style=Italic", false, false},
    {"libertine", "/usr/share/fonts/opentype/linux-libertine", "LinBiolinum_R.otf", 0, "fonts-linuxlibertine", "Linux Biolinum O:style=Regular", false, false},
    {"libertine", "/usr/share/fonts/opentype/linux-libertine", "LinBiolinum_RB.otf", 0, "fonts-linuxlibertine", "Linux Biolinum O:style=Bold", false, false},
    {"freefont", "freefont", "FreeSans.ttf", 0, "fonts-freefont-ttf", "FreeSans:style=Regular", false, false},
    {"freefont", "freefont", "FreeSansBold.ttf", 0, "fonts-freefont-ttf", "FreeSans:style=Bold", false, false},
    {"freefont", "freefont", "FreeSansOblique.ttf", 0, "fonts-freefont-ttf", "FreeSans:style=Oblique", false, false},
    {"freefont", "freefont", "FreeSerif.ttf", 0, "fonts-freefont-ttf", "FreeSerif:style=Regular", false, false},
    {"freefont", "freefont", "FreeSerifBold.ttf", 0, "fonts-freefont-ttf", "FreeSerif:style=Bold", false, false},
    {"freefont", "freefont", "FreeSerifItalic.ttf", 0, "fonts-freefont-ttf", "FreeSerif:style=Italic", false, false},
    {"freefont", "freefont", "FreeMono.ttf", 0, "fonts-freefont-ttf", "FreeMono:style=Regular", true, false},
    {"freefont", "freefont", "FreeMonoBold.ttf", 0, "fonts-freefont-ttf", "FreeMono:style=Bold", true, false},
    {"wqy", "wqy", "wqy-microhei.ttc", 0, "fonts-wqy-microhei", "WenQuanYi Micro Hei", false, true},
    {"ocrb", "/usr/share/fonts/opentype/ocr-b", "OCRB.otf", 0, "fonts-ocr-b", "OCR B:style=Regular", true, false},
    // Sealed: no training or tuning decision looks at this family.
    {"noto", "noto", "NotoSansMono-Regular.ttf", 0, "fonts-noto-mono", "Noto Sans Mono:style=Regular", true, false, true},
    {"noto", "noto", "NotoSansMono-Bold.ttf", 0, "fonts-noto-mono", "Noto Sans Mono:style=Bold", true, false, true},
};

// stat follows symbolic links, so a link to a regular file counts, while a directory or a broken
// link does not.
bool isFile(const std::string& p)
{
    struct stat st{};
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string baseName(const std::string& p)
{
    const size_t s = p.find_last_of('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

std::string lower(std::string s)
{
    // std::tolower is undefined for negative values other than EOF, which a plain char above 0x7F
    // may be; hence the cast to unsigned char first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// fc-match's answer, accepted only when it is the same file name (fc-match
// always answers with some fallback face).
std::string fcMatch(const CatalogueEntry& e)
{
    // The format prints the bare path with no newline after it, so the output can be used as a
    // path as it stands. Error text is discarded; if fc-match is not installed the output is
    // simply empty.
    const std::string cmd = std::string("fc-match -f '%{file}' '") + e.fcPattern + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {};
    char buf[1024];
    std::string out;
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    // An empty string is the answer for "not found". Names are compared without regard to case,
    // and the file must exist, as fc-match answers from its own configuration and cache.
    if (out.empty() || lower(baseName(out)) != lower(e.file) || !isFile(out)) return {};
    return out;
}

} // namespace

// Goes through the whole catalogue even after a miss, so that one error names every absent file
// and its package. On failure `faces` still holds the faces that were found; on success `error` is
// left as it was.
bool findFonts(std::vector<FontFace>& faces, std::string& error)
{
    faces.clear();
    std::string missing;
    for (const CatalogueEntry& e : kCatalogue) {
        // A folder is taken under /usr/share/fonts/truetype unless it is absolute.
        std::string path = (e.folder[0] == '/' ? std::string() : std::string("/usr/share/fonts/truetype/")) + e.folder +
                           "/" + e.file;
        // The fixed path is tried first and fc-match, which starts a process, only when that
        // fails. An empty path after this line means that both failed.
        if (!isFile(path)) path = fcMatch(e);
        if (path.empty()) {
            missing += std::string("  ") + e.file + " (Debian package " + e.package + ")\n";
            continue;
        }
        std::string name = e.file;
        // The face's name is the file name up to its first dot: "DejaVuSans-Bold.ttf" gives
        // "DejaVuSans-Bold". The dot-matrix branch of render looks for "Bold" in this name.
        name = name.substr(0, name.find('.'));
        faces.push_back(FontFace{e.family, name, path, e.index, e.package, e.monospace, e.cjk, e.sealed});
    }
    if (!missing.empty()) {
        error = "fonts not found under /usr/share/fonts/truetype nor through fc-match:\n" + missing +
                "install the packages named above";
        return false;
    }
    return true;
}

// Lists what to draw for each character: the code is the label the sample carries, the second
// value the Unicode character whose shape is drawn, the third the variant. Variant 0 is plain, 1
// dot matrix, 2 a full-width or Chinese mark and 3 the yen sign. For "$" on a CJK face in Print
// style this gives three entries, all labelled "$": itself, 0xFFE5 and 0x00A5. Whether the face
// has the shape is not checked here; render reports NoGlyph if it has not.
std::vector<GlyphSpec> glyphsFor(const FontFace& face, const std::string& codes, Style style)
{
    std::vector<GlyphSpec> out;
    const int plain = style == Style::DotMatrix ? 1 : 0;
    for (char c : codes) {
        // Through uint8_t, so that a byte of 0x80 or more gives a code of 128 to 255 and not a
        // sign-extended one.
        const uint16_t code = static_cast<uint8_t>(c);
        out.push_back(GlyphSpec{code, code, plain});
        if (c == '0' && style == Style::DotMatrix && face.monospace)  // the slashed zero of printers' dot fonts
            out.push_back(GlyphSpec{code, 0x00D8, plain});
        if (c == '-') {  // dashes of other widths stand for the hyphens of wider faces
            out.push_back(GlyphSpec{code, 0x2013, plain});
            out.push_back(GlyphSpec{code, 0x2212, plain});
        }
        if (face.cjk) {
            if (c == 'Y') out.push_back(GlyphSpec{code, 0x5E74, 2});  // year mark
            if (c == 'M') out.push_back(GlyphSpec{code, 0x6708, 2});  // month mark
            if (c == 'D') out.push_back(GlyphSpec{code, 0x65E5, 2});  // day mark
            if (c == '$') out.push_back(GlyphSpec{code, 0xFFE5, 2});  // full-width yuan sign
        }
        if (c == '$' && style == Style::Print) out.push_back(GlyphSpec{code, 0x00A5, 3});  // yen/yuan sign
    }
    return out;
}

// Height of a symbol as a share of the digits' height, for example 17 / 33 = 0.515 for "*". Zero
// means that the character has no printer height of its own. render uses the value twice, to scale
// the symbol and to exempt it from the rejection of heavily trimmed glyphs, so a case added here
// changes both.
double printerHeightRatio(uint16_t code)
{
    // Digits 33 rows tall: "*" 17, "+" 23, "<" and ">" 30.
    switch (code) {
    case '*': return 17.0 / 33.0;
    case '+': return 23.0 / 33.0;
    case '<':
    case '>': return 30.0 / 33.0;
    default: return 0;
    }
}

// Three steps of evaluation noise: 0 and below is the cleanest, 1 is moderate, and 2 and above
// share the heaviest. The pixel sizes are the same in all three, so they differ in distortion
// alone. The smallest gap between ink and paper shrinks from 235 - 30 = 205 through 210 - 70 = 140
// to 185 - 110 = 75. Fields not set here, such as saltPepper below level 2, keep the defaults of
// Augment.
Augment noiseLevel(int level)
{
    Augment a;
    a.pixelSizeMin = 22;
    a.pixelSizeMax = 56;
    if (level <= 0) {
        a.rotateDeg = 0;
        a.shear = 0;
        a.xScale = 0;
        a.emboldenMin = a.emboldenMax = 0;
        a.blurMax = 0;
        a.noiseSigma = 0;
        a.inkMin = 0;
        a.inkMax = 30;
        a.paperMin = 235;
        a.paperMax = 255;
        a.binJitter = 0;
    } else if (level == 1) {
        a.rotateDeg = 1.0;
        a.shear = 0.04;
        a.xScale = 0.08;
        // Embolden values are shares of the pixel size, and negative ones thin the strokes: 0.04
        // at 50 pixels adds 2 pixels, -0.02 takes 1 away.
        a.emboldenMin = -0.02;
        a.emboldenMax = 0.04;
        a.blurMax = 0.5;
        a.noiseSigma = 12;
        a.inkMin = 0;
        a.inkMax = 70;
        a.paperMin = 210;
        a.paperMax = 255;
        a.binJitter = 0.08;
    } else {
        a.rotateDeg = 2.0;
        a.shear = 0.07;
        a.xScale = 0.12;
        a.emboldenMin = -0.03;
        a.emboldenMax = 0.06;
        a.blurMax = 0.9;
        a.noiseSigma = 24;
        a.saltPepper = 0.004;
        a.inkMin = 30;
        a.inkMax = 110;
        a.paperMin = 185;
        a.paperMax = 235;
        a.binJitter = 0.15;
    }
    return a;
}

// The ranges for size, shear, stretch, stroke weight, ink and paper enclose those of every
// noiseLevel step, so evaluation stays inside what training has seen. A level widened there leaves
// this cover unless the range here grows with it.
Augment trainingAugment()
{
    Augment a;
    a.pixelSizeMin = 20;
    a.pixelSizeMax = 60;
    a.rotateDeg = 2.0;
    a.shear = 0.08;
    a.italicChance = 0.35;  // a slanted "1" and "/" of an italic face differ in little but the flag
    a.xScale = 0.2;
    a.emboldenMin = -0.05;
    a.emboldenMax = 0.07;
    a.blurMax = 0.9;
    a.noiseSigma = 26;  // above the heaviest evaluation level
    a.saltPepper = 0.002;
    a.inkMin = 0;
    a.inkMax = 110;
    a.paperMin = 185;
    a.paperMax = 255;
    a.binJitter = 0.15;
    // Half of the "*", "+", "<" and ">" drawn with their own shape take the printer's height; the
    // rest keep the font's, so both sizes are seen.
    a.printerHeightChance = 0.5;
    a.trimChance = 0.5;
    return a;
}

// Owns the library and every opened face. The face handles also serve as keys of inkHeights, so a
// face must stay open as long as the cached heights are in use; none is closed before the Renderer
// goes.
struct Renderer::Impl {
    FT_Library lib = nullptr;
    std::map<std::string, FT_Face> faces;
    std::map<std::pair<FT_Face, uint32_t>, double> inkHeights;  // at pixel size 100

    double inkHeight(FT_Face face, uint32_t unicode);

    FT_Face face(const FontFace& f)
    {
        // The index is part of the key because several faces may share one collection file.
        const std::string key = f.path + "#" + std::to_string(f.index);
        auto it = faces.find(key);
        if (it != faces.end()) return it->second;
        FT_Face face = nullptr;
        // A failed open is cached as null as well, so a bad file is tried once and each later call
        // gets null straight away.
        if (FT_New_Face(lib, f.path.c_str(), f.index, &face) != 0) face = nullptr;
        faces[key] = face;
        return face;
    }
};

Renderer::Renderer() : impl_(std::make_unique<Impl>())
{
    if (FT_Init_FreeType(&impl_->lib) != 0) {
        error_ = "FreeType could not be initialised";
        return;
    }
    // Set only after FreeType has started; on failure the constructor returns early with the
    // reason in error_ and does not throw.
    ok_ = true;
}

Renderer::~Renderer()
{
    // Faces go before the library: FT_Done_FreeType destroys the faces it still owns, after which
    // these handles would dangle. Null entries are files that failed to open.
    for (auto& [k, f] : impl_->faces)
        if (f) FT_Done_Face(f);
    if (impl_->lib) FT_Done_FreeType(impl_->lib);
}

namespace {

// Coverage map, 0..1.
struct Cover {
    int w = 0, h = 0;
    std::vector<float> v;
    float& at(int x, int y) { return v[static_cast<size_t>(y) * w + x]; }
};

// `mono`: hinted for a 1-bit raster, strokes one pixel wide, as the bitmap
// fonts of printers and terminals are drawn.
bool renderOutline(FT_Face face, uint32_t unicode, double px, double rotDeg, double shear, double xScale,
                   double embolden, bool hint, Cover& out, bool mono = false)
{
    const FT_UInt gi = FT_Get_Char_Index(face, unicode);
    // Index 0 is the font's "missing glyph" box. Drawing it would give a box labelled as a real
    // character, so the call fails instead.
    if (gi == 0) return false;
    // The size is rounded to whole pixels, so 10.6 becomes 11, and a width of 0 means the same as
    // the height.
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(std::lround(px))) != 0) return false;
    const double r = rotDeg * 3.14159265358979 / 180.0;
    const double c = std::cos(r), s = std::sin(r);
    // rotation * [[1 + xScale, shear], [0, 1]]
    const double a = 1.0 + xScale;
    // FreeType takes 16.16 fixed point, where 65536 is 1. With no rotation, an xScale of 0.1 and a
    // shear of 0.05 the matrix is [[1.1, 0.05], [0, 1]]: wider by a tenth and leaning to the right
    // by 0.05 of the height.
    FT_Matrix m;
    m.xx = static_cast<FT_Fixed>(std::lround(c * a * 65536.0));
    m.xy = static_cast<FT_Fixed>(std::lround((c * shear - s) * 65536.0));
    m.yx = static_cast<FT_Fixed>(std::lround(s * a * 65536.0));
    m.yy = static_cast<FT_Fixed>(std::lround((s * shear + c) * 65536.0));
    FT_Set_Transform(face, &m, nullptr);
    // Embedded bitmaps are refused because the transform and the emboldening need an outline.
    // `mono` takes precedence over `hint`, and its load target has to match the 1-bit render mode
    // used below.
    const FT_Int32 flags =
        FT_LOAD_NO_BITMAP | (mono ? FT_LOAD_TARGET_MONO : hint ? FT_LOAD_TARGET_LIGHT : FT_LOAD_NO_HINTING);
    const FT_Error err = FT_Load_Glyph(face, gi, flags);
    // FT_Load_Glyph has applied the matrix by now. It is cleared before the error check, so that
    // the cached face carries no transform on any way out.
    FT_Set_Transform(face, nullptr, nullptr);
    if (err != 0 || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return false;
    // Outline units are 1/64 pixel: 0.05 at 40 pixels is 2 pixels, or 128 units. The outline
    // already has its final size and slant, so the added weight is not stretched with it.
    if (embolden != 0.0)
        FT_Outline_Embolden(&face->glyph->outline, static_cast<FT_Pos>(std::lround(embolden * px * 64.0)));
    if (FT_Render_Glyph(face->glyph, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0) return false;
    const FT_Bitmap& bm = face->glyph->bitmap;
    // A glyph without ink, such as a space, counts as a failure, so callers never get an empty
    // map.
    if (bm.width == 0 || bm.rows == 0) return false;
    out.w = static_cast<int>(bm.width);
    out.h = static_cast<int>(bm.rows);
    out.v.assign(static_cast<size_t>(out.w) * out.h, 0.f);
    for (int y = 0; y < out.h; ++y) {
        // pitch is the distance in bytes from one row to the next and may exceed the row's data. A
        // 1-bit row packs 8 pixels to a byte, leftmost in the highest bit: x = 10 is byte 1,
        // shifted right by 7 - 2 = 5. Grey rows hold one byte from 0 to 255 per pixel.
        const unsigned char* row = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
        for (int x = 0; x < out.w; ++x)
            out.at(x, y) = mono ? ((row[x >> 3] >> (7 - (x & 7))) & 1 ? 1.f : 0.f) : row[x] / 255.f;
    }
    return true;
}

// Dot-matrix print: the glyph drawn on a coarse grid, every set cell printed
// as a round dot, `pitch` apart down a column and `pitchX` along a row; each
// dot strikes with a strength of `weak` to 1 (worn pins and ribbon).
Cover dotMatrix(const Cover& grid, double pitch, double pitchX, double radius, double weak, Rng& rng)
{
    Cover out;
    // Dot centres run from one pitch to grid.w pitches, which leaves a pitch free on both sides: 5
    // columns at a pitch of 3 have centres at 3 to 15 on a map 18 wide.
    out.w = static_cast<int>(std::ceil(grid.w * pitchX + pitchX));
    out.h = static_cast<int>(std::ceil(grid.h * pitch + pitch));
    out.v.assign(static_cast<size_t>(out.w) * out.h, 0.f);
    constexpr int ss = 4;
    for (int gy = 0; gy < grid.h; ++gy) {
        for (int gx = 0; gx < grid.w; ++gx) {
            // The limit lies under one half, so that a thin stroke spread over two grid cells
            // still prints.
            if (grid.v[static_cast<size_t>(gy) * grid.w + gx] < 0.35f) continue;
            const double cx = (gx + 1.0) * pitchX, cy = (gy + 1.0) * pitch;
            // One draw for each printed dot, and none when `weak` is 1.
            const float strength = static_cast<float>(weak >= 1 ? 1.0 : rng.range(weak, 1.0));
            const int x0 = std::max(0, static_cast<int>(cx - radius - 1));
            const int x1 = std::min(out.w - 1, static_cast<int>(cx + radius + 1));
            const int y0 = std::max(0, static_cast<int>(cy - radius - 1));
            const int y1 = std::min(out.h - 1, static_cast<int>(cy + radius + 1));
            for (int y = y0; y <= y1; ++y) {
                for (int x = x0; x <= x1; ++x) {
                    // Coverage is the share of 4 by 4 sample points of the pixel that fall inside
                    // the circle, which gives the dot a soft edge in steps of 1/16.
                    int hit = 0;
                    for (int sy = 0; sy < ss; ++sy)
                        for (int sx = 0; sx < ss; ++sx) {
                            const double dx = x + (sx + 0.5) / ss - cx, dy = y + (sy + 0.5) / ss - cy;
                            if (dx * dx + dy * dy <= radius * radius) ++hit;
                        }
                    float& v = out.v[static_cast<size_t>(y) * out.w + x];
                    // Dots that overlap add up and stop at full coverage, so a weak dot is
                    // strengthened where its neighbour covers it.
                    v = std::min(1.f, v + strength * static_cast<float>(hit) / (ss * ss));
                }
            }
        }
    }
    return out;
}

} // namespace

// Height in rows between the first and last pixel at least half covered, for the upright,
// undistorted glyph. One fixed size serves because render uses only the ratio of two heights from
// the same face. A missing glyph gives 0, which is cached too and which the caller must check
// before dividing.
double Renderer::Impl::inkHeight(FT_Face face, uint32_t unicode)
{
    const auto key = std::make_pair(face, unicode);
    auto it = inkHeights.find(key);
    if (it != inkHeights.end()) return it->second;
    Cover c;
    double h = 0;
    if (renderOutline(face, unicode, 100, 0, 0, 0, 0, false, c)) {
        int top = c.h, bottom = -1;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                if (c.at(x, y) >= 0.5f) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        if (bottom >= top) h = bottom - top + 1;
    }
    inkHeights[key] = h;
    return h;
}

// Draws the glyph as print or dots, places it on a canvas, blurs and adds noise, binarises,
// rejects what can no longer be read, then cuts out the box. leftOut is set ahead of each group of
// checks, so whichever of them returns false leaves its reason behind. The code, sizes and pixels
// of `out` are written only on success; after a failure they still hold what was there before.
bool Renderer::render(const FontFace& f, const GlyphSpec& g, Style style, const Augment& a, Rng& rng, Sample& out)
{
    out.illegible = false;
    out.leftOut = Sample::LeftOut::NoGlyph;  // until the glyph is drawn
    FT_Face face = impl_->face(f);
    if (!face) return false;
    double px = rng.range(a.pixelSizeMin, a.pixelSizeMax);
    // Pixel sizes stand for the digits' size; a cipher symbol at its printer
    // height is drawn larger or smaller by its ratio to the face's digits.
    double printerScale = 1.0;
    if (const double ratio = printerHeightRatio(g.code);
        ratio > 0 && g.unicode == g.code && a.printerHeightChance > 0 && rng.uniform() < a.printerHeightChance) {
        const double digit = impl_->inkHeight(face, '0'), symbol = impl_->inkHeight(face, g.unicode);
        // For "*" with digits 73 rows high and the symbol 40, the scale is 0.515 * 73 / 40 = 0.94,
        // so a size of 40 becomes 37.6. If either height is 0 the scale stays 1.
        if (digit > 0 && symbol > 0) printerScale = ratio * digit / symbol;
    }
    px *= printerScale;
    // These values are drawn before the styles part. Dot matrix leaves rotation, shear, weight and
    // hinting unused, and takes the stretch only for grids that are not `mono`.
    const double rot = rng.range(-a.rotateDeg, a.rotateDeg);
    const double shear = rng.uniform() < a.italicChance ? rng.range(0.1, 0.25) : rng.range(-a.shear, a.shear);
    const double xs = rng.range(-a.xScale, a.xScale);
    const double emb = rng.range(a.emboldenMin, a.emboldenMax);
    const bool hint = rng.uniform() < 0.5;

    Cover cov;
    if (style == Style::DotMatrix) {
        // Pin grids from a 9-pin head's 7 dots for a digit's height, dots
        // smaller than their pitch so that gaps stay between them, to a
        // 24-pin head's 20, dots overlapping; more rows for a Chinese mark.
        const double kind = rng.uniform();
        // Size of the glyph in grid cells. Any character above 0x2000 takes 15 to 19, the wider
        // dashes included. The printer scale is in px as well and cancels in px / gridPx, so a
        // smaller symbol has fewer rows of dots and not smaller dots.
        const double gridPx =
            (g.unicode > 0x2000 ? rng.range(15, 19) : kind < 0.4 ? rng.range(9.5, 11) : kind < 0.7 ? rng.range(11, 14) : rng.range(18, 28)) *
            printerScale;
        Cover grid;
        // Regular faces are emboldened by up to half a dot so that every stroke
        // is at least one dot wide, as in a printer's own dot font.
        const bool bold = f.name.find("Bold") != std::string::npos;
        // A 9-pin head's own fonts: strokes one dot wide.
        const bool mono = gridPx < 11;
        // renderOutline multiplies the weight by its size again, so dividing by gridPx here yields
        // 0.25 to 0.5 of a cell.
        const double dotEmbolden = bold || mono ? 0.0 : rng.range(0.25, 0.5) / gridPx;
        // A dot font's "<" and ">" at the printer's height keep to the
        // width of its digits: tall and narrow.
        const double monoXs = printerScale > 1 && (g.code == '<' || g.code == '>') ? rng.range(-0.45, -0.25) : 0;
        if (!renderOutline(face, g.unicode, gridPx, 0, 0, mono ? monoXs : xs, dotEmbolden, true, grid, mono)) return false;
        // Distance between dots in output pixels: 40 / 10 = 4. The floor of 1.5 keeps small sizes
        // from merging the dots, at the price of a glyph somewhat larger than asked for.
        const double pitch = std::max(1.5, px / gridPx);
        // A 9-pin head strikes its columns closer than its pins lie.
        const double pitchX = gridPx < 11 ? pitch * rng.range(0.75, 1.0) : pitch;
        // Shares of the pitch. Up to 0.5 neighbouring dots in a column touch at most, and above it
        // they overlap: at a pitch of 4, a share of 0.4 gives dots 3.2 across with a gap of 0.8.
        const double radius = gridPx < 11 ? rng.range(0.38, 0.5) : gridPx < 15 ? rng.range(0.5, 0.75) : rng.range(0.6, 0.9);
        cov = dotMatrix(grid, pitch, pitchX, std::max(0.8, pitch * radius), gridPx < 15 ? 0.75 : 1.0, rng);
    } else if (!renderOutline(face, g.unicode, px, rot, shear, xs, emb, hint, cov)) {
        return false;
    }

    // Canvas with a margin, blurred, noised.
    const int m = 3;
    const int cw = cov.w + 2 * m, ch = cov.h + 2 * m;
    std::vector<float> c(static_cast<size_t>(cw) * ch, 0.f);
    for (int y = 0; y < cov.h; ++y)
        for (int x = 0; x < cov.w; ++x) c[static_cast<size_t>(y + m) * cw + x + m] = cov.at(x, y);
    // Kept from before the blur, because the legibility test needs to know where the strokes were.
    const std::vector<float> sharp = c;
    const double blur = rng.range(0, a.blurMax);
    if (blur > 0.01) {
        std::vector<float> b(c.size(), 0.f);
        // Each pixel is mixed with the mean of its 3 by 3 block: at blur 0.9 the inside of a solid
        // stroke stays 1, while a lone pixel falls to 0.1 + 0.9 / 9 = 0.2. The outermost rows and
        // columns are skipped and stay 0, which is right for them, as the margin keeps the glyph
        // out of their blocks.
        for (int y = 1; y < ch - 1; ++y)
            for (int x = 1; x < cw - 1; ++x) {
                float s = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) s += c[static_cast<size_t>(y + dy) * cw + x + dx];
                const size_t i = static_cast<size_t>(y) * cw + x;
                b[i] = static_cast<float>((1 - blur) * c[i] + blur * s / 9.0);
            }
        c.swap(b);
    }
    // Both ends are included. inkMax has to stay below paperMin, or the contrast paper - ink could
    // become zero or negative.
    const int ink = a.inkMin + rng.below(a.inkMax - a.inkMin + 1);
    const int paper = a.paperMin + rng.below(a.paperMax - a.paperMin + 1);
    const double sigma = rng.range(0, a.noiseSigma);
    std::vector<uint8_t> grey(c.size());
    for (size_t i = 0; i < c.size(); ++i) {
        // Coverage blends from paper to ink: paper 240, ink 40 and coverage 0.5 give 140. The
        // noise may run past either end, so the value is clamped before it is narrowed to a byte.
        double v = paper - c[i] * (paper - ink);
        if (sigma > 0) v += rng.gauss() * sigma;
        grey[i] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
    // The threshold moves away from the middle by a share of the contrast: for paper 240, ink 40
    // and a jitter of 0.15 it lies between 110 and 170. A low one thins the strokes, a high one
    // thickens them.
    const double thr = (paper + ink) / 2.0 + rng.range(-a.binJitter, a.binJitter) * (paper - ink);
    std::vector<uint8_t> on(c.size());
    for (size_t i = 0; i < c.size(); ++i) on[i] = grey[i] < thr ? 1 : 0;

    // Legibility of both forms, against the glyph's core (coverage of at
    // least half before blurring): the stroke contrast left after blurring
    // over the noise's deviation, and the share of the core the 1-bit form keeps.
    {
        size_t core = 0, kept = 0;
        double coreInk = 0;
        for (size_t i = 0; i < c.size(); ++i)
            if (sharp[i] >= 0.5f) {
                ++core;
                coreInk += c[i];
                kept += on[i];
            }
        // Mean coverage 0.6 in the core, contrast 200 and sigma 20 give 0.6 * 200 / 20 = 6. The
        // floor of 1 under sigma avoids dividing by zero on noiseless samples. A glyph too thin to
        // have a core gets 0 for both measures but is not rejected for it.
        out.greyCnr = core ? coreInk / core * (paper - ink) / std::max(sigma, 1.0) : 0;
        out.bitRecall = core ? static_cast<double>(kept) / core : 0;
        if (core && (out.greyCnr < a.minGreyCnr || out.bitRecall < a.minBitRecall)) {
            out.illegible = true;
            out.leftOut = Sample::LeftOut::Illegible;
            return false;
        }
    }
    // Box: the 1-bit ink extent (the coverage extent when binarising lost
    // everything) widened by 0 to 2 pixels a side, as a character cutter gives it.
    const double mid = (paper + ink) / 2.0;
    // Finds the bounding box of the 1-bit ink (kind 0), of the blurred coverage (1) or of the grey
    // darker than the middle (2). If nothing is hit, the right and bottom edges stay at -1, which
    // the checks below use as the sign for "empty".
    auto extent = [&](int kind, int& ex0, int& ey0, int& ex1, int& ey1) {
        ex0 = cw, ey0 = ch, ex1 = -1, ey1 = -1;
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                const size_t i = static_cast<size_t>(y) * cw + x;
                const bool hit = kind == 0 ? on[i] != 0 : kind == 1 ? c[i] >= 0.5f : grey[i] < mid;
                if (hit) {
                    ex0 = std::min(ex0, x);
                    ex1 = std::max(ex1, x);
                    ey0 = std::min(ey0, y);
                    ey1 = std::max(ey1, y);
                }
            }
    };
    int x0, y0, x1, y1, cx0, cy0, cx1, cy1, gx0, gy0, gx1, gy1;
    extent(0, x0, y0, x1, y1);
    extent(1, cx0, cy0, cx1, cy1);
    extent(2, gx0, gy0, gx1, gy1);
    out.leftOut = Sample::LeftOut::ShapeLost;
    // Both forms must show some ink, so the box below starts from real 1-bit pixels.
    if (x1 < 0 || gx1 < 0) return false;
    // A sample whose binarising or faint grey lost a good part of the shape
    // shows another character (a "7" without its stem reads as "-"): not a
    // sample of this one.
    auto lost = [&](int ax0, int ay0, int ax1, int ay1) {
        // Lost means under three quarters of the coverage's width or height, in whole numbers:
        // against 40 columns, 30 pass (120 < 120 is false) and 29 fail. When the blur leaves no
        // coverage of one half there is nothing to compare with, and the test is skipped.
        return 4 * (ax1 - ax0 + 1) < 3 * (cx1 - cx0 + 1) || 4 * (ay1 - ay0 + 1) < 3 * (cy1 - cy0 + 1);
    };
    if (cx1 >= 0 && (lost(x0, y0, x1, y1) || lost(gx0, gy0, gx1, gy1))) return false;
    x0 = std::max(0, x0 - rng.below(3));
    y0 = std::max(0, y0 - rng.below(3));
    x1 = std::min(cw - 1, x1 + rng.below(3));
    y1 = std::min(ch - 1, y1 + rng.below(3));
    // Cuts the box to the rows that carry real ink, with the width unchanged. A row counts from 4
    // set pixels on, so scattered noise does not hold the box open.
    if (a.trimChance > 0 && rng.uniform() < a.trimChance) {
        auto inked = [&](int y) {
            int n = 0;
            for (int x = x0; x <= x1; ++x) n += on[static_cast<size_t>(y) * cw + x];
            return n > 3;
        };
        int top = y0, bottom = y1;
        while (top <= y1 && !inked(top)) ++top;
        while (bottom > top && !inked(bottom)) --bottom;
        // The last inked row is dropped as well: top 5 and bottom 30 keep rows 5 to 29, 25 in all.
        // At least two rows must remain. If no row counted, top has run past bottom and the box
        // stays untrimmed.
        if (bottom - top >= 2) {  // rows top .. bottom - 1
            // A trim that keeps under half the glyph's height (the top bar of
            // a thin "7") leaves no sample of it. The cipher symbols keep
            // theirs: their trimmed bars are what the reader must name.
            if (cy1 >= 0 && 2 * (bottom - top) < cy1 - cy0 + 1 && printerHeightRatio(g.code) == 0) {
                out.illegible = true;
                out.leftOut = Sample::LeftOut::TrimmedAway;
                return false;
            }
            y0 = top;
            y1 = bottom - 1;
        }
    }
    const int w = x1 - x0 + 1, h = y1 - y0 + 1;
    out.leftOut = Sample::LeftOut::TooLarge;
    // The limit applies to the final box, after widening and trimming, so a larger canvas can
    // still give a sample.
    if (w > 128 || h > 128) return false;
    out.leftOut = Sample::LeftOut::None;

    out.code = g.code;
    out.variant = g.variant;
    out.width = w;
    out.height = h;
    out.grey.resize(static_cast<size_t>(w) * h);
    // Rows of the 1-bit form start on whole bytes: a width of 17 takes 3.
    const int stride = (w + 7) / 8;
    out.bits.assign(static_cast<size_t>(stride) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y + y0) * cw + x + x0;
            out.grey[static_cast<size_t>(y) * w + x] = grey[i];
            bool bit = on[i] != 0;
            // Flips single pixels of the 1-bit form only; the grey form keeps its values. It comes
            // after the box is fixed, so a flipped pixel cannot move the edges.
            if (a.saltPepper > 0 && rng.uniform() < a.saltPepper) bit = !bit;
            // The leftmost pixel is the highest bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1. The
            // buffer was zeroed above, so only set pixels need writing and the padding bits stay
            // 0.
            if (bit) out.bits[static_cast<size_t>(y) * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
    return true;
}

} // namespace glyphgen
