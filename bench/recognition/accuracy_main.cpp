// reco_accuracy: accuracy of the recognition components on glyphs of the
// font family kept out of training, at three noise levels, per class set.
// The models come from "<build>/heldout-<family>/" (components linked beside
// them) unless --folder names another folder; the program folder's own models
// are trained on every family. Readings:
// the engine on grey crops, the first recogniser on 1-bit boxes, the second
// recogniser on 1-bit boxes; each also after rejecting the 1 per cent of
// readings with the lowest margin. The sealed family, which no training or
// tuning decision looks at, is read by the same models in a table of its
// own. Every sample left out is counted, by its reason.

#include "components.h"
#include "render.h"

#include "classifier/classifier.h"
#include "platform/paths.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Renders glyphs of one font family as noisy samples, has the engine and both recognisers read
// each sample, and prints how often they are right. The main function parses the options, checks
// that the models are there, loads them and lists the fonts. Its evaluate lambda then goes through
// noise levels, class sets, faces and glyphs. Each sample adds one reading to every tally of its
// row, and the row is printed once its faces are done. Totals and the legibility buckets outlive a
// call of evaluate, so the closing lines cover both families.
struct Reading {
    bool correct;
    double margin;  // higher is surer
};

struct Tally {
    std::vector<Reading> r;
    double accuracy() const
    {
        // A class set that yields no samples reports 0 instead of dividing by zero.
        if (r.empty()) return 0;
        size_t ok = 0;
        for (const Reading& x : r) ok += x.correct;
        return 100.0 * ok / r.size();
    }
    // Accuracy of the readings kept after dropping the lowest-margin fraction.
    double afterReject(double fraction) const
    {
        if (r.empty()) return 0;
        // Sorting works on a copy, so the tally keeps its readings in drawing order and can be
        // asked again with another fraction.
        std::vector<Reading> s = r;
        // Scores that fit in a byte tie often. The stable sort drops tied readings in the order
        // they were drawn, which keeps the figure the same from run to run.
        std::stable_sort(s.begin(), s.end(), [](const Reading& a, const Reading& b) { return a.margin < b.margin; });
        // The product is cut down to a whole number: 250 readings at 0.01 drop 2, and fewer than
        // 100 drop none, so the result then equals accuracy(). The fraction must stay below 1, or
        // no reading is left to divide by.
        const size_t drop = static_cast<size_t>(s.size() * fraction);
        size_t ok = 0;
        for (size_t i = drop; i < s.size(); ++i) ok += s[i].correct;
        return 100.0 * ok / (s.size() - drop);
    }
};

// Both tables hold ten buckets of {readings, wrong readings}. They are filled at noise level 2
// only and are not reset between families.
size_t g_cnr[10][2] = {};
size_t g_rec[10][2] = {};

// RECO_DUMP=FOLDER: misread samples as PGM files "<kind>_<level>_<true>_<read>_<n>.pgm"
// (grey crops; 1-bit boxes as 0/255).
void dumpSample(const char* kind, int level, int truth, int read, const glyphgen::Sample& s)
{
    // Both statics last for the whole run: the variable is looked up once, and the count runs on
    // across kinds, levels and families, which keeps file names distinct.
    static const char* folder = std::getenv("RECO_DUMP");
    static int count = 0;
    if (!folder) return;
    char name[512];
    // Only the low byte of each code goes into the name, so 0x1a5 shows as a5. A reading of zero
    // or below shows as 00.
    std::snprintf(name, sizeof name, "%s/%s_%d_%02x_%02x_%04d.pgm", folder, kind, level, truth & 0xff,
                  read > 0 ? read & 0xff : 0, count++);
    // fopen does not create folders, so the dump folder must exist already; otherwise the sample
    // is skipped silently.
    FILE* f = std::fopen(name, "wb");
    if (!f) return;
    std::fprintf(f, "P5\n%d %d\n255\n", s.width, s.height);
    // The first letter of kind picks the plane to write: "bits" takes the 1-bit form, "grey" the
    // grey crop.
    const bool bits = kind[0] == 'b';
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            // Pixels are packed with the leftmost in the high bit: x = 10 is found in byte 1 under
            // mask 0x20. A set bit is written as 0, black.
            const uint8_t v = bits ? ((s.bits[static_cast<size_t>(y) * s.stride() + x / 8] & (0x80 >> (x & 7))) ? 0 : 255)
                                   : s.grey[static_cast<size_t>(y) * s.width + x];
            std::fputc(v, f);
        }
    std::fclose(f);
}

} // namespace

int main(int argc, char** argv)
{
    // This name picks both the faces to test and the default model folder. With --folder it picks
    // only the faces, so those models must have been trained without this family for the result to
    // count as held out.
    std::string holdout = "freefont";
    int samples = 6;
    bool upright = false;  // leave out italic and oblique faces
    double printer = 0;    // share of cipher symbols drawn at their printer heights
    double trim = 0;       // share of boxes trimmed as the driver trims them
    std::string folder;
    // Options come in name and value pairs. An unknown name is skipped together with its value,
    // and a last name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--holdout")) holdout = argv[i + 1];
        else if (!std::strcmp(argv[i], "--samples")) samples = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--folder")) folder = argv[i + 1];
        else if (!std::strcmp(argv[i], "--upright")) upright = std::atoi(argv[i + 1]) != 0;
        else if (!std::strcmp(argv[i], "--printer")) printer = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--trim")) trim = std::atof(argv[i + 1]);
    }
    // The default is built after the loop because --holdout may come anywhere on the command line.
    if (folder.empty()) folder = plat::programFolder() + "../heldout-" + holdout;
    if (folder.back() != '/') folder += '/';
    // Opening one model file for reading is the test that the folder holds models, made before
    // Components is constructed on it.
    if (FILE* f = std::fopen((folder + "qzpenpda.lib").c_str(), "rb")) {
        std::fclose(f);
    } else {
        std::fprintf(stderr,
                     "no models in %s: train them without the held-out family with\n"
                     "  glyphtrain --holdout %s --out %s\nand link the components' libraries beside them\n",
                     folder.c_str(), holdout.c_str(), folder.c_str());
        return 1;
    }
    std::printf("Models: %s\n", folder.c_str());
    Components comp(folder);

    std::vector<glyphgen::FontFace> faces;
    std::string error;
    if (!glyphgen::findFonts(faces, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    glyphgen::Renderer renderer;
    // These numbers serve as a bit position for the engine's range and as a plain number for the
    // first recogniser and for classCharset.
    const int classes[] = {0, 1, 2, 4, 5, 10};

    // The family held out of training (every tuning decision has looked at
    // it) and the sealed family (no training or tuning decision looks at
    // it), each in a table of its own.
    std::string sealedFamily;
    // If faces of several families are marked sealed, the last one found gives the name.
    for (const glyphgen::FontFace& face : faces)
        if (face.sealed) sealedFamily = face.family;
    // Declared outside the lambda and captured by reference, so they add up over both families for
    // the closing line.
    size_t totalE11 = 0, totalE11Err = 0, total255 = 0, total255Err = 0;
    auto evaluate = [&](const std::string& family, bool sealedSet) {
        if (sealedSet)
            std::printf("\nSealed family: %s (never trained on; no tuning decision looks at it)%s\n", family.c_str(),
                        upright ? ", upright faces only" : "");
        else
            std::printf("Held-out family: %s%s (Chinese marks and full-width yuan sign: wqy, the only CJK face)\n",
                    family.c_str(), upright ? ", upright faces only" : "");
        if (printer > 0)
            std::printf("Cipher symbols at their printer heights: %.0f%% of the samples\n", 100 * printer);
        if (trim > 0) std::printf("Boxes trimmed as the driver trims them: %.0f%%\n", 100 * trim);
        std::printf("%-5s %-18s %6s | %7s %7s %7s | %7s %7s %7s %7s | %7s | %7s %7s\n", "noise", "class set", "n",
                    "grey", "rej1%", "E11err", "1-bit", "rej1%", "255err", "rej1%2", "twrech", "E=11", "s255");
        // Samples left out, by level: no legible character, shape lost to
        // binarising or faint grey, trimmed away, too large; renders of glyphs a
        // face lacks are counted apart.
        size_t illegible[3] = {}, shapeLost[3] = {}, trimmedAway[3] = {}, tooLarge[3] = {}, noGlyph[3] = {};
        size_t drawn[3] = {};
        for (int level = 0; level < 3; ++level) {
            // The settings are fetched afresh for each level, then the two command line shares are
            // laid over them.
            glyphgen::Augment aug = glyphgen::noiseLevel(level);
            aug.printerHeightChance = printer;
            aug.trimChance = trim;
            for (int cls : classes) {
                const std::string set = glyph::classCharset(cls);
                // Each row has its own fixed seed, for example 1000 + 2 * 97 + 10 = 1204 for level
                // 2 and class 10. Rows therefore repeat between runs and do not depend on each
                // other, but within a row a change in the faces or sample count shifts the later
                // draws.
                glyphgen::Rng rng(1000 + level * 97 + cls);
                // Every sample read adds one entry to each of the four, so their sizes agree
                // within a row.
                Tally grey, bits, second, pair;
                size_t e11 = 0, e11err = 0, s255 = 0, s255err = 0;
                for (const glyphgen::FontFace& face : faces) {
                    const bool held = face.family == family;
                    // The sealed table takes its own family alone. The held-out table also lets in
                    // CJK faces of other families, which supply only variant 2 glyphs below.
                    if (!held && (sealedSet || !face.cjk)) continue;
                    if (upright && (face.name.find("Italic") != std::string::npos ||
                                    face.name.find("Oblique") != std::string::npos))
                        continue;
                    std::vector<std::pair<glyphgen::Style, glyphgen::GlyphSpec>> specs;
                    for (const auto& g : glyphgen::glyphsFor(face, set, glyphgen::Style::Print))
                        if (held || g.variant == 2) specs.push_back({glyphgen::Style::Print, g});
                    // Dot matrix samples are drawn only from monospaced faces of the tested
                    // family.
                    if (held && face.monospace)
                        for (const auto& g : glyphgen::glyphsFor(face, set, glyphgen::Style::DotMatrix))
                            specs.push_back({glyphgen::Style::DotMatrix, g});
                    for (const auto& [style, g] : specs) {
                        if (g.unicode == 0x2013 || g.unicode == 0x2212 || g.unicode == 0x00D8) continue;  // training-only shapes
                        // With the default of 6, a variant 2 glyph gets 48 tries and any other
                        // glyph 6. A failed render uses up its try.
                        const int n = g.variant == 2 ? samples * 8 : samples;
                        int made = 0, failed = 0;
                        for (int i = 0; i < n; ++i) {
                            glyphgen::Sample s;
                            if (!renderer.render(face, g, style, aug, rng, s)) {
                                // The continue in each case moves on to the next sample, so these
                                // losses never count towards the test for a lacking glyph. The
                                // default's break leaves only the switch.
                                switch (s.leftOut) {
                                case glyphgen::Sample::LeftOut::Illegible: ++illegible[level]; continue;
                                case glyphgen::Sample::LeftOut::ShapeLost: ++shapeLost[level]; continue;
                                case glyphgen::Sample::LeftOut::TrimmedAway: ++trimmedAway[level]; continue;
                                case glyphgen::Sample::LeftOut::TooLarge: ++tooLarge[level]; continue;
                                default: break;
                                }
                                ++noGlyph[level];
                                // Only failures before the first success count. A variant 2 glyph
                                // with 48 tries stops after 8, while 6 tries run out before the
                                // limit is reached.
                                if (made == 0 && ++failed >= 8) break;  // the face lacks the glyph
                                continue;
                            }
                            ++made;
                            ++drawn[level];
                            // Engine on the grey crop.
                            int16_t codes[4], dist[2];
                            // The engine takes a bit mask of classes, so class 5 becomes 32. The
                            // range is set before recognize and on the same state.
                            comp.setRange(1 << cls, comp.state);
                            comp.recognize(s.grey.data(), s.height, s.width, codes, dist, comp.state);
                            const bool ok = codes[0] == static_cast<int16_t>(g.code);
                            // Raising the first distance to at least 1 keeps the division below
                            // defined. Distances 20 and 50 give a margin of 2.5.
                            const double b = std::max<double>(dist[0], 1), sd = dist[1];
                            grey.r.push_back({ok, sd / b});
                            if (!ok) dumpSample("grey", level, g.code, codes[0], s);
                            if (!ok && std::getenv("RECO_VERBOSE"))
                                std::printf("  grey %c read %c (%d %d) %s %s %dx%d\n", g.code, codes[0] > 0 ? codes[0] : '?',
                                            dist[0], dist[1], face.name.c_str(),
                                            style == glyphgen::Style::DotMatrix ? "dots" : "print", s.width, s.height);
                            // The strict test asks for a ratio above 3: with b = 10, a second
                            // distance of 31 counts and 30 does not.
                            if (3 * b < sd) {
                                ++e11;
                                e11err += !ok;
                            }
                            // Recognisers on the 1-bit box.
                            uint8_t box[2048] = {};
                            // The box is 128 rows of 16 bytes. Narrower rows are copied to the
                            // start of their slot and the zeroed rest stays blank; anything beyond
                            // 128 pixels either way is cut off.
                            for (int y = 0; y < s.height && y < 128; ++y)
                                std::memcpy(box + y * 16, s.bits.data() + y * s.stride(), std::min(s.stride(), 16));
                            uint8_t res[12];
                            comp.billRecog(box, res, cls, 20000);
                            // The code comes low byte first: 0xa4 then 0x01 make 0x01a4.
                            const uint16_t c0 = static_cast<uint16_t>(res[0] | (res[1] << 8));
                            const bool okb = c0 == g.code;
                            bits.r.push_back({okb, static_cast<double>(res[10])});
                            if (!okb) dumpSample("bits", level, g.code, c0, s);
                            if (!okb && std::getenv("RECO_VERBOSE"))
                                std::printf("  bits %c read %c (score %d) %s %s %dx%d\n", g.code, c0 > 0 ? c0 : '?',
                                            res[10], face.name.c_str(),
                                            style == glyphgen::Style::DotMatrix ? "dots" : "print", s.width, s.height);
                            if (res[10] == 255) {
                                ++s255;
                                s255err += !okb;
                            }
                            if (level == 2) {
                                // Contrast is cut to a whole number, so 3.7 falls in bucket 3, and
                                // 9 or more share the last one.
                                const int gb = std::min(9, static_cast<int>(s.greyCnr));
                                ++g_cnr[gb][0];
                                g_cnr[gb][1] += !ok;
                                // The kept share is counted in tenths: 0.85 falls in bucket 8. A
                                // full 1.0 would give 10, so the cap puts it in bucket 9.
                                const int rb = std::min(9, static_cast<int>(s.bitRecall * 10));
                                ++g_rec[rb][0];
                                g_rec[rb][1] += !okb;
                            }
                            uint16_t hc = 0;
                            comp.hRecog(box, &hc);
                            // This recogniser supplies no score here, so the margin is a constant
                            // and only plain accuracy is printed for it.
                            second.r.push_back({hc == g.code, 0});
                            // Both recognisers: a reading the second one contradicts ranks below every agreed one.
                            pair.r.push_back({okb, static_cast<double>(res[10]) - (hc == c0 ? 0 : 256)});
                        }
                    }
                }
                totalE11 += e11;
                totalE11Err += e11err;
                total255 += s255;
                total255Err += s255err;
                // The two error columns are counts, while the last two give the share of the row's
                // readings that reached the top confidence.
                std::printf("%-5d %-18s %6zu | %6.2f%% %6.2f%% %7zu | %6.2f%% %6.2f%% %7zu %6.2f%% | %6.2f%% | %6.1f%% %6.1f%%\n",
                            level, set.c_str(), grey.r.size(), grey.accuracy(), grey.afterReject(0.01), e11err,
                            bits.accuracy(), bits.afterReject(0.01), s255err, pair.afterReject(0.01), second.accuracy(),
                            grey.r.empty() ? 0.0 : 100.0 * e11 / grey.r.size(),
                            bits.r.empty() ? 0.0 : 100.0 * s255 / bits.r.size());
            }
        }
        for (int level = 0; level < 3; ++level) {
            // Glyphs the faces lack stay out of this sum and of the percentage: 950 read and 50
            // left out give 5.00%.
            const size_t out = illegible[level] + shapeLost[level] + trimmedAway[level] + tooLarge[level];
            std::printf("level %d: %zu samples read, %zu left out (%.2f%%): %zu illegible (strokes under twice the noise, "
                        "1-bit form under a third of them), %zu shape lost to binarising or faint grey, %zu trimmed to "
                        "under half, %zu over 128 pixels; %zu renders of glyphs the faces lack\n",
                        level, drawn[level], out, drawn[level] + out ? 100.0 * out / (drawn[level] + out) : 0.0,
                        illegible[level], shapeLost[level], trimmedAway[level], tooLarge[level], noGlyph[level]);
        }
    };
    evaluate(holdout, false);
    // When the sealed family is itself named as the holdout, a second pass would count its
    // readings twice in the totals.
    if (!sealedFamily.empty() && sealedFamily != holdout)
        evaluate(sealedFamily, true);
    std::printf("engine confidence 11 (3b < s): %zu readings, %zu wrong; score 255: %zu readings, %zu wrong\n",
                totalE11, totalE11Err, total255, total255Err);
    if (std::getenv("RECO_LEGIBILITY")) {
        std::printf("grey by contrast to noise (level 2): ");
        // Each entry reads bucket:wrong/total, so 3:12/40 means 12 of 40 readings in bucket 3 were
        // wrong.
        for (int i = 0; i < 10; ++i) std::printf(" %d:%zu/%zu", i, g_cnr[i][1], g_cnr[i][0]);
        std::printf("\n1-bit by share of the strokes kept (tenths):");
        for (int r = 0; r < 10; ++r) std::printf(" %d:%zu/%zu", r, g_rec[r][1], g_rec[r][0]);
        std::printf("\n");
    }
    return 0;
}
