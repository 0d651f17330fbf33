/*
 * Checks the driver's helpers on made-up input: settings read from a text file, the parameter
 * block filled from such settings, and two area checks that answer with a bit mask, 0 for a pass.
 * The settings cases go through a real file, because the reader takes a path. The cipher and date
 * cases start from a zeroed BlockBuffer and place one character per box, so boxes not written stay
 * all zero.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "cipher_check.h"
#include "session.h"

namespace fs = std::filesystem;

namespace {

// The name depends only on the process id, so a second call overwrites the file of the first. The
// stream is a temporary that ends with its statement, so the text is flushed and closed before the
// path is returned.
std::string writeCfg(const std::string& text)
{
    fs::path f = fs::temp_directory_path() / ("corvane-cfg-" + std::to_string(::getpid()) + ".cfg");
    std::ofstream(f) << text;
    return f.string();
}

} // namespace

TEST(DriverSettings, DefaultsWhenMissing)
{
    corvane::Settings s = corvane::readSettingsFile("/nonexistent/simpleYS.cfg");
    EXPECT_EQ(s.scanPath, corvane::ScanPath::Direct);
    EXPECT_EQ(s.pixelType, 3);
    EXPECT_EQ(s.resolution, 300);
    EXPECT_EQ(s.width, 826);
    EXPECT_EQ(s.height, 1169);
    EXPECT_EQ(s.left, 0);
    EXPECT_EQ(s.top, 0);
    EXPECT_EQ(s.binMethod, 0);
    EXPECT_EQ(s.showSetup, 0);
    EXPECT_EQ(s.sampleCollect, 0);
}

TEST(DriverSettings, KeysSectionsAndBinMethodClamp)
{
    // A value outside 0 to 6 becomes 6 on either side: 9 gives 6, and -1 gives 6 as well, not 0.
    struct Case {
        const char* value;
        int method;
    } cases[] = {{"0", 0}, {"6", 6}, {"3", 3}, {"9", 6}, {"-1", 6}};
    for (const auto& c : cases) {
        std::string file = writeCfg(std::string("[scan]\nDorrel=2\nScanImageRes=200\nscanwithadf=1\nBinMethod=") +
                                    c.value + "\n[Twain]\nShowSetup=1\n[Recognize]\nSampleCollect=1\n");
        corvane::Settings s = corvane::readSettingsFile(file);
        EXPECT_EQ(s.binMethod, c.method) << c.value;
        EXPECT_EQ(s.scanPath, corvane::ScanPath::Thread);
        EXPECT_EQ(s.resolution, 200);
        EXPECT_EQ(s.useFeeder, 1);
        EXPECT_EQ(s.showSetup, 1);
        EXPECT_EQ(s.sampleCollect, 1);
        std::remove(file.c_str());
    }
}

TEST(DriverSettings, BatchScannerParameterBlock)
{
    corvane::Settings s;
    s.pixelType = 1;
    s.resolution = 300;
    s.bright = 7;
    s.left = 10;
    s.top = 20;
    s.useFeeder = 1;
    MScanParams p;
    corvane::fillMScanParams(p, s, "/tmp/x.tif");
    EXPECT_EQ(p.size, 392);
    EXPECT_EQ(p.pixelMode, 1);
    EXPECT_EQ(p.brightness, 7);
    EXPECT_EQ(p.brightness2, 7);
    // At resolution 300 the edges are the settings times 3: left 10 gives 30, and right is (10 +
    // 826) * 3 = 2508, with width and height at their defaults.
    EXPECT_EQ(p.left, 30);
    EXPECT_EQ(p.top, 60);
    EXPECT_EQ(p.right, (10 + 826) * 3);
    EXPECT_EQ(p.bottom, (20 + 1169) * 3);
    EXPECT_EQ(p.batchMode, 3);
    EXPECT_STREQ(p.title, "FP Scan");
    EXPECT_STREQ(p.path, "/tmp/x.tif");
    EXPECT_EQ(p.useFeeder, 1);
    s.pixelType = 3;  // 2 - 3 limited to 0
    corvane::fillMScanParams(p, s, "x");
    EXPECT_EQ(p.pixelMode, 0);
    // 2 - -4 is 6, limited to 2 at the upper end.
    s.pixelType = -4;
    corvane::fillMScanParams(p, s, "x");
    EXPECT_EQ(p.pixelMode, 2);
}

namespace {

void putCipher(BlockBuffer& b, const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        CharBox& box = b.box[0][i];
        box.right = box.bottom = 10;
        box.cand[0] = static_cast<uint8_t>(text[i]);
    }
}

// An empty kind writes nothing and leaves the boxes of row 19 zero, which is how the cases without
// a kind are made.
void putKind(BlockBuffer& b, const char* kind)
{
    for (int i = 0; i < 2 && kind[i]; ++i) {
        b.box[19][i].bottom = 5;
        b.box[19][i].cand[0] = static_cast<uint8_t>(kind[i]);
    }
}

} // namespace

TEST(DriverCipher, LineChecks)
{
    // 32 zeros check to ed88, written ">-88".
    const std::string good = std::string(32, '0') + ">-88";
    // One digit changes while the check characters stay, so only this line fails.
    std::string bad = good;
    bad[5] = '1';
    // A line is 36 characters, 32 plus 4 of check. A kind ending in 1 expects four lines, 144
    // characters, and one ending in 2 expects five, 180.
    struct Case {
        const char* kind;
        std::string text;
        int mask;
    } cases[] = {
        {"01", good + good + good + good, 0},
        {"01", good + good + bad + good, 1},
        {"01", good + good + good, 1},  // short: missing characters count as zero bytes
        {"02", good + good + good + good + good, 0},
        {"02", good + good + good + good, 1},
        {"11", good + good + good + good, 0},  // the second character decides
        {"", good + good + good + good + good, 0},  // no kind: 5 lines
        {"", good + good + good + good, 1},
    };
    for (const auto& c : cases) {
        auto b = std::make_unique<BlockBuffer>();
        std::memset(b.get(), 0, sizeof *b);
        putKind(*b, c.kind);
        putCipher(*b, c.text);
        EXPECT_EQ(corvane::checkCipherArea(*b), c.mask) << c.kind << " " << c.text.size();
    }
}

// A failure sets bit 2, value 4, for area 2, as the cipher check sets bit 0 for area 0.
TEST(DriverDate, AreaTwoMustReadAsADateOfThisCentury)
{
    struct Case {
        const char* date;  // first candidates of area 2's boxes
        int mask;
    } cases[] = {
        {"2008Y05M17", 0},
        {"2008-12-31", 0},  // dashed marks
        {"2008Y13M17", 4},  // month 13
        {"2008Y00M17", 4},
        {"2008Y05M00", 4},  // day 00
        {"2008Y05M32", 4},
        {"1908Y05M17", 4},  // year "19.."
        {"2308Y05M17", 4},  // third digit above 2
        {"2008Y05M1", 4},   // short date
        {"2008Y0?M17", 4},
        {"", 0},            // no boxes: no date placed
    };
    for (const auto& c : cases) {
        auto b = std::make_unique<BlockBuffer>();
        std::memset(b.get(), 0, sizeof *b);
        for (size_t i = 0; c.date[i]; ++i) {
            CharBox& box = b->box[2][i];
            box.right = box.bottom = 10;
            box.cand[0] = static_cast<uint8_t>(c.date[i]);
        }
        EXPECT_EQ(corvane::checkDateArea(*b), c.mask) << c.date;
    }
}
