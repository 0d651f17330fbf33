// The exact text routines: cipher lines, invoice codes, GB 11714, amounts,
// the rate test and the taxpayer number packing.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cipher_lines.h"
#include "codes.h"
#include "invoicegen/checks.h"

using namespace latchet;

namespace {

const std::string kSymbols = "0123456789+-*/<>";

// A line of 32 random symbols and its check symbols.
std::string cipherLine(std::mt19937& rng)
{
    std::string data;
    for (int i = 0; i < 32; ++i) data += kSymbols[rng() % 16];
    return cipher_lines::WithCheck(data);
}

bool check(const std::string& s) { return CheckCipherLines(s.data(), static_cast<int>(s.size())); }

} // namespace

TEST(LatchetCodes, Crc16X25CatalogueCheckValue)
{
    EXPECT_EQ(Crc16X25("123456789", 9), 0x906E);
    EXPECT_EQ(Crc16X25("", 0), 0x0000);
}

TEST(LatchetCodes, CipherLinePassesAndAnySymbolChangeFails)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        const std::string line = cipherLine(rng);
        ASSERT_TRUE(check(line)) << line;
        for (int i = 0; i < 36; ++i) {
            std::string bad = line;
            bad[i] = kSymbols[(kSymbols.find(bad[i]) + 1 + rng() % 15) % 16];
            EXPECT_FALSE(check(bad)) << "symbol " << i << " of " << bad;
        }
    }
}

TEST(LatchetCodes, CipherCheckSymbolMapping)
{
    // 32 zeros check to ed88, written ">-88".
    EXPECT_TRUE(check(std::string(32, '0') + ">-88"));
    EXPECT_FALSE(check(std::string(32, '0') + "ed88"));
}

TEST(LatchetCodes, CipherTextChecksCompleteLinesOnly)
{
    std::mt19937 rng(11);
    std::string text;
    for (int i = 0; i < 5; ++i) text += cipherLine(rng);
    const std::string tail = "+-*/<>0123";  // 10 symbols that are no line
    EXPECT_TRUE(check(text + tail));
    EXPECT_EQ((text + tail).size(), 190u);
    std::string broken = text;
    broken[4 * 36 + 3] = broken[4 * 36 + 3] == '1' ? '2' : '1';  // fifth line
    EXPECT_FALSE(check(broken + tail));
    EXPECT_TRUE(check(text.substr(0, 35)));  // nothing complete to check
    EXPECT_TRUE(CheckCipherLines(text.data(), 144));  // first four lines
}

TEST(LatchetCodes, InvoiceCodeTable)
{
    struct Case {
        const char* text;
        bool pass;
    } cases[] = {
        {"1100004170", true},  {"1100094170", true},   {"1100004171", false},  // character 9
        {"1100054170", false},                                                  // character 5
        {"0000004170", false},                                                  // region
        {"110000417", false},                                                   // 9 characters
        {"7100994170", true},  {"3207001170", true},   {"4403904170", true},
        {"1100005170", false},  // character 6
        {"1100002270", false},  // character 7
        {"1100004150", false},  // character 8
        {"1100004176", false},  // character 9
        {"9999004170", false},  {"110000417012", true}, {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(CheckInvoiceCode(c.text), c.pass) << c.text;
}

TEST(LatchetCodes, RegionTableHasSixtyNineCodesAndAnEnd)
{
    int count = 0;
    const char* const* codes = invoicegen::regionCodes(&count);
    ASSERT_EQ(count, 69);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(std::string(RegionCodeTable[i].bytes, 4), codes[i]);
        EXPECT_TRUE(CheckInvoiceCode((std::string(codes[i]) + "004170").c_str())) << codes[i];
        EXPECT_LE(std::strlen(RegionCodeTable[i].bytes + 4), 7u);
    }
    EXPECT_LT(static_cast<uint8_t>(RegionCodeTable[69].bytes[0]), '1');
    EXPECT_STREQ(RegionCodeTable[7].bytes + 4, "\xba\xda\xc1\xfa\xbd\xad");  // 黑龙江 in GBK
}

TEST(LatchetCodes, Gb11714CheckCharacter)
{
    struct Case {
        const char* body;
        char check;
    } cases[] = {
        {"12345678", '8'},  // 3+14+27+40+25+48+28+16 = 201, 201 % 11 = 3
        {"00000000", '0'},
        {"D2143569", 'X'},
        {"A0000000", '3'},  // 30 % 11 = 8
    };
    for (const Case& c : cases) EXPECT_EQ(OrgCodeCheckChar(c.body), c.check) << c.body;
    std::mt19937 rng(3);
    const std::string alphabet = kCodeAlphabet;
    for (int i = 0; i < 500; ++i) {
        std::string body;
        for (int k = 0; k < 8; ++k) body += alphabet[rng() % alphabet.size()];
        EXPECT_EQ(OrgCodeCheckChar(body.c_str()), invoicegen::gb11714CheckChar(body)) << body;
    }
}

TEST(LatchetCodes, AmountValueTable)
{
    struct Case {
        const char* text;
        int64_t value;
    } cases[] = {
        {"$123.45", 123}, {"-$5", 0},   {"-12", -12},   {"100.00", 100}, {"$-7.5", -7}, {"12-3", 12},
        {"--5", 0},       {"12$4", 12}, {"", 0},        {"$", 0},        {".50", 0},    {"0017", 17},
        {"-", 0},         {"5?3", 5},   {"$$1", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(AmountValue(c.text), c.value) << c.text;
    // A long run of digits stays finite and positive.
    EXPECT_GT(AmountValue(std::string(150, '9').c_str()), 0);
}

TEST(LatchetCodes, RateConsistencyTable)
{
    struct Case {
        int64_t amount, tax;
        bool ok;
    } cases[] = {
        {100, 17, true},  {100, 16, false}, {0, 0, false},   {0, 17, false},  {1000, 170, true},
        {1000, 60, true}, {1000, 100, true}, {1000, 130, true}, {1000, 50, false}, {-100, -17, true},
        {200, 34, true},  {100, 6, true},   {100, 10, true}, {100, 13, true},
    };
    for (const Case& c : cases) EXPECT_EQ(RateConsistent(c.amount, c.tax), c.ok) << c.amount << " " << c.tax;
    EXPECT_FALSE(RateConsistent(AmountValue("$1000000000000000000000"), 170));  // no overflow
}

namespace {

struct Ids {
    char first[17] = {};
    char second[17] = {};
};

std::string pack(const char* first, const char* second)
{
    char cipher[25] = {};
    Ids ids;
    std::strncpy(ids.first, first, 16);
    std::strncpy(ids.second, second, 16);
    ConvertIdCodes(cipher, ids.first, ids.second);
    return std::string(cipher);
}

// Places 24 packed symbols at the unpacking positions 58..81 of a cipher text.
Ids unpack(const std::string& packed)
{
    std::string cipher(58, '0');
    cipher += packed;
    Ids ids;
    ConvertIdCodes(cipher.data(), ids.first, ids.second);
    return ids;
}

} // namespace

TEST(LatchetCodes, PackDigitsGivesHexAndTwoMarks)
{
    // 123456789 = 0x075BCD15.
    const std::string p = pack("110105123456789", "110105987654321");
    ASSERT_EQ(p.size(), 24u);
    EXPECT_EQ(p.substr(0, 4), "044/");  // region 1101 = 0x044D
    EXPECT_EQ(p.substr(14, 10), "075-*/15>>");
    EXPECT_EQ(p.substr(4, 10), "3+/<68-1>>");  // 987654321 = 0x3ADE68B1
    const Ids back = unpack(p);
    EXPECT_STREQ(back.first, "??????123456789");
    EXPECT_STREQ(back.second, "1101??987654321");
}

TEST(LatchetCodes, PackAndUnpackRoundTrips)
{
    struct Case {
        const char* first;
        const char* second;
        const char* firstBack;
        const char* secondBack;
    } cases[] = {
        {"110105000000000", "000000000000001", "??????000000000", "0000??000000001"},
        {"440301999999999", "9999AA000000000", "??????999999999", "9999??000000000"},
        // Letters: the body comes back with a recomputed check character.
        {"110105D2143569X", "320700A0000000Q", "??????D2143569X", "3207??A00000003"},
        {"110105MA0000017", "440300YYYYYYYV1", "??????MA0000015", "4403??YYYYYYYV2"},
        // Body characters 7 and 8 of "7", "F", "P" or "Y" then "Y" pack their low
        // byte as ">>", the mark of an all-digit code: the format reads them back
        // as digits, or as unreadable when the value has more than 9 digits.
        {"110105YYYYYYYY1", "11010527847A7Y7", "??????" "?????????", "1101??298861480"},
        // Characters outside the code alphabet pack as 0.
        {"110105I2143569X", "3207000000000AB", "??????021435695", "3207??0000000A2"},
    };
    for (const Case& c : cases) {
        const Ids back = unpack(pack(c.first, c.second));
        EXPECT_STREQ(back.first, c.firstBack) << c.first;
        EXPECT_STREQ(back.second, c.secondBack) << c.second;
    }
    std::mt19937 rng(5);
    const std::string alphabet = kCodeAlphabet;
    for (int i = 0; i < 300; ++i) {
        std::string body;
        for (int k = 0; k < 8; ++k) body += alphabet[rng() % alphabet.size()];
        if ((alphabet.find(body[6]) & 7) == 7 && body[7] == 'Y') continue;  // the ">>" collision above
        const std::string id = "110105" + body + "Z";
        const Ids back = unpack(pack(id.c_str(), id.c_str()));
        const std::string expect = "??????" + body + invoicegen::gb11714CheckChar(body);
        EXPECT_EQ(back.first, expect);
        EXPECT_EQ(std::string(back.second).substr(6), body + invoicegen::gb11714CheckChar(body));
        EXPECT_EQ(std::string(back.second).substr(0, 4), "1101");
    }
}

TEST(LatchetCodes, UnpackUnreadableSymbols)
{
    // Packed: region "044/" (1101), second "3+/<68-1>>" (987654321), first "075-*/15>>" (123456789).
    const std::string good = pack("110105123456789", "110105987654321");
    const std::string q9(9, '?');
    struct Case {
        int pos;      // within the 24 packed symbols
        char symbol;  // replaces the packed one
        std::string first, second;
    } cases[] = {
        {0, '?', "??????123456789", "??????987654321"},   // region
        {5, 'A', "??????123456789", "1101??" + q9},       // code of second
        {23, '?', "??????" + q9, "1101??987654321"},      // code of first
        {14, '/', "??????" + q9, "1101??987654321"},      // 0xD75BCD15 has 10 digits
        {0, '<', "??????123456789", "9293??987654321"},   // 0xE44D & 0x3FFF = 9293
        {3, 0, "??????" + q9, "??????" + q9},             // text ends inside the region
    };
    for (const Case& c : cases) {
        std::string bad = good;
        if (c.symbol == 0) bad.resize(static_cast<size_t>(c.pos));
        else bad[static_cast<size_t>(c.pos)] = c.symbol;
        const Ids back = unpack(bad);
        EXPECT_EQ(back.first, c.first) << c.pos << c.symbol;
        EXPECT_EQ(back.second, c.second) << c.pos << c.symbol;
    }
    // A region over 9999 (">>>>" masks to 16383) is unreadable.
    std::string big = good;
    big.replace(0, 4, ">>>>");
    EXPECT_STREQ(unpack(big).second, "??????987654321");
}

TEST(LatchetCodes, UnpackShortCipherNeverReadsPastItsEnd)
{
    // 70 symbols: the code of second lacks its last two symbols, the code of first is missing.
    const std::string text(70, '1');
    std::vector<char> heap(text.begin(), text.end());
    heap.push_back(0);
    Ids ids;
    ConvertIdCodes(heap.data(), ids.first, ids.second);
    EXPECT_STREQ(ids.first, "???????????????");
    EXPECT_STREQ(ids.second, "4369???????????");
    EXPECT_EQ(ids.first[16], 0);  // nothing written past character 15
}

TEST(LatchetCodes, NullBuffersAreIgnored)
{
    char cipher[25] = {};
    Ids ids;
    ConvertIdCodes(nullptr, ids.first, ids.second);
    ConvertIdCodes(cipher, nullptr, ids.second);
    EXPECT_EQ(cipher[0], 0);
}
