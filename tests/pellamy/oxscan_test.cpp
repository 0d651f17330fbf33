// A page through "Pellamy.dll" with the vendor library "OxScan.dll": scanned
// from the SANE test backend through "twscan.dll", read by a scripted
// recognition driver in the place of "Corvane.dll".
#include "fixture.h"

#include "oxscan.h"

using namespace pellamy_test;

namespace {

class PellamyOxScan : public PellamyFolder {
protected:
    void SetUp() override
    {
        PellamyFolder::SetUp();
        link(fs::path(PELLAMY_TEST_BIN) / "OxScan.dll", "OxScan.dll");
        link(fs::path(PELLAMY_TEST_BIN) / "twscanYS.dll", "twscan.dll");
        link(PELLAMY_SCRIPTED_DRIVER, "Corvane.dll");
        setVendorFolder();
    }
};

std::string fileText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST_F(PellamyOxScan, PageFillsTheRecordThroughTheVendorFiles)
{
    const std::string mw = "+4*123-1612//272/1371*17149/4395*8*636-3216>/+<<-975729>+<923/5+4>/1<*9>2++-><228>"
                           "219<9*-0<-53>16947**>283315<*84/8/-*74254770>58904/-+41<***498";
    ASSERT_EQ(mw.size(), 144u);
    // The scripted recogniser's pages: one read, one it cannot read. It is
    // one instance for the process, so this is the only test that uses it.
    std::ofstream(dir_ / "pages.txt") << "page 0\nMw=" << mw
                                      << "\nDM=111001771234\nHM=00300101\nBH=499000112233\nRQ=2026-12-01\n"
                                         "CYR=110105700011122\nSWJG=11101050000\nBID=110101999999999+\n"
                                         "SID=130102666555444\nYF=1850.00\nTax=55.50\nFpKind=01\nend\n"
                                         "page 1\nend\n";
    ::setenv("SCRIPTED_DRIVER_SCRIPT", (dir_ / "pages.txt").c_str(), 1);
    auto window = showClientWindow();

    FpPageResult r;
    std::memset(&r, 0, sizeof r);
    ASSERT_EQ(page(r), kFpOk);
    const std::pair<int, std::string> expected[] = {
        {0, "110105700011122 110101999999999+ 130102666555444 ?"},
        {88, "01"},
        {96, "111001771234"},
        {112, "00300101"},
        {128, "499000112233"},
        {144, "2026-12-01"},
        {160, "11101050000"},
        {176, "1850.00 55.50"},
        {224, mw.substr(0, 36)},
        {288, "c:\\vendor\\ScanImage0001.tif"},
    };
    for (const auto& [offset, value] : expected)
        EXPECT_EQ(slot(r, offset, 88), value) << offset;

    // The vendor's files, numbered; the image is the scanned TIFF.
    const std::string image = fileText(vendorDir() / "ScanImage0001.tif");
    ASSERT_GT(image.size(), 1000u);
    EXPECT_EQ(image.substr(0, 4), std::string("II*\0", 4));
    EXPECT_EQ(fileText(vendorDir() / "ScanOCR0001.txt"),
              "OxScan 1.0\r\n110105700011122 110101999999999+ 130102666555444 ?\r\n01\r\n111001771234\r\n"
              "00300101\r\nJQ499000112233\r\n2026-12-01\r\n11101050000\r\n1850.00 55.50\r\n" +
                  mw.substr(0, 36) + "\r\n" + mw.substr(36, 36) + "\r\n" + mw.substr(72, 36) + "\r\n" +
                  mw.substr(108, 36) + "\r\n");
    EXPECT_FALSE(fs::exists(vendorDir() / "ScanImage.tif"));
    EXPECT_TRUE(messages_.empty());

    EXPECT_EQ(page(), kFpNoPage);
    // The recogniser cannot read the next page: the vendor call fails.
    EXPECT_EQ(page(), kFpBadSize);
}

TEST_F(PellamyOxScan, InterfaceVersionAndAreaAreChecked)
{
    plat::Library ox;
    ASSERT_TRUE(ox.open((vendorDir() / "OxScan.dll").string())) << ox.error();
    auto get = ox.get<OxGetBrindlegInterfaceFn>("OxGetBrindlegInterface");
    ASSERT_TRUE(get);
    EXPECT_EQ(get(99), nullptr);
    OxScanInterface* itf = get(kOxInterfaceVersion);
    ASSERT_NE(itf, nullptr);
    EXPECT_EQ(itf->size, static_cast<int32_t>(sizeof(OxScanInterface)));
    OxArea area{};
    area.size = 16;
    EXPECT_EQ(itf->ScanAndRecogniseAll(nullptr, &area, "c:\\vendor\\a.tif", "c:\\vendor\\a.txt"), kOxBadArgument);
    area.size = sizeof area;
    EXPECT_EQ(itf->ScanAndRecogniseAll(nullptr, &area, nullptr, "c:\\vendor\\a.txt"), kOxBadArgument);
    EXPECT_EQ(itf->ScanAndRecogniseAll(nullptr, nullptr, "c:\\vendor\\a.tif", "c:\\vendor\\a.txt"), kOxBadArgument);
    CharOcrInfo info{};
    EXPECT_EQ(itf->GetCharInfo(&info), 0);  // the recogniser keeps no records
}

// A jammed scanner gives no image: the vendor call fails and writes no files.
TEST_F(PellamyOxScan, NoImageFromTheScanner)
{
    plat::Registry reg;
    reg.writeString("HKEY_CURRENT_USER\\Software\\Holvane\\twscanYS", "Options",
                    "read-return-value=SANE_STATUS_JAMMED");
    reg.save();
    auto window = showClientWindow();
    EXPECT_EQ(page(), kFpBadSize);
    EXPECT_FALSE(fs::exists(vendorDir() / "ScanOCR0001.txt"));

    plat::Library ox;
    ASSERT_TRUE(ox.open((vendorDir() / "OxScan.dll").string()));
    OxScanInterface* itf = ox.get<OxGetBrindlegInterfaceFn>("OxGetBrindlegInterface")(kOxInterfaceVersion);
    OxArea area{};
    area.size = sizeof area;
    EXPECT_EQ(itf->ScanAndRecogniseAll(nullptr, &area, "c:\\vendor\\b.tif", "c:\\vendor\\b.txt"), kOxNoImage);
    EXPECT_FALSE(fs::exists(vendorDir() / "b0001.txt"));
}
