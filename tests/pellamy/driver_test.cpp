// "Pellamy.dll" loaded from a folder, with a scripted vendor library in the
// vendor folder that the registry names.
#include "fixture.h"

using namespace pellamy_test;

namespace {

class PellamyDriver : public PellamyFolder {
protected:
    // A vendor folder with the scripted vendor library and a wrapper.
    void installVendor(bool wrapperWithDsInfo = true)
    {
        link(PELLAMY_OXSCAN_DOUBLE, "OxScan.dll");
        link(wrapperWithDsInfo ? fs::path(PELLAMY_TEST_BIN) / "twscanYS.dll" : fs::path(PELLAMY_WRAPPER_DOUBLE),
             "twscan.dll");
        setVendorFolder();
    }
    void vendorText(const std::string& text)
    {
        std::ofstream(dir_ / "vendor.txt", std::ios::binary) << text;
        ::setenv("OXDOUBLE_TEXT", (dir_ / "vendor.txt").c_str(), 1);
    }
    int scans() const
    {
        int n = 0;
        for (const auto& l : vendorLog())
            n += l.rfind("scan ", 0) == 0;
        return n;
    }
    template <typename F> F fn(const char* name) { return lib_.get<F>(name); }
};

} // namespace

TEST_F(PellamyDriver, ExportsOrdinalsAndPlainCalls)
{
    const std::pair<int, const char*> exports[] = {
        {2, "FpScannerInitialize"}, {3, "FpScannerTerminate"}, {4, "FpSetScannerMode"},
        {5, "FpGetScannerMode"},    {6, "FpGetNewPage"},       {7, "FpGetPageChoice"},
        {8, "FpCancelScanning"},    {9, "FpGetCharOCRInfo"},   {10, "CharRecog"},
        {11, "FpGetVersion"},
    };
    for (auto [ordinal, name] : exports) {
        void* byName = lib_.symbol(name);
        ASSERT_NE(byName, nullptr) << name;
        EXPECT_EQ(lib_.symbolByOrdinal(ordinal), byName) << name;
    }
    for (int ordinal : {1, 12, 14, 15})
        EXPECT_EQ(lib_.symbolByOrdinal(ordinal), nullptr) << ordinal;
    for (const char* missing : {"FpSelectSource", "FpScanerSetting", "FpCheckAreaOk", "FpTwainSetup"})
        EXPECT_EQ(lib_.symbol(missing), nullptr) << missing;

    EXPECT_EQ(fn<FpScannerInitializeFn>("FpScannerInitialize")(), 0);
    auto terminate = fn<FpScannerTerminateFn>("FpScannerTerminate");
    for (auto [flag, result] : {std::pair{0, 0}, {5, 1}, {-1, 1}})
        EXPECT_EQ(terminate(flag), result) << flag;
    EXPECT_EQ(fn<FpGetScannerModeFn>("FpGetScannerMode")(), 0);
    EXPECT_EQ(fn<FpSetScannerModeFn>("FpSetScannerMode")(7), 1);
    EXPECT_EQ(fn<FpGetScannerModeFn>("FpGetScannerMode")(), 7);
    EXPECT_TRUE(messages_.empty());
}

// Each way of missing the interface, then the interface found: the page call
// fails with 16 (every second call is the alternating 2), the four announcing
// exports and the character query give -4 and show nothing; once the
// interface is had, the four show their own names.
TEST_F(PellamyDriver, VendorInterfaceMissingThenFound)
{
    auto window = showClientWindow();
    auto recog = fn<CharRecogFn>("CharRecog");
    auto version = fn<int32_t (*)()>("FpGetVersion");
    auto choice = fn<FpGetPageChoiceFn>("FpGetPageChoice");
    auto cancel = fn<FpCancelScanningFn>("FpCancelScanning");
    auto charInfo = fn<FpGetCharOCRInfoFn>("FpGetCharOCRInfo");
    auto expectNoInterface = [&](const char* step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(page(), kFpBadSize);
        EXPECT_EQ(page(), kFpNoPage);
        CharBox box{};
        CharOcrInfo info{};
        EXPECT_EQ(recog(0, 0, 0, &box, nullptr), -4);
        EXPECT_EQ(version(), -4);
        EXPECT_EQ(choice(nullptr, nullptr), -4);
        EXPECT_EQ(cancel(), -4);
        EXPECT_EQ(charInfo(&info), -4);
        EXPECT_TRUE(messages_.empty());
        EXPECT_EQ(scans(), 0);
    };

    expectNoInterface("no registry value");
    setVendorFolder();
    expectNoInterface("no OxScan.dll in the vendor folder");
    installVendor(false);
    expectNoInterface("wrapper without TwainGetDSInfo");

    installVendor(true);
    CharBox box{};
    EXPECT_EQ(recog(0, 0, 0, &box, nullptr), 0);
    EXPECT_EQ(version(), 0);
    EXPECT_EQ(choice(nullptr, nullptr), 1);
    EXPECT_EQ(cancel(), 1);
    std::vector<std::string> shown;
    for (const auto& m : messages_) {
        shown.push_back(m.text);
        EXPECT_EQ(m.caption, "");
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"CharRecog", "FpGetVersion", "FpGetPageChoice", "FpCancelScanning"}));
    EXPECT_EQ(vendorLog(), std::vector<std::string>{"interface 100"});  // obtained once, kept
}

TEST_F(PellamyDriver, NoClientWindowGives16WithoutScanning)
{
    installVendor();
    vendorText("x\r\n");
    EXPECT_EQ(page(), kFpBadSize);
    EXPECT_EQ(scans(), 0);
    EXPECT_EQ(page(), kFpNoPage);  // the flag alternates whatever the outcome
    auto window = showClientWindow();
    EXPECT_EQ(page(), kFpOk);
    EXPECT_EQ(scans(), 1);
    window.reset();  // the client ends
    EXPECT_EQ(page(), kFpNoPage);
    EXPECT_EQ(page(), kFpBadSize);
    EXPECT_EQ(scans(), 1);
}

TEST_F(PellamyDriver, PagesAlternateAndTheTextFillsTheRecord)
{
    installVendor();
    auto window = showClientWindow();
    // An empty line between two fields does not count; line 6 loses its
    // first two characters.
    vendorText("HEADER\r\nL2-88\r\n\r\n01\n4400000000\r1234567\r\nAB1234\r\n2026-12-01\r\n"
               "11101050000\r\n1850.00 55.50\r\nTEN\r\n");
    FpPageResult r;
    std::memset(&r, 0, sizeof r);
    ASSERT_EQ(page(r), kFpOk);
    const std::pair<int, std::string> expected[] = {
        {0, "L2-88"},    {88, "01"},          {96, "4400000000"},     {112, "1234567"},
        {128, "1234"},   {144, "2026-12-01"}, {160, "11101050000"}, {176, "1850.00 55.50"},
        {224, "TEN"},    {288, "c:\\vendor\\ScanImage0001.tif"},
    };
    for (const auto& [offset, value] : expected)
        EXPECT_EQ(slot(r, offset, 64), value) << offset;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
    for (size_t i = pellamy::kRecordBytes; i < sizeof r; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_TRUE(messages_.empty());

    auto log = vendorLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "interface 100");
    EXPECT_EQ(log[1],
              "scan window=Ostrel Scann Class|Ostrel Scanning|hidden owner=TApplication|Holvane抵扣联信息企业采集系统"
              " area=32,0,0,0,0 image=c:\\vendor\\ScanImage.tif text=c:\\vendor\\ScanOCR.txt");

    EXPECT_EQ(page(), kFpNoPage);  // at once, without the vendor
    EXPECT_EQ(scans(), 1);
    EXPECT_EQ(page(), kFpOk);
    EXPECT_EQ(scans(), 2);
}

TEST_F(PellamyDriver, VendorFailureAndMissingTextFile)
{
    installVendor();
    auto window = showClientWindow();
    vendorText("H\r\nfield\r\n");
    ::setenv("OXDOUBLE_RESULT", "3", 1);
    EXPECT_EQ(page(), kFpBadSize);
    EXPECT_EQ(page(), kFpNoPage);
    ::setenv("OXDOUBLE_RESULT", "-1", 1);
    EXPECT_EQ(page(), kFpBadSize);
    EXPECT_EQ(page(), kFpNoPage);

    // Success without a text file: the record stays as it was.
    ::unsetenv("OXDOUBLE_RESULT");
    ::unsetenv("OXDOUBLE_TEXT");
    fs::remove(vendorDir() / "ScanOCR0001.txt");
    FpPageResult r;
    std::memset(&r, 'Z', sizeof r);
    EXPECT_EQ(page(r), kFpOk);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
    for (size_t i = 0; i < sizeof r; ++i)
        ASSERT_EQ(bytes[i], 'Z') << i;
    EXPECT_EQ(scans(), 3);
}

// Lines longer than the line limit or their field, more lines than ten and a
// file longer than 1023 bytes: every value is cut inside its field, and no
// byte outside the written strings changes.
TEST_F(PellamyDriver, LimitsKeepEveryWriteInsideItsField)
{
    installVendor();
    auto window = showClientWindow();
    const std::string l99(99, '9');
    std::string text = std::string(238, 'H') + "\r\n"   // line 1: 240 bytes
                       + std::string(150, 'A') + "\r\n"  // line 2: cut to 99, then to 87
                       + "ABCDEFGHIJKL\r\n";             // line 3: field of 8
    for (int line = 4; line <= 9; ++line)
        text += l99 + "\r\n";
    text += "0123456789ABCDEFGHIJ\r\nELEVEN\r\n";
    ASSERT_GT(text.size(), pellamy::kMaxFileBytes);
    // Line 10 starts before byte 1023 and is cut there.
    const size_t line10 = text.find("0123456789");
    ASSERT_LT(line10, pellamy::kMaxFileBytes);
    ASSERT_LT(line10 + 20, text.size());
    ASSERT_LT(pellamy::kMaxFileBytes, line10 + 20);
    vendorText(text);

    FpPageResult r;
    std::memset(&r, 0xAA, sizeof r);
    ASSERT_EQ(page(r), kFpOk);
    std::vector<unsigned char> expected(sizeof r, 0xAA);
    auto put = [&](int offset, const std::string& v) {
        std::memcpy(expected.data() + offset, v.c_str(), v.size() + 1);
    };
    put(0, std::string(87, 'A'));
    put(88, "ABCDEFG");
    for (int offset : {96, 112, 128, 144, 160})
        put(offset, std::string(15, '9'));
    put(176, std::string(47, '9'));
    put(224, std::string("0123456789ABCDEFGHIJ").substr(0, pellamy::kMaxFileBytes - line10));
    put(288, "c:\\vendor\\ScanImage0001.tif");
    const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
    for (size_t i = 0; i < sizeof r; ++i)
        ASSERT_EQ(bytes[i], expected[i]) << "byte " << i;
}

TEST_F(PellamyDriver, CharacterRecordTakesConfidencesFromDistances)
{
    installVendor();
    auto charInfo = fn<FpGetCharOCRInfoFn>("FpGetCharOCRInfo");
    struct Case {
        const char* pairs;
        std::vector<unsigned char> expected;  // from byte 12, through the end mark
        int sure;
    };
    const Case cases[] = {
        {"A0B2", {'A', 9, 'B', 8, 0}, 1},
        {"A1", {'A', 9, 0}, 1},
        {"A2C9", {'A', 8, 'C', 1, 0}, 0},
        {"", {0}, 0},
        {"A:", {'A', 10, 0}, 0},  // a distance above 9 is left as it is
        {"A0B0C0D0E0F0G0H0I3", {'A', 9, 'B', 9, 'C', 9, 'D', 9, 'E', 9, 'F', 9, 'G', 9, 'H', 9, 'I', 7, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pairs);
        ::setenv("OXDOUBLE_PAIRS", c.pairs, 1);
        CharOcrInfo info{};
        info.area = 3;
        info.position = 5;
        info.sure = 7;
        ASSERT_EQ(charInfo(&info), 1);
        const auto* b = reinterpret_cast<const unsigned char*>(&info);
        EXPECT_EQ(std::vector<unsigned char>(b + 12, b + 12 + c.expected.size()), c.expected);
        EXPECT_EQ(info.sure, c.sure);
        EXPECT_EQ(info.area, 3);
        EXPECT_EQ(info.position, 5);
    }
    EXPECT_EQ(vendorLog().back(), "char 3,5");
    ::setenv("OXDOUBLE_FOUND", "0", 1);
    CharOcrInfo info{};
    EXPECT_EQ(charInfo(&info), 0);
}
