/*
 * Opens font faces through FreeType and turns characters into grayscale coverage bitmaps, either
 * as plain outlines or as dots struck by a printer head. A request takes the lock and looks in a
 * cache; on a miss the glyph is drawn, its ink box measured and the result stored. pinGlyph gets
 * its dot positions from a built-in 5 x 7 design or by sampling a small rendering from glyph, then
 * hands them to strike. Face handles, paths and both caches live in FontSet::Impl, and callers
 * receive references into those caches.
 */
#include "fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "invoicegen/invoicegen.h"

namespace invoicegen {
namespace {

struct FaceInfo {
    // May carry a style after a colon, as in "FreeMono:bold". fc-match gets the whole pattern,
    // while familyOf cuts the style off before the comparison with FreeType's name.
    const char* family;  // fontconfig pattern and the family FreeType must report
    const char* debianPath;
    const char* package;
};

FaceInfo faceInfo(Face f) {
    switch (f) {
    case Face::Cjk: return {"WenQuanYi Micro Hei", "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", "fonts-wqy-microhei"};
    case Face::DejaVuMono: return {"DejaVu Sans Mono", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "fonts-dejavu-core"};
    case Face::LiberationMono: return {"Liberation Mono", "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf", "fonts-liberation"};
    case Face::FreeMono: return {"FreeMono", "/usr/share/fonts/truetype/freefont/FreeMono.ttf", "fonts-freefont-ttf"};
    case Face::FreeMonoBold: return {"FreeMono:bold", "/usr/share/fonts/truetype/freefont/FreeMonoBold.ttf", "fonts-freefont-ttf"};
    case Face::DejaVuSans: return {"DejaVu Sans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "fonts-dejavu-core"};
    case Face::CjkMing: return {"AR PL UMing CN", "/usr/share/fonts/truetype/arphic/uming.ttc", "fonts-arphic-uming"};
    case Face::CjkDroid: return {"Droid Sans Fallback", "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", "fonts-droid-fallback"};
    case Face::OcrB: return {"OCR B", "/usr/share/fonts/opentype/ocr-b/OCRB.otf", "fonts-ocr-b"};
    case Face::LiberationSansNarrow: return {"Liberation Sans Narrow", "/usr/share/fonts/truetype/liberation/LiberationSansNarrow-Regular.ttf", "fonts-liberation"};
    case Face::NotoSansMono: return {"Noto Sans Mono", "/usr/share/fonts/truetype/noto/NotoSansMono-Regular.ttf", "fonts-noto-mono"};
    case Face::CourierPrimeBold: return {"Courier Prime:bold", "/usr/share/fonts/opentype/courier-prime/Courier Prime Bold.otf", "fonts-courier-prime"};
    }
    return {"", "", ""};
}

bool fileExists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string fcMatch(const char* pattern) {
    // The single quotes keep the spaces of a family name together in the shell, so a pattern must
    // not contain a single quote itself. If the command cannot be run or prints nothing, the
    // result is empty.
    std::string cmd = "fc-match -f '%{file}' '";
    cmd += pattern;
    cmd += "' 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

std::string familyOf(const std::string& pattern) {
    const auto colon = pattern.find(':');
    return colon == std::string::npos ? pattern : pattern.substr(0, colon);
}

}  // namespace

// Owns the FreeType library, the opened faces and the rendered glyphs. FreeType faces hold a
// current size, transform and glyph slot, so their use has to stay under the mutex.
struct FontSet::Impl {
    FT_Library lib = nullptr;
    std::map<Face, FT_Face> faces;
    std::map<Face, std::string> paths;
    // A std::map keeps its elements in place when others are inserted. The references returned by
    // glyph and pinGlyph depend on that, so a container that moves its elements would break
    // callers.
    std::map<std::tuple<int, char32_t, int, int, int>, Glyph> cache;
    std::map<std::tuple<int, char32_t, int, int, int, int>, Glyph> pinCache;
    // It is recursive because pinGlyph calls glyph, and glyph calls itself for dotted output,
    // while the lock is already held.
    std::recursive_mutex mutex;  // pages may be rendered on several threads

    FT_Face face(Face f) {
        auto it = faces.find(f);
        if (it != faces.end()) return it->second;
        const FaceInfo info = faceInfo(f);
        std::string path = info.debianPath;
        // The fixed path is tried first, which avoids starting a process when the font is in its
        // usual place.
        if (!fileExists(path)) path = fcMatch(info.family);
        FT_Face ft = nullptr;
        if (path.empty() || FT_New_Face(lib, path.c_str(), 0, &ft) != 0)
            throw GenError(std::string("font \"") + familyOf(info.family) + "\" not found; install the Debian package " +
                           info.package);
        // fc-match offers the nearest font when the wanted one is not installed, so a successful
        // open does not prove that it is the right face. The handle is released before throwing
        // because it is not yet in the map that the destructor walks.
        if (ft->family_name == nullptr || familyOf(info.family) != ft->family_name) {
            FT_Done_Face(ft);
            throw GenError(std::string("font \"") + familyOf(info.family) + "\" not found (fontconfig offers " + path +
                           "); install the Debian package " + info.package);
        }
        // Stored only after both checks, so a failed attempt leaves no entry and a later call
        // tries again.
        faces[f] = ft;
        paths[f] = path;
        return ft;
    }
};

FontSet::FontSet() : impl_(std::make_unique<Impl>()) {
    if (FT_Init_FreeType(&impl_->lib) != 0) throw GenError("FreeType could not be initialised");
}

FontSet::~FontSet() {
    // Faces go before the library, since FT_Done_FreeType destroys the faces that are still open
    // and their handles would then be invalid.
    for (auto& [f, ft] : impl_->faces) FT_Done_Face(ft);
    FT_Done_FreeType(impl_->lib);
}

std::string FontSet::path(Face f) {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    // Opening the face fills in its path; without this call the lookup below would insert an empty
    // string.
    impl_->face(f);
    return impl_->paths[f];
}

namespace {

void computeInk(Glyph& g) {
    // The box is half-open and starts inverted, so the first inked pixel sets all four sides.
    // Pixels below half coverage do not count, which can make the box smaller than the bitmap.
    int l = g.width, t = g.height, r = 0, b = 0;
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
            if (g.cover[static_cast<size_t>(y * g.width + x)] >= 128) {
                l = std::min(l, x);
                t = std::min(t, y);
                r = std::max(r, x + 1);
                b = std::max(b, y + 1);
            }
    // The right edge is at least 1 once a pixel has been found, so 0 means no ink, and the box
    // collapses to zero.
    if (r == 0) l = t = r = b = 0;
    g.inkLeft = l;
    g.inkTop = t;
    g.inkRight = r;
    g.inkBottom = b;
}

// Redraws a glyph as round dots at grid points where the glyph has ink, as a
// dot-matrix print head would strike them.
Glyph dotted(const Glyph& src, int pitch) {
    Glyph g = src;
    // A margin of one pitch leaves room for dots that reach past the source bitmap. left moves
    // back and top moves up by the same amount, which keeps the glyph in place relative to the pen
    // and baseline.
    const int pad = pitch;
    g.width = src.width + 2 * pad;
    g.height = src.height + 2 * pad;
    g.left = src.left - pad;
    g.top = src.top + pad;
    g.cover.assign(static_cast<size_t>(g.width * g.height), 0);
    const double radius = pitch * 0.5;
    for (int gy = 0; gy < src.height; gy += pitch)
        for (int gx = 0; gx < src.width; gx += pitch) {
            // strike where the neighbourhood of the grid point is mostly ink
            int sum = 0, n = 0;
            for (int y = gy; y < std::min(src.height, gy + pitch); ++y)
                for (int x = gx; x < std::min(src.width, gx + pitch); ++x) {
                    sum += src.cover[static_cast<size_t>(y * src.width + x)];
                    ++n;
                }
            // The mean is on a 0 to 255 scale, so about 35 percent coverage is enough to strike a
            // dot.
            if (n == 0 || sum / n < 90) continue;
            const double cx = gx + pitch / 2.0 + pad, cy = gy + pitch / 2.0 + pad;
            for (int y = static_cast<int>(cy - radius - 1); y <= static_cast<int>(cy + radius + 1); ++y)
                for (int x = static_cast<int>(cx - radius - 1); x <= static_cast<int>(cx + radius + 1); ++x) {
                    if (x < 0 || y < 0 || x >= g.width || y >= g.height) continue;
                    const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
                    // Coverage falls from 1 to 0 over one pixel around the radius, giving a smooth
                    // edge.
                    const double a = std::clamp(radius + 0.5 - d, 0.0, 1.0);
                    uint8_t& c = g.cover[static_cast<size_t>(y * g.width + x)];
                    // Taking the maximum keeps overlapping dots from adding up.
                    c = std::max<uint8_t>(c, static_cast<uint8_t>(a * 255));
                }
        }
    // The ink box copied from the source refers to the bitmap without its margin, so it must be
    // measured again.
    computeInk(g);
    return g;
}

}  // namespace

const Glyph& FontSet::glyph(Face f, char32_t cp, int pixelSize, int embolden, int dots, int widthPercent) {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    const int width = widthPercent == 100 ? 0 : widthPercent;  // 0: the face's own width
    // Face and size share one number, e.g. face 2 at 40 pixels is 2040. Sizes must stay below
    // 1000, or two faces could meet on the same key.
    const auto key = std::make_tuple(static_cast<int>(f) * 1000 + pixelSize, cp, embolden, dots, width);
    auto it = impl_->cache.find(key);
    if (it != impl_->cache.end()) return it->second;
    if (dots > 0) {
        // The plain glyph is fetched through this same method with dots set to 0, so it is cached
        // as well and serves other pitches.
        Glyph d = dotted(glyph(f, cp, pixelSize, embolden, 0, widthPercent), dots);
        return impl_->cache.emplace(key, std::move(d)).first->second;
    }
    FT_Face ft = impl_->face(f);
    // The size belongs to the shared face object and may be left over from another request, so it
    // is set on each miss.
    if (FT_Set_Pixel_Sizes(ft, 0, static_cast<FT_UInt>(pixelSize)) != 0) throw GenError("font size refused");
    Glyph g;
    // 16.16 fixed point, where 65536 is 1.0: 80 percent becomes 52428. Only x is scaled, so the
    // height stays the same.
    FT_Matrix narrow{static_cast<FT_Fixed>(widthPercent) * 65536 / 100, 0, 0, 65536};
    FT_Set_Transform(ft, width ? &narrow : nullptr, nullptr);
    const FT_Error loaded = FT_Load_Char(ft, cp, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
    // The transform stays on the face until changed, so it is cleared before the result of the
    // load is examined; otherwise later glyphs would be narrowed too.
    FT_Set_Transform(ft, nullptr, nullptr);
    if (loaded == 0 && ft->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
        // The strength is in 1/64 pixel, so 64 thickens by one pixel. The advance taken below is
        // not widened by it.
        if (embolden != 0) FT_Outline_Embolden(&ft->glyph->outline, embolden);
        if (FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL) == 0) {
            const FT_Bitmap& bm = ft->glyph->bitmap;
            g.width = static_cast<int>(bm.width);
            g.height = static_cast<int>(bm.rows);
            g.left = ft->glyph->bitmap_left;
            g.top = ft->glyph->bitmap_top;
            g.advance = static_cast<int>(ft->glyph->advance.x >> 6);
            g.cover.resize(static_cast<size_t>(g.width * g.height));
            // Copied row by row because the row stride of the FreeType bitmap can differ from its
            // width.
            for (int y = 0; y < g.height; ++y)
                for (int x = 0; x < g.width; ++x)
                    g.cover[static_cast<size_t>(y * g.width + x)] = bm.buffer[y * bm.pitch + x];
        }
    }
    computeInk(g);
    // A glyph that could not be loaded or rendered is cached as an empty one, so the attempt is
    // not repeated. A character the font lacks normally shows the face's missing-glyph shape
    // instead of failing.
    return impl_->cache.emplace(key, std::move(g)).first->second;
}


namespace {

// The 5 x 7 dot font of a 9-pin printer: rows top to bottom, "#" a dot.
const char* const* nineDotFont(char32_t cp) {
    // Each table needs exactly seven rows of five characters, because pinGlyph reads that fixed
    // size. They are static so that the returned pointer stays valid.
    static const char* const k0[] = {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."};
    static const char* const k1[] = {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."};
    static const char* const k2[] = {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"};
    static const char* const k3[] = {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."};
    static const char* const k4[] = {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."};
    static const char* const k5[] = {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."};
    static const char* const k6[] = {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."};
    static const char* const k7[] = {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."};
    static const char* const k8[] = {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."};
    static const char* const k9[] = {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."};
    static const char* const kPlus[] = {".....", "..#..", "..#..", "#####", "..#..", "..#..", "....."};
    static const char* const kMinus[] = {".....", ".....", ".....", "#####", ".....", ".....", "....."};
    static const char* const kStar[] = {".....", "..#..", "#.#.#", ".###.", "#.#.#", "..#..", "....."};
    static const char* const kSlash[] = {".....", "....#", "...#.", "..#..", ".#...", "#....", "....."};
    static const char* const kLess[] = {"...#.", "..#..", ".#...", "#....", ".#...", "..#..", "...#."};
    static const char* const kMore[] = {".#...", "..#..", "...#.", "....#", "...#.", "..#..", ".#..."};
    static const char* const kPoint[] = {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."};
    static const char* const kX[] = {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"};
    static const char* const kYen[] = {"#...#", ".#.#.", "#####", "..#..", "#####", "..#..", "..#.."};
    switch (cp) {
    case U'0': return k0;
    case U'1': return k1;
    case U'2': return k2;
    case U'3': return k3;
    case U'4': return k4;
    case U'5': return k5;
    case U'6': return k6;
    case U'7': return k7;
    case U'8': return k8;
    case U'9': return k9;
    case U'+': return kPlus;
    case U'-': return kMinus;
    case U'*': return kStar;
    case U'/': return kSlash;
    case U'<': return kLess;
    case U'>': return kMore;
    case U'.': return kPoint;
    case U'X': return kX;
    case U'\u00A5': return kYen;
    // A null result sends pinGlyph to the outline sampling instead.
    default: return nullptr;
    }
}

// Small reproducible hash of a dot's place, for its strength and offset.
uint32_t dotHash(uint32_t a, uint32_t b, uint32_t c) {
    // Unsigned arithmetic wraps by definition, so the result depends only on the three inputs. A
    // glyph therefore looks the same in each run, whatever order the pages are rendered in.
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// Dots struck at grid places (column, row) of pitch px x py; row `baseRow`'s
// dots end on the baseline. Each dot strikes with its own strength and a
// small offset, as worn pins and ribbon give.
Glyph strike(const std::vector<std::pair<int, int>>& dots, double px, double py, double radius, int baseRow,
             int advance, double strength, uint32_t salt) {
    Glyph g;
    g.advance = advance;
    // A character without dots, such as a space, still moves the pen by the advance.
    if (dots.empty()) return g;
    int c0 = 1 << 20, c1 = -(1 << 20), r0 = 1 << 20, r1 = -(1 << 20);
    for (auto [c, r] : dots) c0 = std::min(c0, c), c1 = std::max(c1, c), r0 = std::min(r0, r), r1 = std::max(r1, r);
    // The two extra pixels take up the random offset and the soft edge of the outermost dots.
    const int pad = static_cast<int>(std::ceil(radius)) + 2;
    g.width = static_cast<int>(std::ceil((c1 - c0) * px)) + 2 * pad + 1;
    g.height = static_cast<int>(std::ceil((r1 - r0) * py)) + 2 * pad + 1;
    g.cover.assign(static_cast<size_t>(g.width * g.height), 0);
    // Bitmap row of the baseline: below the centres of row baseRow by a radius.
    const double baseY = pad + (baseRow - r0) * py + radius;
    // top counts pixels from the baseline up to the first bitmap row. With r0 = 0, baseRow = 6, py
    // = 3 and radius 1.4, pad is 4 and the baseline lies at 4 + 18 + 1.4 = 23.4, so top is 23.
    g.top = static_cast<int>(std::lround(baseY));
    // Keeps column 0 at the pen position: the centre of a dot in column c lies about c * px to its
    // right, also for negative columns.
    g.left = static_cast<int>(std::lround(c0 * px)) - pad;
    for (auto [c, r] : dots) {
        const uint32_t h = dotHash(static_cast<uint32_t>(c), static_cast<uint32_t>(r), salt);
        // Separate bytes of the hash give offsets of up to a quarter pixel each way and, below, a
        // strength between 78 and 100 percent of the requested one.
        const double jx = ((h & 0xFF) / 255.0 - 0.5) * 0.5, jy = (((h >> 8) & 0xFF) / 255.0 - 0.5) * 0.5;
        const double s = strength * (0.78 + 0.22 * ((h >> 16) & 0xFF) / 255.0);
        const double cx = pad + (c - c0) * px + jx, cy = pad + (r - r0) * py + jy;
        for (int y = static_cast<int>(cy - radius - 1); y <= static_cast<int>(cy + radius + 1); ++y)
            for (int x = static_cast<int>(cx - radius - 1); x <= static_cast<int>(cx + radius + 1); ++x) {
                if (x < 0 || y < 0 || x >= g.width || y >= g.height) continue;
                const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
                const double a = std::clamp(radius + 0.5 - d, 0.0, 1.0) * s;
                uint8_t& v = g.cover[static_cast<size_t>(y * g.width + x)];
                // Each dot fills a share of the coverage still left, so overlaps grow darker
                // without passing 255: 128 struck at half strength becomes 191.
                v = static_cast<uint8_t>(std::min(255.0, v + a * 255 * (1 - v / 255.0)));
            }
    }
    computeInk(g);
    return g;
}

}  // namespace

const Glyph& FontSet::pinGlyph(Face f, char32_t cp, int pins, int digitHeight, int cellWidth, double wear) {
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
    // Wear is keyed in hundredths, so values that round alike share the glyph drawn for the first
    // of them.
    const int wearKey = static_cast<int>(std::lround(wear * 100));
    const auto key = std::make_tuple(static_cast<int>(f) * 100 + pins, cp, digitHeight, cellWidth, wearKey, 0);
    auto it = impl_->pinCache.find(key);
    if (it != impl_->pinCache.end()) return it->second;
    // A larger wear value prints darker: 0 gives 0.9, and from 1 upward the strength stays at 1.0.
    const double strength = std::clamp(0.9 + 0.1 * wear, 0.7, 1.0);
    std::vector<std::pair<int, int>> dots;
    Glyph g;
    const uint32_t salt = static_cast<uint32_t>(cp) * 131u + static_cast<uint32_t>(pins);
    const char* const* design = pins == 9 ? nineDotFont(cp) : nullptr;
    if (design) {
        // Seven rows from the top of a digit to the baseline; the dot is
        // smaller than the pin pitch, so gaps stay between the dots.
        const double gap = 0.85 + 0.05 * wear;
        // Six pitches plus one dot diameter must fill the digit height. For height 34 and wear 0,
        // py is 34 / 6.85 = 4.96 and the dot is 4.22 wide, so 6 * 4.96 + 4.22 is 34 again.
        const double py = digitHeight / (6.0 + gap);
        const double radius = gap * py / 2;
        // Four pitches and one dot take up to 80 percent of the cell. The upper limit py keeps the
        // columns from standing wider apart than the rows; the clamp needs py to be at least 2.5.
        const double px = std::clamp((cellWidth * 0.8 - 2 * radius) / 4.0, 2.5, py);
        for (int r = 0; r < 7; ++r)
            for (int c = 0; c < 5; ++c)
                if (design[r][c] == '#') dots.emplace_back(c, r);
        g = strike(dots, px, py, radius, 6, cellWidth, strength, salt);
    } else {
        // The outline on the pin grid: 7 rows for a digit with 9 pins (what
        // the dot font lacks), 19 rows with 24.
        const int rows = pins == 9 ? 7 : 19;
        const double py = digitHeight / (rows - 1 + (pins == 9 ? 0.85 : 1.4));
        // With 24 pins the dot diameter is 1.4 pitches at wear 0, so neighbouring dots overlap
        // into closed strokes; with 9 pins it is 0.85 and gaps remain.
        const double radius = (pins == 9 ? 0.85 : 1.4 + 0.15 * wear) * py / 2;
        const double px = py;
        const Glyph& ref = glyph(f, U'0', 100);
        // Picks the size at which one rendered pixel stands for one pin, judged by the ink height
        // of "0" at 100 pixels. If that is 75 and rows is 19, the size is 100 * 18.5 / 75, rounded
        // to 25. The inner limit avoids dividing by zero for a blank "0".
        const int size = std::max(6, static_cast<int>(std::lround(100.0 * (rows - 0.5) / std::max(1, ref.inkBottom - ref.inkTop))));
        // For 24 pins the outline is thickened by 20/64 pixel, so that thin strokes still reach
        // the threshold below.
        const Glyph& src = glyph(f, cp, size, pins == 9 ? 0 : 20);
        // Subtracting src.top counts rows downward from the baseline: the pixel row just above it
        // becomes -1, and descenders get 0 and more.
        for (int y = 0; y < src.height; ++y)
            for (int x = 0; x < src.width; ++x)
                if (src.cover[static_cast<size_t>(y * src.width + x)] >= 110) dots.emplace_back(x + src.left, y - src.top);
        // Row 0 of the grid is the baseline row: dots of row -1 end on it.
        g = strike(dots, px, py, radius, -1, cellWidth, strength, salt);
    }
    return impl_->pinCache.emplace(key, std::move(g)).first->second;
}

FontSet& fonts() {
    // Built on the first call, and the language makes concurrent first calls wait. If the
    // constructor throws, the next call tries again.
    static FontSet set;
    return set;
}

std::u32string decodeUtf8(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The leading bits give the sequence length: 110 means two bytes, 1110 three, and other
        // values from 0x80 up are treated as four. Input is expected to be well-formed UTF-8.
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        // Each following byte adds six bits: C2 A5 gives (2 << 6) | 0x25 = 0xA5. A sequence cut
        // off by the end of the string yields the bits read so far.
        for (int k = 1; k < n && i + static_cast<size_t>(k) < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0x3F);
        out += cp;
        i += static_cast<size_t>(n);
    }
    return out;
}

}  // namespace invoicegen
