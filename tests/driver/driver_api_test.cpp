// The real driver bound from a program folder's driver slot, scanning from the
// SANE test backend (our own SANE configuration: only the "test" backend,
// local devices only) or from a folder feeder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "fpapi.h"
#include "imaging/imagefile.h"
#include "program_folder.h"
#include "platform/dynlib.h"
#include "platform/message.h"
#include "platform/paths.h"
#include "twscan.h"

namespace fs = std::filesystem;

namespace {

// Pages of the test scanner are not invoice-sized: the pipeline reads them and
// stops at the size check.
constexpr int kScanned = kFpBadSize;

using DriverApi = ProgramFolder;
using DriverScan = ProgramFolder;

} // namespace

// Each name is resolved first and the ordinal lookup must then give the same address, so callers
// that bind by number and callers that bind by name reach the same function.
TEST_F(DriverApi, ExportTableByNameAndOrdinal)
{
    install("");
    load();
    const std::pair<int, const char*> exports[] = {
        {2, "FpScannerInitialize"}, {3, "FpScannerTerminate"}, {4, "FpSetScannerMode"},
        {5, "FpGetScannerMode"},    {6, "FpGetNewPage"},       {7, "FpGetPageChoice"},
        {8, "FpCancelScanning"},    {9, "FpGetCharOCRInfo"},   {10, "CharRecog"},
        {12, "FpCheckAreaOk"},      {13, "FpTwainSetup"},      {14, "FpSelectSource"},
        {15, "FpScanerSetting"},
    };
    for (auto [ordinal, name] : exports) {
        void* byName = lib_.symbol(name);
        ASSERT_NE(byName, nullptr) << name;
        EXPECT_EQ(lib_.symbolByOrdinal(ordinal), byName) << name;
    }
    // Ordinal 11 is a gap inside the table, and 1 and 16 lie just outside it. All three must stay
    // empty, since renumbering the exports would hand a caller that binds by number the wrong
    // function.
    EXPECT_EQ(lib_.symbolByOrdinal(11), nullptr);
    EXPECT_EQ(lib_.symbolByOrdinal(1), nullptr);
    EXPECT_EQ(lib_.symbolByOrdinal(16), nullptr);
    EXPECT_EQ(init_(), 0);
    EXPECT_TRUE(messages_.empty());

    auto setMode = lib_.get<FpSetScannerModeFn>("FpSetScannerMode");
    auto getMode = lib_.get<FpGetScannerModeFn>("FpGetScannerMode");
    EXPECT_EQ(getMode(), 0);
    // The mode that is read back is not the value passed in: 3 is accepted with a return of 1, and
    // FpGetScannerMode then reports 1.
    EXPECT_EQ(setMode(3), 1);
    EXPECT_EQ(getMode(), 1);

    // Before any page: no kept records; refused boxes stay unrecognised.
    CharOcrInfo info{};
    EXPECT_EQ(lib_.get<FpGetCharOCRInfoFn>("FpGetCharOCRInfo")(&info), 0);
    auto recog = lib_.get<CharRecogFn>("CharRecog");
    // The box goes in with candidates '7' and '1' and confidence 9, so finding '?' and 0
    // afterwards proves that the refused call overwrote it and did not merely leave it alone.
    for (auto [area, index] : {std::pair{18, 0}, {19, 0}, {3, 191}}) {
        CharBox box{0, 0, 10, 10, {'7', '1', 0, 0}, 9};
        EXPECT_EQ(recog(area, index, 0, &box, nullptr), -1);
        EXPECT_EQ(box.cand[0], '?');
        EXPECT_EQ(box.conf, 0);
    }
}

TEST_F(DriverApi, MissingImageFileGives2WithoutScanning)
{
    install("");
    load();
    // A path that cannot be opened ends the call with kFpNoPage. The page count of 0 below shows
    // that the driver does not fall back to the scanner.
    EXPECT_EQ(page((dir_ / "none.tif").string()), kFpNoPage);
    EXPECT_EQ(page("d:\\nowhere\\x.tif"), kFpNoPage);
    EXPECT_EQ(last().pages, 0);
}

TEST_F(DriverApi, ImagePathFileIsReadAndKept)
{
    install("");
    load();
    imaging::Image img;
    // A blank page of this size passes the size check that stops the test scanner's pages, which
    // is why kFpOk is expected here and not kScanned.
    img.allocate(2600, 2100, 8);
    std::fill(img.pixels.begin(), img.pixels.end(), 255);
    std::string file = (dir_ / "page.JPG").string();
    ASSERT_EQ(imaging::writeImageFile(file, img), 0);
    EXPECT_EQ(page(file), kFpOk);
    // The caller's own path is still in ImagePath after the call, whereas a scanned page comes
    // back with c:\temp1.tif there.
    EXPECT_EQ(std::string(lastPage_.ImagePath), file);
    EXPECT_EQ(last().pages, 0);
    // Unreadable content is no page either.
    std::ofstream(dir_ / "bad.tif") << "not an image";
    EXPECT_EQ(page((dir_ / "bad.tif").string()), kFpNoPage);
}

struct MissingCase {
    const char* file;
    // Not derivable from the file name: for LatchetYS.dll the text names Latchet.dll.
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup and prints the file name in its reports;
// without it the struct would be shown as raw bytes.
void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.file; }

class DriverMissing : public ProgramFolder, public ::testing::WithParamInterface<MissingCase> {
};

TEST_P(DriverMissing, ShowsItsMessageAndFailsTheCalls)
{
    const MissingCase& c = GetParam();
    install("", {c.file});
    load();
    EXPECT_TRUE(sawMessage(c.message, "Error"));  // at load
    // Emptying the list makes the next sawMessage prove that initialisation reports the missing
    // file again, and does not just find the message from loading.
    messages_.clear();
    EXPECT_EQ(init_(), kFpLibraryFailed);
    EXPECT_TRUE(sawMessage(c.message, "Error"));
    // Nothing after the failed start-up may reach a scanner: the page call gives its error code,
    // both source calls return 0, and the scan count stays at 0.
    EXPECT_EQ(page(), kFpUnrecognised);
    EXPECT_EQ(lib_.get<FpSelectSourceFn>("FpSelectSource")(), 0);
    EXPECT_EQ(lib_.get<FpScanerSettingFn>("FpScanerSetting")(nullptr), 0);
    EXPECT_EQ(last().pages, 0);
}

// Tests are named by index because GoogleTest allows only letters, digits and underscores in a
// parameter name, and the file names contain dots.
INSTANTIATE_TEST_SUITE_P(Components, DriverMissing,
                         ::testing::Values(MissingCase{"twrech.dll", "twrech.dll not found!"},
                                           MissingCase{"twrecbill.dll", "twrecbill.dll not found!"},
                                           MissingCase{"LatchetYS.dll", "Latchet.dll not found!"}),
                         [](const auto& p) { return std::to_string(p.index); });

struct ModelCase {
    const char* file;     // left out, or damaged when `damaged`
    bool damaged;
    const char* message;  // start of the message (caption "Error")
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.file << (c.damaged ? " damaged" : " missing"); }

class DriverModels : public ProgramFolder, public ::testing::WithParamInterface<ModelCase> {
};

// Recognisers without their models are no recognisers: the start-up fails
// with 32 and every page with 1, after the component's own message.
TEST_P(DriverModels, StartUpFailsWithoutThem)
{
    const ModelCase& c = GetParam();
    // The file is left out in both kinds of case. A damaged one is then created again with text
    // that is no model, and this has to happen before load() because the message is expected at
    // load.
    install("", {c.file});
    if (c.damaged)
        std::ofstream(bin() / c.file) << "no model in here";
    load();
    // Searching backwards from position 0 can only match at the start of the text, so "twrech.dll:
    // " accepts whatever detail follows the prefix.
    auto shown = [&] {
        for (const auto& m : messages_)
            if (m.caption == "Error" && m.text.rfind(c.message, 0) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(shown());
    messages_.clear();
    EXPECT_EQ(init_(), kFpLibraryFailed);
    EXPECT_TRUE(shown());
    EXPECT_EQ(page(), kFpUnrecognised);
    EXPECT_EQ(last().pages, 0);
}

// qzpenpda.lib appears twice because its two failures are reported differently: a missing file
// gives a "not found!" text, a damaged one a message that starts with RecoCore.dll.
INSTANTIATE_TEST_SUITE_P(Data, DriverModels,
                         ::testing::Values(ModelCase{"twrecbill.dat", false, "twrecbill.dll: "},
                                           ModelCase{"twrech.dat", true, "twrech.dll: "},
                                           ModelCase{"twrece.dat", false, "TWRECE.dll: "},
                                           ModelCase{"qzpenpda.lib", false, "qzpenpda.lib not found!"},
                                           ModelCase{"qzpenpda.lib", true, "RecoCore.dll: "}),
                         [](const auto& p) { return std::to_string(p.index); });

TEST_F(DriverScan, DefaultSettingsAskFor300DpiA4AndFlatbedEndsEveryPage)
{
    install("");
    load();
    EXPECT_EQ(page(), kScanned);
    EXPECT_STREQ(lastPage_.ImagePath, "c:\\temp1.tif");
    twscan::LastScan s = last();
    EXPECT_EQ(s.source.rfind("test:", 0), 0u) << s.source;
    EXPECT_EQ(s.askedResolution, 300);
    EXPECT_EQ(s.resolution, 300);
    EXPECT_NEAR(s.askedLeftMm, 0, 1e-9);
    EXPECT_NEAR(s.askedTopMm, 0, 1e-9);
    // The default window is 8.26 by 11.69 inches, asked for in millimetres: 209.804 by 296.926.
    EXPECT_NEAR(s.askedRightMm, 8.26 * 25.4, 1e-6);
    EXPECT_NEAR(s.askedBottomMm, 11.69 * 25.4, 1e-6);
    EXPECT_FALSE(s.feeder);
    // At 300 dpi the window is 2478 by 3507 pixels. The margin of 6 leaves room for the scanner to
    // round the size.
    EXPECT_NEAR(s.width, 8.26 * 300, 6);
    EXPECT_NEAR(s.height, 11.69 * 300, 6);
    imaging::Image img;
    ASSERT_EQ(imaging::readImageFile("c:\\temp1.tif", img), 0);
    // The multiplication comes before the integer division, so an odd width is rounded down only
    // once: 2478 gives 3717 and 2479 gives 3718.
    EXPECT_EQ(img.width, s.width * 3 / 2);  // binarised after enlarging by 3/2
    EXPECT_EQ(img.bpp, 1);
    // Flatbed: no paper after the page, so every page is followed by a 2.
    EXPECT_EQ(page(), kFpNoPage);
    EXPECT_EQ(page(), kScanned);
    EXPECT_EQ(page(), kFpNoPage);
    // Four calls but two scans: the calls that returned kFpNoPage did not scan anything.
    EXPECT_EQ(last().pages, 2);
}

TEST_F(DriverScan, FeederGivesTenPagesThenOutOfPaper)
{
    install("[Scan]\nScanImageRes=75\nScanImageType=0\n");
    registry("\"Feeder\"=dword:00000001");
    load();
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(page(), kScanned) << i;
    EXPECT_EQ(page(), kFpNoPage);  // the tenth page emptied the feeder
    // The eleventh call must not have added a scan to the count.
    EXPECT_EQ(last().pages, 10);
    // With ScanImageType=0 the scan itself is already one bit deep, before the page file is
    // written.
    EXPECT_EQ(last().depth, 1);
    imaging::Image img;
    ASSERT_EQ(imaging::readImageFile("c:\\temp1.tif", img), 0);
    EXPECT_EQ(img.bpp, 1);
    // A new batch scans again.
    EXPECT_EQ(page(), kScanned);
}

TEST_F(DriverScan, JammedScanGives4)
{
    install("[Scan]\nScanImageRes=75\n");
    // The test backend is told to fail each read with a jam status. No page is completed, so the
    // count stays at 0.
    registry("\"Options\"=\"read-return-value=SANE_STATUS_JAMMED\"");
    load();
    EXPECT_EQ(page(), kFpNoImage);
    EXPECT_EQ(last().pages, 0);
}

TEST_F(DriverScan, ScanThreadScansTheNextSheetWhileAPageIsHandedOver)
{
    install("[Scan]\nDorrel=2\nScanWithADF=1\nScanImageRes=75\n");
    load();
    EXPECT_EQ(init_(), 0);
    EXPECT_EQ(page(), kScanned);
    // Continuous mode with paper: the second sheet is scanned without a new request.
    for (int i = 0; i < 400 && last().pages < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(last().pages, 2);
    EXPECT_EQ(page(), kScanned);
    for (int i = 0; i < 400 && last().pages < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(last().pages, 3);
    // Single-page mode: the page after the next handover is not scanned ahead.
    lib_.get<FpSetScannerModeFn>("FpSetScannerMode")(1);
    // This hands over the third sheet, which was scanned before the mode changed, so the count
    // remains 3.
    EXPECT_EQ(page(), kScanned);
    // That something does not happen cannot be polled for; the fixed pause gives the thread time
    // to scan a fourth sheet if it were going to.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(last().pages, 3);
    // The text says that waiting timed out and the scan thread could not exit.
    EXPECT_FALSE(sawMessage("等待超时，扫描线程无法退出!", "LScanner"));
}

TEST_F(DriverScan, FolderFeederTakesFilesInNameOrder)
{
    install("");
    fs::create_directories(dir_ / "pages");
    // The files are created as 2, 1, 3, so the order of creation cannot pass for name order.
    // Widths of 101, 102 and 103 tell the pages apart after reading.
    for (int i : {2, 1, 3}) {
        imaging::Image img;
        img.allocate(100 + i, 50, 8);
        ASSERT_EQ(imaging::writeImageFile((dir_ / "pages" / ("p" + std::to_string(i) + ".bmp")).string(), img), 0);
    }
    registry("\"Source\"=\"folder:" + (dir_ / "pages").string() + "\"");
    load();
    for (int i : {1, 2, 3}) {
        ASSERT_EQ(page(), kScanned);
        imaging::Image img;
        ASSERT_EQ(imaging::readImageFile("c:\\temp1.tif", img), 0);
        // Page 1 is 101 pixels wide and must come back 202 wide, which identifies the file that
        // was taken.
        EXPECT_EQ(img.width, 2 * (100 + i));  // binarised after enlarging by 2
    }
    EXPECT_EQ(page(), kFpNoPage);
    EXPECT_EQ(page(), kScanned);  // the next batch starts over
}

TEST_F(DriverScan, BatchScannerFlatbedWindowIsFixed)
{
    // Width, height and left offset are set to values that must have no effect: the window asked
    // for below is still 8.5 by 5.4 inches from the corner, 215.9 by 137.16 mm.
    install("[Scan]\nDorrel=3\nScanImageType=1\nScanImageWidth=500\nScanImageHeight=300\nScanImageLeft=50\n");
    load();
    EXPECT_EQ(page(), kScanned);
    twscan::LastScan s = last();
    EXPECT_NEAR(s.askedLeftMm, 0, 1e-9);
    EXPECT_NEAR(s.askedTopMm, 0, 1e-9);
    EXPECT_NEAR(s.askedRightMm, 8.5 * 25.4, 1e-6);
    EXPECT_NEAR(s.askedBottomMm, 5.4 * 25.4, 1e-6);
    EXPECT_FALSE(s.feeder);
    EXPECT_EQ(page(), kFpNoPage);  // a flatbed page ends the batch
}

TEST_F(DriverScan, BatchScannerFeederPagesAndOutOfPaper)
{
    install("[Scan]\nDorrel=3\nScanWithADF=1\nScanImageRes=75\n");
    load();
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(page(), kScanned) << i << " pages " << last().pages;
    EXPECT_EQ(page(), kFpNoPage);
    // Running out after delivered pages ends the batch quietly; the out-of-paper message must not
    // appear here.
    EXPECT_FALSE(sawMessage("扫描仪缺纸!", "提示"));
    // The feeder reporting no documents while a sheet is read: out of paper.
    registry("\"Options\"=\"read-return-value=SANE_STATUS_NO_DOCS\"");
    // The return value is the same as at the normal end of a batch, so only the message tells the
    // two apart. The registry was rewritten after load(), so this also needs the driver to pick up
    // changed options without being loaded again.
    EXPECT_EQ(page(), kFpNoPage);
    EXPECT_TRUE(sawMessage("扫描仪缺纸!", "提示"));
}

TEST_F(DriverScan, BatchScannerMissingGivesInitialisationFailure)
{
    // Only the batch scanner's library is left out. The failure is expected from the page call,
    // with a message saying that the scanner could not be initialised.
    install("[Scan]\nDorrel=3\n", {"mscanv3.dll"});
    load();
    EXPECT_EQ(page(), kFpBatchInitFailed);
    EXPECT_TRUE(sawMessage("扫描仪初始化失败!", "提示"));
}

TEST_F(DriverScan, SelectSourceAndSettingHeadless)
{
    install("[Scan]\nScanImageRes=75\n");
    load();
    EXPECT_EQ(lib_.get<FpSelectSourceFn>("FpSelectSource")(), 1);
    // The registry file is read back only after the selection, to see that the chosen source was
    // really saved.
    std::ifstream reg(dir_ / "registry.reg");
    std::string text((std::istreambuf_iterator<char>(reg)), {});
    EXPECT_NE(text.find("\"Source\"=\"test:0\""), std::string::npos) << text;
    EXPECT_EQ(lib_.get<FpScanerSettingFn>("FpScanerSetting")(nullptr), 1);
    EXPECT_EQ(lib_.get<FpTwainSetupFn>("FpTwainSetup")(), 0);
    // page() is never called in this test, so both counted pages come from the selection and
    // setting calls themselves.
    EXPECT_EQ(last().pages, 2);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(DriverScan, SourceChoiceThatCannotBeSavedIsNoChoice)
{
    install("");
    load();
    // The registry's folder is a file: nothing can be written there.
    std::ofstream(dir_ / "blocked") << "";
    ::setenv("TARVIK_REGISTRY", (dir_ / "blocked" / "registry.reg").c_str(), 1);
    EXPECT_EQ(lib_.get<FpSelectSourceFn>("FpSelectSource")(), 0);
    // This has to be an ASSERT, since the lines below index both entries. The order matters too:
    // first the settings cannot be read, then the choice cannot be saved.
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_EQ(messages_[0].text.rfind("扫描仪的设置无法读取：", 0), 0u) << messages_[0].text;
    EXPECT_EQ(messages_[1].text.rfind("扫描仪的选择无法保存：", 0), 0u) << messages_[1].text;
    for (const auto& m : messages_)
        EXPECT_EQ(m.caption, "提示");
}
