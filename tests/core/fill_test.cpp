/*
 * Tests how a recognized page becomes the texts and check-box states of the entry form, and how an
 * invoice id is made. Block builds a page, FillReplica copies it into a ReplicaFields, and the
 * page's kind decides how many cipher lines are used, whether they are checked and what happens to
 * the on-behalf box. Some of that state is kept from one page to the next on purpose, so several
 * tests fill the same replica twice or set old values first.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "cipher_lines.h"
#include "fill.h"
#include "md5.h"
#include "test_util.h"

namespace tarvik {
namespace {


// Clearing the whole block first makes every slot that is not set an empty string. The values are
// fixed, so tests can compare with literals.
FpPageResult Block(const std::string& kind, const std::string& cipher) {
    FpPageResult b;
    std::memset(&b, 0, sizeof b);
    setSlot(b.FpKind, kind);
    setSlot(b.Mw, cipher);
    setSlot(b.DM, "144000712345");
    setSlot(b.HM, "01234567");
    setSlot(b.BH, "499000123456");
    setSlot(b.RQ, "2007-05-31");
    setSlot(b.CYR, "440101+CARRIER");
    setSlot(b.SWJG, "14401000000");
    setSlot(b.BID, "110101999999999+");
    setSlot(b.SID, "SENDER+");
    setSlot(b.dkdm, "44010200");
    setSlot(b.YF, "1200.5");
    setSlot(b.Tax, "36.00");
    return b;
}

// Bit i of the mask stands for line i, counted from 0, and is set when that line of 36 characters
// fails its check. Kind 01 checks four lines, 02 checks five, and 04 or an empty kind checks none.
TEST(CoreCipher, CheckMaskByKind) {
    const std::string five = cipher_lines::Text(5);
    std::string badLine3 = five;
    badLine3[3 * 36 + 34] = badLine3[3 * 36 + 34] == '0' ? '1' : '0';
    struct Case {
        const char* name;
        std::string cipher, kind;
        uint32_t mask;
    } cases[] = {
        {"01 checks 4 lines", badLine3, "01", 1u << 3},
        {"01 ignores the fifth line", five.substr(0, 144) + "garbage", "01", 0},
        {"02 checks 5 lines", five, "02", 0},
        {"02 with 170 characters: fifth line short", five.substr(0, 170), "02", 1u << 4},
        {"02 with no cipher", "", "02", 0x1F},
        {"04 is not checked", badLine3, "04", 0},
        {"empty kind is not checked", badLine3, "", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(CipherCheckMask(c.cipher, c.kind), c.mask) << c.name;
}

// The date ends up in three forms: whole in RQEdt, in parts of two digits, and joined again with a
// short year for the database.
TEST(CoreFill, CopiesFieldsAndDate) {
    FpPageResult b = Block("01", cipher_lines::Text(4));
    setSlot(b.ysfpid, "0123456789abcdef");
    ReplicaFields r;
    FillReplica(b, r);
    EXPECT_EQ(r[Field::DMEdt], "144000712345");
    EXPECT_EQ(r[Field::HMEdt], "01234567");
    EXPECT_EQ(r[Field::BHEdt], "499000123456");
    EXPECT_EQ(r[Field::BIDEdt], "110101999999999+");
    EXPECT_EQ(r[Field::SIDEdt], "SENDER+");
    EXPECT_EQ(r[Field::CYREdt], "440101+CARRIER");
    EXPECT_EQ(r[Field::SWJGEdt], "14401000000");
    EXPECT_EQ(r[Field::YFEdt], "1200.5");
    EXPECT_EQ(r[Field::dkdmEdt], "44010200");
    EXPECT_EQ(r[Field::TaxEdt], "36.00");
    EXPECT_EQ(r[Field::RQEdt], "2007-05-31");
    EXPECT_EQ(r[Field::Edit1], "0123456789abcdef");
    EXPECT_EQ(r[Field::kprqy], "07");
    EXPECT_EQ(r[Field::kprqm], "05");
    EXPECT_EQ(r[Field::kprqd], "31");
    EXPECT_EQ(r.storedDate(), "07-05-31");
    EXPECT_EQ(r.requestedDate(), "2007-05-31");
}

// The parts are cut at fixed positions, and whatever is missing stays empty. "200" has one
// character from position 2 on, so the year becomes "0".
TEST(CoreFill, ShortDateGivesShortParts) {
    struct Case {
        const char* date;
        const char *y, *m, *d;
    } cases[] = {{"2007-0", "07", "0", ""}, {"200", "0", "", ""}, {"", "", "", ""},
                 {"2007-05-3", "07", "05", "3"}};
    for (const auto& c : cases) {
        FpPageResult b = Block("01", "");
        setSlot(b.RQ, c.date);
        ReplicaFields r;
        FillReplica(b, r);
        EXPECT_EQ(r[Field::kprqy], c.y) << c.date;
        EXPECT_EQ(r[Field::kprqm], c.m) << c.date;
        EXPECT_EQ(r[Field::kprqd], c.d) << c.date;
    }
}

// A text that is not valid GBK is emptied as a whole, and its field is returned so the user can be
// told. The good fields are still filled.
TEST(CoreFill, FieldTextsAreGbkAndWhatIsNoGbkIsLeftEmptyAndNamed) {
    struct Case {
        const char* name;
        std::string bytes;     // written into CYR and dkdm
        std::string text;      // in CYREdt and dkdmEdt afterwards
        bool unreadable;
    } cases[] = {
        {"ascii", "440101+CARRIER", "440101+CARRIER", false},
        {"gbk", "\xB3\xD0\xD4\xCB\xC8\xCB", "承运人", false},  // GBK for 承运人
        {"a lead byte without its trail", "AB\xB3", "", true},
        {"a byte that starts nothing", "\xFF" "12", "", true},
    };
    for (const auto& c : cases) {
        FpPageResult b = Block("02", cipher_lines::Text(5));
        setSlot(b.CYR, c.bytes);
        setSlot(b.dkdm, c.bytes);
        ReplicaFields r;
        const std::vector<Field> bad = FillReplica(b, r);
        EXPECT_EQ(r[Field::CYREdt], c.text) << c.name;
        EXPECT_EQ(r[Field::dkdmEdt], c.text) << c.name;
        EXPECT_EQ(r[Field::DMEdt], "144000712345") << c.name;  // the others are filled
        const std::vector<Field> want =
            c.unreadable ? std::vector<Field>{Field::CYREdt, Field::dkdmEdt} : std::vector<Field>{};
        EXPECT_EQ(bad, want) << c.name;
    }
    // A damaged cipher empties every line and counts once.
    FpPageResult b = Block("01", "\x81" + cipher_lines::Text(4).substr(1));
    ReplicaFields r;
    EXPECT_EQ(FillReplica(b, r), std::vector<Field>{Field::MwEdt1});
    EXPECT_EQ(r.cipherText(), "");
    EXPECT_EQ(UnreadableFieldsMessage({Field::CYREdt, Field::MwEdt1}),
              "识别结果中承运人纳税人识别号、税控码含有无法识别的字符，已清空，请对照发票录入。");
}

// Kind 01 clears and disables the on-behalf box, 02 checks and enables it. Kind 04 and unknown
// kinds leave its check mark as it was but disable it; an unknown kind shows no cipher lines.
TEST(CoreFill, CipherLinesAndOnBehalfStateByKind) {
    const std::string four = cipher_lines::Text(4), five = cipher_lines::Text(5);
    std::string badLine3 = four;
    badLine3[3 * 36 + 35] = badLine3[3 * 36 + 35] == '0' ? '1' : '0';
    struct Case {
        const char* name;
        std::string kind, cipher;
        bool previousDk;
        int lines;  // cipher edits filled
        bool red, dkChecked, dkEnabled;
        std::string kindText;
    } cases[] = {
        {"01 four lines", "01", four, true, 4, false, false, false, "01"},
        {"01 wrong check in line 3", "01", badLine3, false, 4, true, false, false, "01"},
        {"02 five lines", "02", five, false, 5, false, true, true, "02"},
        {"02 with 170 characters", "02", five.substr(0, 170), false, 5, true, true, true, "02"},
        {"04 keeps a checked box", "04", badLine3 + cipher_lines::Line(9), true, 4, false, true, false,
         "04 机动车"},
        {"04 keeps a cleared box", "04", five, false, 4, false, false, false, "04 机动车"},
        {"other kind", "07", five, true, 0, false, true, false, "07"},
    };
    for (const auto& c : cases) {
        ReplicaFields r;
        r.dkChecked = r.dkLabelVisible = c.previousDk;
        r.dkEnabled = true;
        // Old state is set on purpose: the red mark and a fifth line from an earlier page must
        // disappear when the new page does not call for them.
        r.cipherRed = true;  // from an earlier page
        r[Field::MwEdt5] = "stale";
        FillReplica(Block(c.kind, c.cipher), r);
        const Field mw[5] = {Field::MwEdt1, Field::MwEdt2, Field::MwEdt3, Field::MwEdt4, Field::MwEdt5};
        for (int i = 0; i < 5; ++i) {
            // A short last line is expected as it is, 26 characters for the 170-character case.
            // The size test keeps substr from being called past the end, where it would throw.
            const std::string want =
                i < c.lines && size_t(36 * i) < c.cipher.size() ? c.cipher.substr(36 * i, 36) : "";
            EXPECT_EQ(r[mw[i]], want) << c.name << " line " << i;
        }
        EXPECT_EQ(r.cipherRed, c.red) << c.name;
        EXPECT_EQ(r.dkChecked, c.dkChecked) << c.name;
        EXPECT_EQ(r.dkLabelVisible, c.dkChecked) << c.name;
        EXPECT_EQ(r.dkEnabled, c.dkEnabled) << c.name;
        EXPECT_EQ(r[Field::FpKindEdt], c.kindText) << c.name;
    }
}

// Clearing empties the texts but not the state of the box. Kind 04 relies on this: the mark set by
// the 02 page is still there after the clear.
TEST(CoreFill, ClearedReplicaKeepsOnBehalfStateForKind04) {
    ReplicaFields r;
    FillReplica(Block("02", cipher_lines::Text(5)), r);
    r.clear();
    for (const auto& t : r.text) EXPECT_EQ(t, "");
    FillReplica(Block("04", cipher_lines::Text(4)), r);
    EXPECT_TRUE(r.dkChecked);
    EXPECT_TRUE(r.dkLabelVisible);
    EXPECT_FALSE(r.dkEnabled);
}

// Switching the box by hand changes the kind in the page and in the form together, along with the
// box's three flags. If one of them lagged behind, the page would be stored with another kind than
// the one shown.
TEST(CoreFill, KindToggleKeepsTheInvariant) {
    FpPageResult b = Block("01", cipher_lines::Text(4));
    ReplicaFields r;
    FillReplica(b, r);
    ApplyKindToggle(true, b, r);
    EXPECT_EQ(slot(b.FpKind), "02");
    EXPECT_EQ(r[Field::FpKindEdt], "02");
    EXPECT_TRUE(r.dkChecked && r.dkLabelVisible && r.dkEnabled);
    ApplyKindToggle(false, b, r);
    EXPECT_EQ(slot(b.FpKind), "01");
    EXPECT_EQ(r[Field::FpKindEdt], "01");
    EXPECT_FALSE(r.dkChecked || r.dkLabelVisible || r.dkEnabled);
}

TEST(CoreInvoiceId, LastSixteenOfMd5) {
    // MD5("abc") = 900150983cd24fb0d6963f7d28e17f72
    EXPECT_EQ(MakeInvoiceId("ab", "c"), "d6963f7d28e17f72");
    const std::string cipher = cipher_lines::Text(5);
    const std::string id = MakeInvoiceId(cipher, "110101999999999");
    EXPECT_EQ(id.size(), 16u);
    EXPECT_EQ(id, Md5OfText((cipher + "110101999999999").c_str()).hex.substr(16));
    EXPECT_EQ(id, MakeInvoiceId(cipher, "110101999999999"));  // same paper, same id
    // One changed digit in the number is enough for another id, so the same cipher under two
    // numbers does not share a picture file.
    EXPECT_NE(id, MakeInvoiceId(cipher, "110101999999998"));
    EXPECT_EQ(InvoiceImagePath(id), "C:\\KOVA\\FPIMG\\" + id + ".tif");
}

} // namespace
} // namespace tarvik
