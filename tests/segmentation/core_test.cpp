// Page image, working areas, block buffer contract, recognition hook and
// cache, glyph file reading.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "blocks.h"
#include "bmp_file.h"
#include "glyphs.h"
#include "invoicegen/invoicegen.h"
#include "latchetpage/page.h"

using namespace latchet;
namespace fs = std::filesystem;

namespace {

// The process id in the name keeps test processes that run at the same time apart. A folder left
// behind under the same name is deleted first, so the caller starts with an empty one; deleting it
// afterwards is the caller's job.
fs::path tempDir(const std::string& name)
{
    const fs::path d = fs::temp_directory_path() / ("latchet-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

// Right and bottom are exclusive here: box(100, 100, 110, 110) covers 10 by 10 pixels. The value
// initialisation zeroes the remaining candidates, which the memcmp checks further down rely on.
CharBox box(int l, int t, int r, int b, char code = 0, int conf = 0)
{
    CharBox x{};
    x.left = l;
    x.top = t;
    x.right = r;
    x.bottom = b;
    x.cand[0] = static_cast<uint8_t>(code);
    x.conf = conf;
    return x;
}

// A memory page with ink rectangles.
struct MemPage {
    int width, height, stride;
    std::vector<uint8_t> bits;
    std::vector<uint8_t*> rows;
    // The rows point into bits, so bits must keep its size, and a copied MemPage would still point
    // at the original's pixels. The stride rounds up to whole bytes, 38 for a width of 300. All
    // bits start at 0, which is paper.
    MemPage(int w, int h) : width(w), height(h), stride((w + 7) / 8), bits(static_cast<size_t>(stride) * h)
    {
        for (int y = 0; y < h; ++y) rows.push_back(bits.data() + static_cast<size_t>(y) * stride);
    }
    // Sets the ink bits of a half-open rectangle, the leftmost pixel being the highest bit of its
    // byte: x = 100 is byte 12, mask 0x80 >> 4 = 0x08. Nothing is clipped, so the rectangle has to
    // lie on the page.
    void fill(int l, int t, int r, int b)
    {
        for (int y = t; y < b; ++y)
            for (int x = l; x < r; ++x) rows[y][x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
};

// Test recogniser: counts calls, reads the ink of the box through the rows
// and answers with the scripted code and confidence.
struct Script {
    // The recogniser is a plain function without a context argument, so its script and its records
    // sit in a global that SetUp resets. The -1 values tell "not called yet" from a real 0.
    int calls = 0;
    int lastInk = -1;
    int lastBlock = -1, lastIndex = -1, lastTotal = -1;
    uint8_t** lastRows = nullptr;
    char code = 'A';
    int conf = 11;
    int result = 0;
} g_script;

// Overwrites the box as a real recogniser would. The 'Z' in the second candidate marks a record
// that came through here; a record made by the decimal point rule has 0 there.
int32_t scriptedRecog(int32_t block, int32_t index, int32_t total, CharBox* b, uint8_t** rows)
{
    ++g_script.calls;
    g_script.lastBlock = block;
    g_script.lastIndex = index;
    g_script.lastTotal = total;
    g_script.lastRows = rows;
    int ink = 0;
    // Tests that set no image pass null rows, and the ink then stays 0. With rows, the box is not
    // checked against the page, so a test has to keep it inside.
    for (int y = b->top; rows && y < b->bottom; ++y)
        for (int x = b->left; x < b->right; ++x) ink += (rows[y][x >> 3] >> (7 - (x & 7))) & 1;
    g_script.lastInk = ink;
    b->cand[0] = static_cast<uint8_t>(g_script.code);
    b->cand[1] = 'Z';
    b->conf = g_script.conf;
    return g_script.result;
}

// The page and the segmentation state are global, so each test starts by dropping the image and
// resetting the state. A MemPage belongs to the test body and is destroyed before TearDown, so
// until endImage runs the page may hold rows that are gone and must not be read.
class LatchetCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_script = Script{};
        endImage();
        resetPageState();
        state().recogniser = &scriptedRecog;
    }
    void TearDown() override
    {
        endImage();
        state().recogniser = nullptr;
    }
};

} // namespace

// The accepted sizes are exactly 768 by 576, marked as a video frame, and pages from 2500 by 1500
// up to a height of 4096. The cases sit on both sides of each of these limits; no upper limit for
// the width is tried.
TEST_F(LatchetCore, SetImageFileSizeRules)
{
    const fs::path dir = tempDir("sizes");
    struct Case {
        int w, h;
        int cut;
        int32_t result;
        bool video;
    } cases[] = {
        {768, 576, 0, 1, true},     {768, 577, 0, 0, false},  {2499, 3000, 0, 0, false}, {2500, 1500, 0, 1, false},
        {2500, 1499, 0, 0, false},  {2800, 4096, 0, 1, false}, {2800, 4097, 0, 0, false}, {767, 576, 0, 0, false},
        {2500, 1500, 1, 0, false},  // one row short of its header's size
    };
    for (const Case& c : cases) {
        const std::string path = (dir / ("p" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".bmp")).string();
        segtest::writeFile(path, segtest::blankBmp(c.w, c.h, c.cut));
        SCOPED_TRACE(path);
        EXPECT_EQ(setFileImage(path.c_str()), c.result);
        // Mode, mapping and return value have to agree: a refused file leaves neither a mode nor a
        // mapping behind.
        EXPECT_EQ(page().mode, c.result ? ImageMode::File : ImageMode::None);
        EXPECT_EQ(page().videoFrame, c.video);
        EXPECT_EQ(page().map != nullptr, c.result == 1);
        if (c.result) {
            EXPECT_EQ(page().width, c.w);
            EXPECT_EQ(page().height, c.h);
            EXPECT_STREQ(page().path, path.c_str());
        }
        // Ending the image after each case also clears the path, so the next case cannot pass on
        // values left by this one.
        endImage();
        EXPECT_EQ(page().mode, ImageMode::None);
        EXPECT_EQ(page().path[0], 0);
    }
    EXPECT_EQ(setFileImage((dir / "missing.bmp").c_str()), 0);
    // Four bytes carry the right signature but are shorter than the 14-byte BMP file header, so
    // the size fields cannot be read.
    segtest::writeFile((dir / "tiny.bmp").string(), {'B', 'M', 1, 2});
    EXPECT_EQ(setFileImage((dir / "tiny.bmp").c_str()), 0);
    EXPECT_EQ(setFileImage(dir.c_str()), 0);  // a folder
    fs::remove_all(dir);
}

// A refused file must not leave the earlier page in place, or later block calls would work on the
// wrong image. The memory page is set first to give the failed call something to release.
TEST_F(LatchetCore, RefusedFileReleasesThePreviousImage)
{
    MemPage mem(100, 100);
    setMemoryImage(100, 100, mem.rows.data());
    EXPECT_EQ(setFileImage("/nonexistent/page.bmp"), 0);
    EXPECT_EQ(page().mode, ImageMode::None);
    EXPECT_EQ(page().rows, nullptr);
}

TEST_F(LatchetCore, FilePageReadsTopDownInPlace)
{
    // An invoicegen page written as a 1-bit BMP, read back pixel for pixel.
    invoicegen::PageOptions o;
    // A fixed seed gives the same page on each run, so a mismatch can be reproduced.
    o.seed = 3;
    o.depth = invoicegen::PixelDepth::Bit1;
    o.format = invoicegen::FileFormat::Bmp;
    const invoicegen::Page pg = invoicegen::renderPage(o);
    const fs::path dir = tempDir("gen");
    const std::string path = invoicegen::writePage(pg, (dir / "page").string());
    ASSERT_EQ(setFileImage(path.c_str()), 1);
    ASSERT_EQ(page().width, pg.image.width);
    ASSERT_EQ(page().height, pg.image.height);
    long mismatches = 0, ink = 0;
    for (int y = 0; y < pg.image.height; ++y)
        for (int x = 0; x < pg.image.width; ++x) {
            // Grey 0 is ink in the rendered page and anything else is paper, which is compared
            // with what ink() reads from the file.
            const bool want = pg.image.grey(x, y) == 0;
            ink += want;
            mismatches += page().ink(x, y) != want;
        }
    EXPECT_EQ(mismatches, 0);
    // Without this a blank page would pass too, as paper on both sides gives no mismatches.
    EXPECT_GT(ink, 10000);
    // Rows point into the mapping; outside the page reads as paper.
    const auto* base = static_cast<const uint8_t*>(page().map);
    EXPECT_TRUE(page().rows[0] >= base && page().rows[0] < base + page().mapSize);
    EXPECT_FALSE(page().ink(-1, 0));
    EXPECT_FALSE(page().ink(0, page().height));
    endImage();
    fs::remove_all(dir);
}

// A memory page has no size rules, and even 0 by 0 is accepted. The buffer holds only 40 by 30
// pixels while larger sizes are announced, so no pixel may be read until the true size is set
// again below the loop.
TEST_F(LatchetCore, MemoryPageAnySize)
{
    MemPage mem(40, 30);
    mem.fill(0, 0, 40, 30);
    const int sizes[][2] = {{768, 576}, {768, 577}, {2499, 3000}, {40, 30}, {1, 1}, {0, 0}};
    for (const auto& s : sizes) {
        EXPECT_EQ(setMemoryImage(s[0], s[1], mem.rows.data()), 1);
        EXPECT_EQ(page().mode, ImageMode::Memory);
        EXPECT_EQ(page().videoFrame, s[0] == 768 && s[1] == 576);
    }
    setMemoryImage(40, 30, mem.rows.data());
    EXPECT_TRUE(page().ink(39, 29));
    // x = 40 would be byte 5 of a row that has bytes 0 to 4, so the bound has to be checked before
    // the row is read.
    EXPECT_FALSE(page().ink(40, 29));
    EXPECT_EQ(page().rows, mem.rows.data());  // the caller's rows, not a copy
}

// The area grows as B, AB, ABD, ABCD. An insert is refused at 6, beyond the four boxes, and at -1.
// Text is compared only after updateText, since the test relies on that call to bring it into line
// with the boxes.
TEST_F(LatchetCore, WorkingAreaInsertRemoveAndBound)
{
    BlockArea a;
    EXPECT_TRUE(a.append(box(10, 0, 20, 30, 'B')));
    EXPECT_TRUE(a.insert(0, box(0, 0, 9, 30, 'A')));
    EXPECT_TRUE(a.append(box(30, 0, 40, 30, 'D')));
    EXPECT_TRUE(a.insert(2, box(21, 0, 29, 30, 'C')));
    EXPECT_FALSE(a.insert(6, box(1, 1, 2, 2)));
    EXPECT_FALSE(a.insert(-1, box(1, 1, 2, 2)));
    a.updateText();
    EXPECT_STREQ(a.text, "ABCD");
    EXPECT_TRUE(a.remove(1));
    // Three boxes are left after the first removal, so index 3 is one past the last.
    EXPECT_FALSE(a.remove(3));
    a.updateText();
    EXPECT_STREQ(a.text, "ACD");
    // The record freed by the shift is zeroed, so the boxes still end in a zero record and no
    // stale D remains behind them.
    EXPECT_EQ(a.boxes[3].bottom, 0);
    EXPECT_EQ(a.boxes[3].cand[0], 0);

    BlockArea full;
    for (int i = 0; i < kMaxBoxes; ++i) ASSERT_TRUE(full.append(box(i, 0, i + 1, 30, 'x')));
    EXPECT_FALSE(full.append(box(0, 0, 1, 30, 'y')));
    EXPECT_FALSE(full.insert(0, box(0, 0, 1, 30, 'y')));
    EXPECT_EQ(full.count, kMaxBoxes);
    // The array has a record beyond the kMaxBoxes usable ones. It stays zero even after refused
    // calls, so a full area ends like the others.
    EXPECT_EQ(full.boxes[kMaxBoxes].bottom, 0);
    full.updateText();
    EXPECT_EQ(std::strlen(full.text), static_cast<size_t>(kMaxBoxes));
}

// Fills some areas, copies them into a buffer preset to 0xAB and checks which bytes changed. The
// preset is what makes the difference visible between a record written as zero and one left alone.
TEST_F(LatchetCore, BlockBufferContract)
{
    SegState& s = state();
    for (int i = 0; i < 3; ++i) s.areas[2].append(box(100 + 30 * i, 200, 120 + 30 * i, 240, static_cast<char>('1' + i), 11));
    for (int i = 0; i < 7; ++i) s.areas[14].append(box(100 + 30 * i, 900, 120 + 30 * i, 940, 'X', 11));
    // A full area is the edge case for the end record, which then falls on index kMaxBoxes.
    for (int i = 0; i < kMaxBoxes; ++i) s.areas[0].append(box(i, 10, i + 1, 40, '+', 9));
    s.areas[18].append(box(1, 1, 5, 5, 'Q'));  // never left standing in a real page
    s.areas[18] = BlockArea{};
    s.areas[5].count = -1;                      // a failed cut counts as empty
    publishLayout(2);

    std::vector<uint8_t> raw(sizeof(BlockBuffer), 0xAB);
    auto* buf = reinterpret_cast<BlockBuffer*>(raw.data());
    copyBlocks(buf);
    const CharBox zero{};
    auto isZero = [&](const CharBox& b) { return std::memcmp(&b, &zero, sizeof b) == 0; };
    EXPECT_EQ(buf->box[2][1].cand[0], '2');
    EXPECT_TRUE(isZero(buf->box[2][3]));
    // A block takes 4800 bytes and a record 24. Block 2 has boxes in records 0 to 2 and its end
    // record at 3, so byte 9600 + 96 = 9696 is the first byte of record 4 and keeps the preset.
    EXPECT_EQ(raw[4800 * 2 + 24 * 4], 0xAB);  // only the boxes and the end record are written
    EXPECT_TRUE(isZero(buf->box[18][0]));
    EXPECT_TRUE(isZero(buf->box[5][0]));
    EXPECT_EQ(buf->box[14][5].cand[0], 'X');
    EXPECT_EQ(buf->box[14][6].cand[0], 0);   // last code left to the caller
    // Only the code of the seventh box is blanked. Its coordinates are still delivered, so the
    // caller can find the box and the zero code does not make it an end record.
    EXPECT_EQ(buf->box[14][6].bottom, 940);
    EXPECT_TRUE(isZero(buf->box[14][7]));
    EXPECT_TRUE(isZero(buf->box[0][kMaxBoxes]));  // a full slot still ends in a zero record
    EXPECT_EQ(buf->box[0][kMaxBoxes - 1].cand[0], '+');
    // Slot 19 carries the layout kind as two digits, "02" for publishLayout(2). Their bottom of 1
    // keeps these records from being all zero, the form that marks the end.
    const CharBox* kind = buf->box[19];
    EXPECT_EQ(kind[0].cand[0], '0');
    EXPECT_EQ(kind[1].cand[0], '2');
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(kind[i].left | kind[i].top | kind[i].right, 0);
        EXPECT_EQ(kind[i].bottom, 1);
    }
    EXPECT_TRUE(isZero(kind[2]));
    // Publishing again replaces the two digits: the text is "01", not "0201".
    publishLayout(1);
    EXPECT_STREQ(state().areas[19].text, "01");
}

// In blocks 5, 6 and 11 a 10 by 10 box is answered as '.' without asking the recogniser, with
// confidence 0 and no second candidate. Elsewhere the same box goes to the recogniser.
TEST_F(LatchetCore, SmallBlobIsADecimalPointOnlyInAmountBlocks)
{
    MemPage mem(300, 200);
    mem.fill(100, 100, 110, 110);
    setMemoryImage(300, 200, mem.rows.data());
    for (int block : {5, 6, 11}) {
        CharBox b = box(100, 100, 110, 110);
        EXPECT_EQ(recognizeBox(block, 0, 0, &b), 1);
        EXPECT_EQ(b.cand[0], '.');
        EXPECT_EQ(b.cand[1], 0);
        EXPECT_EQ(b.conf, 0);
    }
    EXPECT_EQ(g_script.calls, 0);
    g_script.result = 7;
    CharBox b = box(100, 100, 110, 110);
    // The rectangle is the one just answered as a point, so the call reaching the recogniser also
    // shows that such an answer is not put into the cache. The recogniser's result, 7, is passed
    // through.
    EXPECT_EQ(recognizeBox(2, 3, 0, &b), 7);
    EXPECT_EQ(g_script.calls, 1);
    // 10 by 10 filled pixels give 100, so the recogniser received the rows and the box unshifted.
    EXPECT_EQ(g_script.lastInk, 100);
    EXPECT_EQ(g_script.lastBlock, 2);
    EXPECT_EQ(g_script.lastIndex, 3);
    EXPECT_EQ(g_script.lastRows, mem.rows.data());
    EXPECT_EQ(b.cand[0], 'A');
    // 15 pixels in either direction is no decimal point.
    CharBox tall = box(100, 100, 110, 115);
    recognizeBox(5, 1, 0, &tall);
    EXPECT_EQ(g_script.calls, 2);
}

// A box becomes '-' in blocks 4 and 7 from index 11 on, if it is at most 9 high, at least 16 wide
// and starts at least 11 below the top of the box before it. Each refused case changes one value
// of the first case, so it tests a single limit.
TEST_F(LatchetCore, HyphenRule)
{
    struct Case {
        int block, index, h, w, topBelowPrevious;
        bool hyphen;
    } cases[] = {
        {4, 11, 9, 16, 11, true},  {7, 15, 5, 30, 20, true},  {4, 10, 9, 16, 11, false}, {4, 11, 10, 16, 11, false},
        {4, 11, 9, 15, 11, false}, {4, 11, 9, 16, 10, false}, {16, 11, 9, 16, 11, false}, {5, 11, 9, 16, 11, false},
    };
    for (const Case& c : cases) {
        // Needed between cases: the last two use the same rectangle, and the second of them would
        // otherwise be answered from the cache without a call. The reset also empties the areas
        // but leaves the recogniser set.
        resetPageState();
        g_script.calls = 0;
        BlockArea& a = state().areas[c.block];
        // The boxes before the tested one have their top at 500, so an offset of 11 puts the
        // tested box at 511. The last of them is the one the rule measures against.
        for (int i = 0; i < c.index; ++i) a.append(box(30 * i, 500, 30 * i + 20, 535, '1', 11));
        CharBox b = box(30 * c.index, 500 + c.topBelowPrevious, 30 * c.index + c.w, 500 + c.topBelowPrevious + c.h);
        const int r = recognizeBox(c.block, c.index, 0, &b);
        SCOPED_TRACE(testing::Message() << c.block << " " << c.index << " " << c.h << " " << c.w << " " << c.topBelowPrevious);
        EXPECT_EQ(b.cand[0] == '-', c.hyphen);
        EXPECT_EQ(g_script.calls, c.hyphen ? 0 : 1);
        if (c.hyphen) {
            EXPECT_EQ(r, 1);
        }
    }
}

// The cache is keyed by the rectangle alone; block and index play no part. A hit copies the whole
// stored record over the caller's box and returns 0, not the recogniser's earlier result of 3.
TEST_F(LatchetCore, IdenticalRectanglesAreRecognisedOnce)
{
    MemPage mem(300, 200);
    setMemoryImage(300, 200, mem.rows.data());
    g_script.code = '7';
    g_script.conf = 10;
    g_script.result = 3;
    CharBox first = box(20, 20, 40, 60);
    EXPECT_EQ(recognizeBox(3, 0, 0, &first), 3);
    // With the script changed, a second call would show up as 'Q' instead of the stored '7'.
    g_script.code = 'Q';
    CharBox again = box(20, 20, 40, 60);
    again.conf = 2;
    EXPECT_EQ(recognizeBox(9, 4, 0, &again), 0);  // other block: same rectangle, cached record
    EXPECT_EQ(g_script.calls, 1);
    EXPECT_EQ(std::memcmp(&again, &first, sizeof first), 0);
    // One pixel more at the bottom is already another rectangle.
    CharBox other = box(20, 20, 40, 61);
    recognizeBox(3, 1, 0, &other);
    EXPECT_EQ(g_script.calls, 2);
    EXPECT_EQ(other.cand[0], 'Q');
    // A new page forgets the cache.
    resetPageState();
    CharBox later = box(20, 20, 40, 60);
    recognizeBox(3, 0, 0, &later);
    EXPECT_EQ(g_script.calls, 3);
}

// Offers five rectangles more than fit. A full cache keeps what it has and takes nothing new: the
// last stored rectangle, kCacheSize - 1, still hits, while kCacheSize + 2 was seen in the loop and
// goes to the recogniser again.
TEST_F(LatchetCore, CacheHoldsAtMost319Records)
{
    for (int i = 0; i < kCacheSize + 5; ++i) {
        CharBox b = box(i, 0, i + 20, 30);
        recognizeBox(2, 0, 0, &b);
    }
    EXPECT_EQ(state().cache.count, kCacheSize);
    const int calls = g_script.calls;
    CharBox cached = box(kCacheSize - 1, 0, kCacheSize + 19, 30);
    recognizeBox(2, 0, 0, &cached);
    EXPECT_EQ(g_script.calls, calls);
    CharBox beyond = box(kCacheSize + 2, 0, kCacheSize + 22, 30);
    recognizeBox(2, 0, 0, &beyond);
    EXPECT_EQ(g_script.calls, calls + 1);
}

// Three corrections follow the recogniser. A box under 18 high in an amount block falls from
// confidence 8 to 6; a "$" from index 3 on falls from 9 to 6; and in blocks 5 and 6 a "$" at most
// 24 wide, after a first box that is "$", becomes '6' with confidence 11. The neighbouring cases
// show the values at which each one stops.
TEST_F(LatchetCore, DollarCorrections)
{
    struct Case {
        int block, index, h, w;
        char firstBox;  // code of the block's first box, 0 for none
        char code;
        int conf;
        char wantCode;
        int wantConf;
    } cases[] = {
        {5, 1, 17, 20, 0, '3', 8, '3', 6},     // low box in an amount
        {5, 1, 18, 20, 0, '3', 8, '3', 8},
        {6, 1, 17, 20, 0, '3', 7, '3', 7},
        {2, 1, 17, 20, 0, '3', 11, '3', 11},   // not an amount block
        {2, 3, 30, 20, 0, '$', 9, '$', 6},     // late "$"
        {2, 2, 30, 20, 0, '$', 9, '$', 9},
        {2, 3, 30, 20, 0, '$', 8, '$', 8},
        {5, 1, 30, 20, '$', '$', 9, '6', 11},  // second "$" after a "$" is a 6
        {6, 4, 30, 24, '$', '$', 11, '6', 11},
        {5, 1, 30, 25, '$', '$', 9, '$', 9},   // too wide
        {5, 1, 30, 20, '1', '$', 9, '$', 9},   // first box is no "$"
        {11, 1, 30, 20, '$', '$', 9, '$', 9},  // not block 5 or 6
    };
    for (const Case& c : cases) {
        // The cases share one corner and often one size, so without the reset the cache would
        // answer with the record of an earlier case.
        resetPageState();
        if (c.firstBox) state().areas[c.block].append(box(0, 100, 20, 130, c.firstBox, 11));
        g_script.code = c.code;
        g_script.conf = c.conf;
        CharBox b = box(100, 100, 100 + c.w, 100 + c.h);
        recognizeBox(c.block, c.index, 0, &b);
        SCOPED_TRACE(testing::Message() << "block " << c.block << " index " << c.index << " " << c.code << c.conf);
        EXPECT_EQ(b.cand[0], static_cast<uint8_t>(c.wantCode));
        EXPECT_EQ(b.conf, c.wantConf);
        // The cache holds the corrected record.
        CharBox again = box(100, 100, 100 + c.w, 100 + c.h);
        recognizeBox(c.block, c.index, 0, &again);
        EXPECT_EQ(again.cand[0], b.cand[0]);
        EXPECT_EQ(again.conf, b.conf);
    }
}

// In block 5 this 10 by 10 box would count as a decimal point, yet it stays as it was. The check
// for a recogniser therefore comes before that rule, and the call returns 0.
TEST_F(LatchetCore, NoRecogniserLeavesTheBox)
{
    state().recogniser = nullptr;
    CharBox b = box(100, 100, 110, 110, 'k', 4);
    EXPECT_EQ(recognizeBox(5, 0, 0, &b), 0);
    EXPECT_EQ(b.cand[0], 'k');
    EXPECT_EQ(b.conf, 4);
}

TEST_F(LatchetCore, InkTotalReachesTheRecogniser)
{
    CharBox b = box(0, 0, 20, 30);
    MemPage mem(50, 50);
    setMemoryImage(50, 50, mem.rows.data());
    recognizeBox(0, 5, 12345, &b);
    EXPECT_EQ(g_script.lastTotal, 12345);
    EXPECT_EQ(g_script.lastBlock, 0);
}

// A record is two zero bytes, the code with its low byte first, the number of rows, the width, and
// then the rows padded to whole bytes. A record cut off at the end is dropped and the load still
// succeeds with the complete ones.
TEST(LatchetGlyphs, ReadsRecordsAndStopsAtACutOffRecord)
{
    const fs::path dir = tempDir("glyphs");
    std::vector<uint8_t> f = {0, 0, 'A', 0, 2, 9, 0xFF, 0x80, 0x41, 0x00,  // 2 rows of 9 pixels
                              0, 0, 0x34, 0x12, 1, 8, 0x3C,                 // code 0x1234
                              0, 0, 'B', 0, 3, 8, 0x01};                    // cut off
    segtest::writeFile((dir / "g.pnt").string(), f);
    GlyphStore store;
    ASSERT_TRUE(loadGlyphFile((dir / "g.pnt").string(), store));
    ASSERT_EQ(store.index.size(), 2u);
    EXPECT_EQ(store.index[0].code, 'A');
    EXPECT_EQ(store.index[0].width, 9);
    EXPECT_EQ(store.index[0].height, 2);
    EXPECT_EQ(store.index[1].code, 0x1234);
    EXPECT_EQ(store.bitmaps[store.index[1].offset], 0x3C);
    // Two rows of 9 pixels take 2 * 2 = 4 bytes and one row of 8 takes 1. Nothing of the cut-off
    // record may be left in the bitmaps.
    EXPECT_EQ(store.bitmaps.size(), 5u);
    // A failed load also empties a store that was filled before, so old glyphs are not taken for
    // those of the new file.
    EXPECT_FALSE(loadGlyphFile((dir / "none.pnt").string(), store));
    EXPECT_TRUE(store.index.empty());
    fs::remove_all(dir);
}
