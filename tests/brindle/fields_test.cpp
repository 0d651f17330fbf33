// The driver's own field reading: cutting, the per-cent sign, the region
// measure, glyph templates and their re-reading, the FpOcrMx description and
// the VAT areas' limits in CharRecog.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "brindle.h"

using namespace brindle;

namespace {

struct Page {
    Image img;
    std::vector<uint8_t*> rows;
    Page(int w, int h)
    {
        img.allocate(w, h, 1);
        std::fill(img.pixels.begin(), img.pixels.end(), 0);
        rows = corvane::rowPointers(img);
    }
    void set(int x, int y) { img.row(y)[x >> 3] = static_cast<uint8_t>(img.row(y)[x >> 3] | (0x80 >> (x & 7))); }
    void block(int l, int t, int r, int b)
    {
        for (int y = t; y < b; ++y)
            for (int x = l; x < r; ++x)
                set(x, y);
    }
    void glyph(const Glyph& g, int l, int t)
    {
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x)
                if (g.ink(x, y))
                    set(l + x, t + y);
    }
};

std::vector<Glyph> typeGlyphs()
{
    std::vector<Glyph> g;
    EXPECT_TRUE(readGlyphFile(std::string(BRINDLE_TEST_VAT) + "/type.dat", g));
    return g;
}

const Glyph* glyphOf(const std::vector<Glyph>& gs, char c)
{
    for (const Glyph& g : gs)
        if (g.code == static_cast<uint8_t>(c))
            return &g;
    return nullptr;
}

} // namespace

TEST(BrindleFields, CutsCharactersAndLeavesRulesAndSpecksOut)
{
    Page p(400, 100);
    p.block(10, 20, 13, 90);   // a rule over the whole height
    p.block(40, 30, 60, 70);   // character
    p.block(70, 35, 88, 70);   // character
    p.block(120, 50, 121, 51); // speck
    p.block(100, 22, 103, 25); // speck above the line
    p.block(150, 30, 180, 70); // a wide last box: per-cent sign
    p.block(200, 75, 240, 76); // what the eraser left of two crossing rules
    p.block(220, 40, 221, 88);
    const auto cut = cutCharacters(p.rows.data(), 400, 100, {0, 20, 400, 90}, 30);
    ASSERT_EQ(cut.size(), 3u);
    EXPECT_EQ(cut[0].box.left, 40);
    EXPECT_EQ(cut[0].box.right, 60);
    EXPECT_EQ(cut[0].box.top, 30);
    EXPECT_EQ(cut[0].box.bottom, 70);
    EXPECT_EQ(cut[1].box.top, 35);
    auto rate = cut;
    dropPercentSign(rate);
    EXPECT_EQ(rate.size(), 2u);
    auto sign = std::vector<CutCharacter>(cut.begin() + 2, cut.end());
    dropPercentSign(sign);
    EXPECT_EQ(sign.size(), 1u);  // a lone character is a digit
    // Outside the page nothing is cut.
    EXPECT_TRUE(cutCharacters(p.rows.data(), 400, 100, {500, 0, 600, 50}, 30).empty());
}

TEST(BrindleFields, CutsByPiecesAndKeepsPrintWhoseMiddleIsInside)
{
    Page p(400, 100);
    // Two characters whose columns touch but whose ink does not.
    p.block(40, 30, 60, 50);
    p.block(55, 52, 75, 70);
    // A per-cent sign whose stroke the binarisation lost: two rings apart.
    p.block(90, 30, 98, 40);
    p.block(102, 60, 110, 70);
    // What the line eraser left of a rule: a hairline.
    p.block(84, 25, 86, 60);
    // A character across the rectangle's right edge, gathered whole, and
    // the neighbour cell's print across its left edge, left out.
    p.block(118, 30, 136, 70);
    p.block(18, 30, 34, 70);
    const auto cut = cutCharacters(p.rows.data(), 400, 100, {30, 20, 130, 90}, 24, 12);
    ASSERT_EQ(cut.size(), 4u);
    EXPECT_EQ(cut[0].box.right, 60);
    EXPECT_EQ(cut[1].box.left, 55);
    EXPECT_EQ(cut[2].pieces, 2);
    EXPECT_EQ(cut[2].box.left, 90);
    EXPECT_EQ(cut[2].box.right, 110);
    EXPECT_EQ(cut[3].box.left, 118);
    EXPECT_EQ(cut[3].box.right, 136);
    auto rate = std::vector<CutCharacter>(cut.begin(), cut.begin() + 3);
    dropPercentSign(rate);
    EXPECT_EQ(rate.size(), 2u);
}

TEST(BrindleFields, RegionMeasuresInkAndRules)
{
    Page p(3000, 1000);
    const vatform::Rect r = kRegion;
    EXPECT_EQ(measureRegion(p.img, r).inkPerMille, 0);
    p.block(r.left, 400, r.right, 403);  // a horizontal rule, 3 rows
    p.block(2000, r.top, 2002, r.bottom);  // a vertical rule
    RegionMeasure m = measureRegion(p.img, r);
    EXPECT_EQ(m.lines, 2);
    EXPECT_LT(m.inkPerMille, kRegionInkEnough);
    p.block(r.left, 450, r.right, 520);
    m = measureRegion(p.img, r);
    EXPECT_GE(m.inkPerMille, kRegionInkEnough);
    EXPECT_EQ(regionReport({123, 4}, {1, 2, 3, 4}), "ink=123\nlines=4\nregion=1,2,3,4\n");

    // Placed from the found cipher boxes.
    VatBlockBuffer b{};
    EXPECT_EQ(regionRect(b).left, kRegion.left);
    const vatform::Field& f = vatform::kFields[0];
    b.box[0][0] = {f.rect.left + 20, f.rect.top + (f.rect.height() - f.charHeight) / 2 - 10, f.rect.left + 40,
                   f.rect.top + 50, {'1'}, 11};
    EXPECT_EQ(regionRect(b).left, kRegion.left + 20);
    EXPECT_EQ(regionRect(b).top, kRegion.top - 10);
}

TEST(BrindleFields, GlyphFilesAndTemplateRereading)
{
    const std::vector<Glyph> glyphs = typeGlyphs();
    ASSERT_FALSE(glyphs.empty());
    std::vector<Glyph> font;
    EXPECT_TRUE(readGlyphFile(std::string(BRINDLE_TEST_VAT) + "/font1.lib", font));
    std::vector<Glyph> none;
    EXPECT_FALSE(readGlyphFile(std::string(BRINDLE_TEST_OUT) + "/no-such-file.lib", none));

    const Glyph* seven = glyphOf(glyphs, '7');
    ASSERT_NE(seven, nullptr);
    Page p(300, 200);
    p.glyph(*seven, 50, 40);
    CharBox box{};
    box = {45, 35, 50 + seven->width + 5, 40 + seven->height + 5, {'1', '7', 0, 0}, 5};
    const TemplateMatch m = matchTemplates(glyphs, p.rows.data(), box, "1234567890");
    EXPECT_EQ(m.code, '7');
    EXPECT_LT(m.distance, kTemplateDistance);

    // An unsure box takes the template's reading; the engine's moves down.
    ASSERT_TRUE(rereadBox(glyphs, p.rows.data(), box, "1234567890"));
    EXPECT_EQ(box.cand[0], '7');
    EXPECT_EQ(box.cand[1], '1');
    EXPECT_EQ(box.conf, kTemplateConfBelow);
    // A box the templates read alike is confirmed.
    CharBox agreed = {45, 35, 50 + seven->width + 5, 40 + seven->height + 5, {'7', '1', 0, 0}, 6};
    ASSERT_TRUE(rereadBox(glyphs, p.rows.data(), agreed, "1234567890"));
    EXPECT_EQ(agreed.cand[0], '7');
    EXPECT_EQ(agreed.conf, kTemplateAgreeConf);
    // A sure box is left as it is.
    CharBox sure = {45, 35, 50 + seven->width + 5, 40 + seven->height + 5, {'1', 0, 0, 0}, 10};
    EXPECT_FALSE(rereadBox(glyphs, p.rows.data(), sure, "1234567890"));
    EXPECT_EQ(sure.cand[0], '1');
    // A blot matches no template well enough.
    Page blot(300, 200);
    blot.block(50, 40, 80, 90);
    CharBox blotBox = {45, 35, 85, 95, {'8', 0, 0, 0}, 3};
    EXPECT_FALSE(rereadBox(glyphs, blot.rows.data(), blotBox, "1234567890"));
}

TEST(BrindleFields, DescriptionAndFieldText)
{
    EXPECT_EQ(builtInDescription().size(), static_cast<size_t>(kOcrMxFields));
    const uint8_t desc[] = {3, 1, 1, 1, 2, 1 | 2, 1 | 16, 0};
    const auto entries = parseDescription(desc);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1], (std::vector<uint8_t>{3, 17}));
    EXPECT_TRUE(parseDescription(nullptr).empty());

    std::vector<CharBox> boxes(4);
    boxes[0].cand[0] = 'l';             // delivered as "1"
    boxes[1].cand[0] = 'B';
    boxes[1].cand[1] = '8';             // first allowed candidate
    boxes[2].cand[0] = '.';             // not allowed: "?"
    boxes[3].cand[0] = '5';
    boxes[3].cand[1] = '6';
    EXPECT_EQ(fieldText(boxes, 0, {1, 1, 1, 1}), "18?5");
    EXPECT_EQ(fieldText(boxes, 1, {1, 1, 1, 1}), "18?6");
    EXPECT_EQ(fieldText(boxes, 0, {1, 1}), "18");
}

TEST(BrindleFields, CharRecogRefusesAreasAbove9AndIndexesAbove119)
{
    const corvane::AreaClasses classes = vatClasses();
    corvane::RecogFunctions fn;
    corvane::RecogPage page;
    page.width = page.height = 100;
    CharBox box{10, 10, 20, 20, {}, 0};
    EXPECT_EQ(corvane::recogniseBox(fn, page, 10, 0, 0, &box, nullptr, classes), -1);
    EXPECT_EQ(corvane::recogniseBox(fn, page, 9, 120, 0, &box, nullptr, classes), -1);
    EXPECT_EQ(corvane::recogniseBox(fn, page, 9, 119, 0, &box, nullptr, classes), 0);
    EXPECT_EQ(box.cand[0], '?');
    EXPECT_EQ(vatAreaClass(9), 4);
    EXPECT_STREQ(vatClassCharacters(4), "1234567890X");
    EXPECT_STREQ(vatClassCharacters(3), "1234567890");
}
