// The VAT page renderer: consistent content, page sizes, ground truth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <unistd.h>
#include <string>

#include "invoicegen/invoicegen.h"
#include "vatform/vatform.h"

using namespace invoicegen;

namespace {

// Renders VAT invoice pages from fixed seeds and checks the truth record that comes with each
// against the arithmetic and format rules of the form. The small parsers turn printed text back
// into numbers, so that the cipher sum, the goods rows and the totals can be worked out again
// independently of the renderer. Further tests check that page sizes suit the enlargement steps,
// that a seed repeats its page exactly, and that the written files hold the same truth as the
// object in memory.
long cents(const std::string& money)
{
    const size_t dot = money.find('.');
    EXPECT_NE(dot, std::string::npos) << money;
    EXPECT_EQ(money.size() - dot, 3u) << money;
    return std::atol(money.substr(0, dot).c_str()) * 100 + std::atol(money.substr(dot + 1).c_str());
}

int symbolValue(char c)
{
    // A symbol's index is its value, so '+' is 10 and '>' is 15. A character outside the set gives
    // npos, which the cast turns into -1, and the caller's check for >= 0 catches it.
    static const std::string kSymbols = "0123456789+-*/<>";
    return static_cast<int>(kSymbols.find(c));
}

bool province(const std::string& s)
{
    static const std::set<std::string> kCodes = {"11", "12", "13", "14", "15", "21", "22", "23", "31", "32", "33",
                                                 "34", "35", "36", "37", "41", "42", "43", "44", "45", "46", "50",
                                                 "51", "52", "53", "54", "55", "61", "62", "63", "64", "65"};
    return kCodes.count(s.substr(0, 2)) == 1;
}

VatOptions options(uint64_t seed, int cipher = 108)
{
    VatOptions o;
    o.page.seed = seed;
    o.cipherSymbols = cipher;
    return o;
}

}  // namespace

// Content from many seeds passes the checks the VAT driver applies.
TEST(VatRender, ContentIsConsistent)
{
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        // Odd seeds take the 84-symbol cipher and even seeds the 108-symbol one, so the loop
        // covers both lengths.
        const int cipher = seed % 2 ? 84 : 108;
        VatOptions o = options(seed, cipher);
        o.page.dpi = 150;  // content does not depend on the resolution
        const VatPage p = renderVatPage(o);
        const VatTruth& t = p.truth;
        SCOPED_TRACE(seed);

        // Cipher: symbol pairs as bytes, the last the sum of the others.
        const std::string& c = t.areas[vatform::kCipher];
        // Fatal because the loop below reads c[i + 1], which stays in range only for an even
        // length.
        ASSERT_EQ(static_cast<int>(c.size()), cipher);
        int sum = 0, last = 0;
        for (size_t i = 0; i < c.size(); i += 2) {
            ASSERT_GE(symbolValue(c[i]), 0);
            ASSERT_GE(symbolValue(c[i + 1]), 0);
            // The first symbol is the high half: "+5" gives 10 * 16 + 5 = 165.
            const int byte = symbolValue(c[i]) * 16 + symbolValue(c[i + 1]);
            // The last pair is the checksum and stays out of the sum: 84 symbols make 42 bytes, of
            // which 41 are added.
            if (i + 2 < c.size()) sum += byte;
            else last = byte;
        }
        EXPECT_EQ(sum % 256, last);

        // Invoice code, date, taxpayer numbers.
        const std::string& code = t.areas[vatform::kCode];
        ASSERT_EQ(code.size(), 10u);
        EXPECT_TRUE(province(code));
        EXPECT_LE(code[2], '2');
        EXPECT_EQ(code[4], '0');
        EXPECT_TRUE(code[7] == '1' || code[7] == '5');
        EXPECT_TRUE(code[8] == '4' || code[8] == '7');
        EXPECT_EQ(code[9], '0');
        const std::string& date = t.areas[vatform::kDate];
        ASSERT_EQ(date.size(), 6u);
        EXPECT_EQ(date[0], '1');
        // Takes two year digits, month and day, skipping the separators at positions 4 and 7:
        // "2014-03-07" gives "140307".
        EXPECT_EQ(t.issueDate.substr(2, 2) + t.issueDate.substr(5, 2) + t.issueDate.substr(8, 2), date);
        const int month = std::atoi(date.substr(2, 2).c_str()), day = std::atoi(date.substr(4, 2).c_str());
        EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31);
        EXPECT_EQ(t.areas[vatform::kNumber].size(), 8u);
        for (int area : {vatform::kBuyerId, vatform::kSellerId}) {
            const std::string& id = t.areas[area];
            EXPECT_TRUE(id.size() == 15 || id.size() == 18 || id.size() == 20) << id;
            EXPECT_TRUE(province(id)) << id;
            EXPECT_EQ(id.find_first_not_of("0123456789X"), std::string::npos) << id;
        }
        EXPECT_EQ(t.areas[vatform::kCheckCode].size(), 20u);

        // Goods rows: amount = quantity x price, tax = amount x rate in cents;
        // the totals sum the rows and pass the driver's rate rule.
        ASSERT_GE(t.goods.size(), 1u);
        ASSERT_LE(t.goods.size(), 8u);
        long amount = 0, tax = 0;
        for (const VatGoodsRow& g : t.goods) {
            // One rate for the whole page is what lets the totals below be checked with the first
            // row's rate.
            EXPECT_EQ(g.rate, t.goods.front().rate);
            const long a = cents(g.amount);
            // The quantity is read as a whole number, so the product is exact in cents: 3 x 12.50
            // is 3 * 1250 = 3750.
            EXPECT_EQ(a, std::atol(g.quantity.c_str()) * cents(g.price));
            // Adding 50 rounds half a cent up: 3750 at 17 percent is 63750, and 63800 / 100 gives
            // 638 cents.
            EXPECT_EQ(cents(g.tax), (a * g.rate + 50) / 100);
            amount += a, tax += cents(g.tax);
        }
        EXPECT_EQ(cents(t.areas[vatform::kAmount]), amount);
        EXPECT_EQ(cents(t.areas[vatform::kTax]), tax);
        // Both sides are in hundredths of a cent, so the limit is 3 cents. Rounding shifts each
        // row by at most 50, so only pages of seven or eight rows could exceed it.
        EXPECT_LE(std::abs(amount * t.goods.front().rate - tax * 100), 300);
        EXPECT_EQ(t.areas[vatform::kRate], std::to_string(t.goods.front().rate));

        // Every area's boxes spell its text.
        for (int a = 0; a < vatform::kAreaCount; ++a) {
            std::string spelt;
            // Joined in stored order, so a missing, extra or swapped box shows up as a different
            // string.
            for (const CharTruth& ch : t.chars[a]) spelt += ch.code;
            EXPECT_EQ(spelt, t.areas[a]) << "area " << a;
        }
    }
}

// Pages at 200 and 150 dpi come back to about 2835 x 1654 with the driver's
// enlargement (x1.5 for widths 1651..2499, x2 up to 1650); 1-bit pages are 300 dpi.
TEST(VatRender, PageSizes)
{
    struct Case {
        PixelDepth depth;
        int dpi;
        double enlarge;
    } cases[] = {{PixelDepth::Bit1, 300, 1}, {PixelDepth::Grey8, 300, 1}, {PixelDepth::Grey8, 200, 1.5},
                 {PixelDepth::Colour24, 150, 2}};
    for (const Case& c : cases) {
        VatOptions o = options(5);
        o.page.depth = c.depth;
        o.page.dpi = c.dpi;
        const VatPage p = renderVatPage(o);
        EXPECT_EQ(p.image.dpi, c.dpi);
        // The tolerance of 2 absorbs the rounding to whole pixels, which the enlargement
        // multiplies.
        EXPECT_NEAR(p.image.width * c.enlarge, vatform::kPageWidth, 2) << c.dpi;
        EXPECT_NEAR(p.image.height * c.enlarge, vatform::kPageHeight, 2) << c.dpi;
        if (c.dpi == 200) {
            // Strictly between the two limits, so that the page gets x1.5 and neither x2 nor no
            // enlargement.
            EXPECT_TRUE(p.image.width > 1650 && p.image.width < 2500);
        }
        if (c.dpi == 150) {
            EXPECT_LE(p.image.width, 1650);
        }
    }
    // A cipher length of 100 must be refused with an exception, not rendered.
    VatOptions bad = options(1, 100);
    EXPECT_THROW(renderVatPage(bad), GenError);
}

// The same seed gives the same page; the files carry the truth.
TEST(VatRender, FilesAndTruth)
{
    const VatPage a = renderVatPage(options(9)), b = renderVatPage(options(9));
    EXPECT_EQ(a.image.data, b.image.data);
    EXPECT_EQ(a.truth.areas[0], b.truth.areas[0]);
    // The process id keeps test runs going on at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("vatpages_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string image = writeVatPage(a, (dir / "p").string());
    EXPECT_TRUE(std::filesystem::exists(image));
    std::ifstream f(dir / "p.json");
    // The extra parentheses round the first iterator keep this from being parsed as a function
    // declaration.
    const std::string json((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    for (int area = 0; area < vatform::kAreaCount; ++area)
        EXPECT_NE(json.find("\"text\": \"" + a.truth.areas[area] + "\""), std::string::npos) << area;
    EXPECT_NE(json.find("\"amount\": \"" + a.truth.goods.front().amount + "\""), std::string::npos);
    const auto pages = writeVatCorpus((dir / "corpus").string(), 2, 4);
    EXPECT_EQ(pages.size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(dir / "corpus" / "manifest.json"));
    // The checks above are all non-fatal, so a failed one still lets the folder be removed.
    std::filesystem::remove_all(dir);
}
