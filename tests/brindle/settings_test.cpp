// "simple.cfg" by scanner type, the TWAIN source names and the numbering of
// saved page images.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "brindle.h"

using namespace brindle;
namespace fs = std::filesystem;

namespace {

// The process number keeps test runs side by side out of each other's folders. Within one run a
// second call with the same name empties the folder again, so each test uses a name of its own.
fs::path freshDir(const std::string& name)
{
    fs::path d = fs::path(BRINDLE_TEST_OUT) / (name + "-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

} // namespace

TEST(BrindleSettings, DefaultsWithoutFile)
{
    corvane::Settings s;
    VatSettings v;
    // The folder exists but the file was never written, so the values below come from the reader
    // itself.
    readVatSettingsFile((freshDir("nocfg") / "simple.cfg").string(), 0, s, v);
    EXPECT_EQ(s.scanPath, corvane::ScanPath::Direct);
    EXPECT_EQ(s.pixelType, 3);
    EXPECT_EQ(s.resolution, 300);
    EXPECT_EQ(s.width, 826);
    EXPECT_EQ(s.height, 1169);
    EXPECT_EQ(v.saveImageNumber, 0);
    EXPECT_EQ(v.scanTo, "");
    EXPECT_EQ(v.sourceName, "");
}

TEST(BrindleSettings, TypeSectionOverScanSection)
{
    const fs::path cfg = freshDir("typed") / "simple.cfg";
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the first read.
    std::ofstream(cfg) << "[About]\nScanTo=d:\\pages\nSaveImageNumber=12\n"
                          "[Scan]\nDorrel=2\nScanImageRes=200\nScanImageWidth=800\nScanImageContrast=40\n"
                          "ScanWithADF=1\nBinMethod=3\n"
                          "[Scan5]\nScanImageRes=400\n"
                          "[Scan25]\nScanImageRes=600\n"
                          "[Scan3]\nDriverVersion=AV690U V2.10\n"
                          "[Scan13]\nDriverVersion=MiraScan@ V4.99\n";
    corvane::Settings s;
    VatSettings v;
    readVatSettingsFile(cfg.string(), 5, s, v);
    EXPECT_EQ(s.scanPath, corvane::ScanPath::Thread);
    // [Scan5] wins over the 200 in [Scan].
    EXPECT_EQ(s.resolution, 400);
    EXPECT_EQ(s.width, 800);  // from [Scan]
    EXPECT_EQ(s.contrast, 0); // no such keys in this build
    EXPECT_EQ(s.useFeeder, 0);
    EXPECT_EQ(s.binMethod, 0);
    // The file's value has no final backslash; the reader adds it.
    EXPECT_EQ(v.scanTo, "d:\\pages\\");
    EXPECT_EQ(v.saveImageNumber, 12);
    EXPECT_EQ(v.sourceName, "AV210");

    // A type above 20 counts as 0: only [Scan], no source.
    readVatSettingsFile(cfg.string(), 25, s, v);
    // Not 600, although the file has a [Scan25]. The 400 from the read before is gone too, so
    // reused structures carry nothing over here.
    EXPECT_EQ(s.resolution, 200);
    EXPECT_EQ(v.sourceName, "");
    EXPECT_EQ(storedType(25), 0);
    EXPECT_EQ(storedType(20), 20);

    // DriverVersion renames type 3's source; type 13 keeps its own for an unknown one.
    readVatSettingsFile(cfg.string(), 3, s, v);
    EXPECT_EQ(v.sourceName, "AV690U V2.10");
    readVatSettingsFile(cfg.string(), 13, s, v);
    // The file's V4.99 is not taken over.
    EXPECT_EQ(v.sourceName, "MiraScan@ V4.03");

    // Type 8 is the batch scanner library.
    readVatSettingsFile(cfg.string(), 8, s, v);
    // The type decides here: the same [Scan] section with Dorrel=2 gave Thread for type 5.
    EXPECT_EQ(s.scanPath, corvane::ScanPath::Batch);
    EXPECT_EQ(v.sourceName, "");
}

TEST(BrindleSettings, SourceNamesByType)
{
    // A type without a name must give an empty string, not a null pointer, which this comparison
    // would fail.
    EXPECT_STREQ(sourceNameOf(0), "");
    EXPECT_STREQ(sourceNameOf(1), "MrScan/32");
    EXPECT_STREQ(sourceNameOf(9), "税务发票专用扫描仪");
    EXPECT_STREQ(sourceNameOf(17), "Kodak Scanner: i30/i40");
    // 19 is within the accepted types yet has no name, while 21 is beyond them.
    EXPECT_STREQ(sourceNameOf(19), "");
    EXPECT_STREQ(sourceNameOf(20), "AV210C2");
    EXPECT_STREQ(sourceNameOf(21), "");
}

TEST(BrindleSettings, SavedPagesWrapAfter9999AndSkipExistingFiles)
{
    const fs::path dir = freshDir("saver");
    Image page;
    page.allocate(40, 30, 8);
    std::fill(page.pixels.begin(), page.pixels.end(), 200);

    PageSaver saver;
    saver.start(9999, dir.string() + "/");
    EXPECT_EQ(saver.save(page), dir.string() + "/img9999.jpg");
    // The number keeps four digits, so 9999 is followed by 0000 and not by 10000.
    EXPECT_EQ(saver.save(page), dir.string() + "/img0000.jpg");
    EXPECT_TRUE(fs::exists(dir / "img9999.jpg"));
    EXPECT_TRUE(fs::exists(dir / "img0000.jpg"));

    // At start-up the number moves past the files that exist.
    std::ofstream(dir / "img0001.jpg") << "x";
    saver.start(9999, dir.string() + "/");
    // Starting from 9999, the search finds 9999, 0000 and 0001 taken, so it wraps as saving does
    // and stops at 2. The one-letter file counts because only its presence matters.
    EXPECT_EQ(saver.next(), 2);

    // A start number of 0 switches saving off, although the wrap can still reach img0000.
    saver.start(0, dir.string() + "/");
    EXPECT_FALSE(saver.on());
}
