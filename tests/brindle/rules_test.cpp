// The VAT form's area checks: cipher sum, province and invoice code, date,
// confidences and the amount against the tax.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "brindle.h"
#include "vat_samples.h"

using namespace brindle;

namespace {

// Writes only as many boxes as the text has characters, from box 0 on, and of the candidates only
// the first. Whatever an earlier fill left behind the new end stays, so a test that puts a shorter
// text over a longer one must clear the area first.
void fill(VatBlockBuffer& b, int area, const std::string& text, int conf = 11)
{
    for (size_t i = 0; i < text.size(); ++i) {
        CharBox& box = b.box[area][i];
        box.left = 100 + static_cast<int>(i) * 30;
        box.top = 100;
        box.right = box.left + 20;
        box.bottom = 130;
        box.cand[0] = static_cast<uint8_t>(text[i]);
        box.conf = conf;
    }
}

std::string cipher(size_t n) { return sampleCipher(n); }

// A page whose every rule passes.
VatBlockBuffer goodPage()
{
    // The braces zero every box, so an area ends cleanly behind its text.
    VatBlockBuffer b{};
    fill(b, 0, cipher(84));
    fill(b, 1, "3100017140");
    fill(b, 2, "170315");
    fill(b, 3, "01234567");
    fill(b, 4, "110101199001011234");
    // These two belong together: 17.00 is 17 % of 100.00. Changing one alone breaks the good page.
    fill(b, 5, "$100.00");
    fill(b, 6, "$17.00");
    fill(b, 7, "44030012345678X");
    return b;
}

} // namespace

TEST(BrindleRules, GoodPagePassesEveryRule)
{
    // Bit n of the mask stands for area n and is set when that area fails, so 0 means that all
    // passed.
    EXPECT_EQ(vatRuleMask(goodPage(), false), 0u);
}

TEST(BrindleRules, CipherLengthsAndSum)
{
    VatBlockBuffer b = goodPage();
    EXPECT_TRUE(cipherSumOk(cipher(84)));
    EXPECT_TRUE(cipherSumOk(cipher(108)));

    // 85 symbols: more than 84 boxes ask for 108.
    std::memset(b.box[0], 0, sizeof b.box[0]);
    fill(b, 0, cipher(84) + "1");
    EXPECT_EQ(vatRuleMask(b, false) & 1u, 1u);
    // 108 symbols whose sum matches pass; one symbol changed fails.
    std::memset(b.box[0], 0, sizeof b.box[0]);
    std::string c108 = cipher(108);
    fill(b, 0, c108);
    EXPECT_EQ(vatRuleMask(b, false) & 1u, 0u);
    // Picks a symbol that surely differs from the present one: '1' becomes '2', anything else
    // becomes '1'.
    c108[10] = c108[10] == '1' ? '2' : '1';
    // No clearing is needed here, as both texts have 108 symbols and each box is overwritten.
    fill(b, 0, c108);
    EXPECT_EQ(vatRuleMask(b, false) & 1u, 1u);
    // The region's ink skips the sum, never the count.
    EXPECT_EQ(vatRuleMask(b, true) & 1u, 0u);
    std::memset(b.box[0], 0, sizeof b.box[0]);
    fill(b, 0, cipher(82));
    EXPECT_EQ(vatRuleMask(b, true) & 1u, 1u);
    // Letters are no cipher symbols.
    std::string bad = cipher(84);
    bad[0] = 'X';
    EXPECT_FALSE(cipherSumOk(bad));
}

TEST(BrindleRules, ProvinceAndCodeRules)
{
    struct Case {
        const char* code;
        int conf;
        bool ok;
    } cases[] = {
        {"3100017140", 11, true},
        {"1100015570", 10, true},
        {"6500017140", 11, true},
        {"1000017140", 11, false},  // 10 is no province
        {"6600017140", 11, false},
        {"3130017140", 11, false},  // 3rd above 2
        {"3100117140", 11, false},  // 5th not 0
        {"3100017240", 11, false},  // 8th neither 1 nor 5
        {"3100017150", 11, false},  // 9th neither 4 nor 7
        {"3100017141", 11, false},  // 10th not 0
        {"310001714", 11, false},   // short
        {"3100017140", 9, false},   // unsure characters
    };
    for (const Case& c : cases) {
        VatBlockBuffer b = goodPage();
        // Without this the nine-character case would keep the good page's tenth character, '0',
        // and read as the valid 3100017140.
        std::memset(b.box[1], 0, sizeof b.box[1]);
        fill(b, 1, c.code, c.conf);
        // The shift brings area 1's bit to the bottom, so the other areas have no say in this
        // result.
        EXPECT_EQ((vatRuleMask(b, false) >> 1) & 1u, c.ok ? 0u : 1u) << c.code << " conf " << c.conf;
    }
    for (int area : {4, 7}) {
        VatBlockBuffer b = goodPage();
        std::memset(b.box[area], 0, sizeof b.box[area]);
        fill(b, area, "990101199001011234");
        // The whole mask is compared here: the province 99 must fail this area and leave all
        // others passing.
        EXPECT_EQ(vatRuleMask(b, false), 1u << area) << area;
        // The province is good again, so only the confidence of 8 can fail the area.
        fill(b, area, "110101199001011234", 8);
        EXPECT_EQ(vatRuleMask(b, false), 1u << area) << area;
    }
}

TEST(BrindleRules, DateAndNumber)
{
    // Two digits each for year, month and day. 270315 differs from the good 170315 in its first
    // pair alone, 171315 has month 13, and days 00 and 32 lie just outside the range.
    struct Case {
        const char* date;
        bool ok;
    } cases[] = {{"170315", true}, {"101231", true}, {"270315", false},
                 {"171315", false}, {"170300", false}, {"170332", false}, {"1703", false}};
    for (const Case& c : cases) {
        VatBlockBuffer b = goodPage();
        std::memset(b.box[2], 0, sizeof b.box[2]);
        fill(b, 2, c.date);
        EXPECT_EQ(vatRuleMask(b, false), c.ok ? 0u : 1u << 2) << c.date;
    }
    VatBlockBuffer b = goodPage();
    // One unsure character among eight is enough to fail the number.
    b.box[3][5].conf = 9;
    EXPECT_EQ(vatRuleMask(b, false), 1u << 3);
    std::memset(b.box[3], 0, sizeof b.box[3]);
    EXPECT_EQ(vatRuleMask(b, false), 1u << 3);
}

TEST(BrindleRules, AmountAgainstTax)
{
    // 6.03 is 3 cents away from 6 % of 100.00 and passes; 3.04 is 4 cents away from 3 % and fails.
    struct Case {
        const char* amount;
        const char* tax;
        bool ok;
    } cases[] = {
        {"100.00", "17.00", true},  {"100.00", "16.00", false}, {"$100.00", "$13.00", true},
        {"100.00", "6.03", true},   {"100.00", "3.04", false},  {"100", "17", true},
        {"0.00", "0.00", false},    {"100.001", "17.00", false}, {"1-00.00", "17.00", false},
        {"", "17.00", false},       {"1234567890123.00", "1.00", false},
    };
    for (const Case& c : cases) {
        VatBlockBuffer b = goodPage();
        // Left uncleared, "100" over "$100.00" would read "1000.00", and the empty amount would
        // still be the good one.
        std::memset(b.box[5], 0, sizeof b.box[5]);
        std::memset(b.box[6], 0, sizeof b.box[6]);
        fill(b, 5, c.amount);
        fill(b, 6, c.tax);
        // Both bits come together, 32 + 64 = 96, even where only the amount is malformed.
        EXPECT_EQ(vatRuleMask(b, false), c.ok ? 0u : (1u << 5) | (1u << 6)) << c.amount << " / " << c.tax;
    }
    int64_t cents = 0;
    // A single decimal counts as tenths: 12.5 gives 1250 cents, not 1205.
    ASSERT_TRUE(parseAmount("$12.5", cents));
    EXPECT_EQ(cents, 1250);
}
