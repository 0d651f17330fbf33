/*
 * Checks the rules a scanned replica must pass before it is submitted, along with the amount and
 * integer parsing beside them. Most tests walk a table: each case starts from a fresh replica that
 * passes, changes it, runs ValidateReplica and compares the outcome. The rules run in a fixed
 * order and the first one broken ends the run, so an outcome holds one step number with its
 * messages and focus. ValidateReplica also writes to the replica it is given, putting amounts into
 * their normalised form. The message test swaps the real message boxes for a recorder.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "cipher_lines.h"
#include "test_util.h"
#include "validation.h"

namespace tarvik {
namespace {

// Stands for the taxpayer number logged in. A side of the invoice counts as ours when it is this
// number with a plus, before or after it.
const std::string S = "110101999999999";

// Returns a new replica that passes for kind "01", so a case shows only the effect of its own
// change. The plus is on the consignee alone: dropping it leaves neither side marked (step 8), and
// putting another number before it fails as not ours (step 10).
ReplicaFields Valid() {
    ReplicaFields r;
    r[Field::DMEdt] = "144000712345";
    r[Field::HMEdt] = "01234567";
    r[Field::BHEdt] = "499000123456";
    r[Field::BIDEdt] = S + "+";
    r[Field::SIDEdt] = "440101123456789";
    r[Field::CYREdt] = "440101+CARRIER";
    r[Field::SWJGEdt] = "14401000000";
    r[Field::YFEdt] = "1200";
    r[Field::kprqy] = "07";
    r[Field::kprqm] = "05";
    r[Field::kprqd] = "31";
    // Five lines that pass their check: enough for every kind.
    const Field lines[] = {Field::MwEdt1, Field::MwEdt2, Field::MwEdt3, Field::MwEdt4, Field::MwEdt5};
    for (unsigned i = 0; i < 5; ++i) r[lines[i]] = cipher_lines::Line(i + 1);
    return r;
}

// The invoice kind reaches ValidateReplica through this driver block, not through the replica. The
// other slots stay zeroed.
FpPageResult Kind(const char* kind) {
    FpPageResult b;
    std::memset(&b, 0, sizeof b);
    setSlot(b.FpKind, kind);
    return b;
}

TEST(CoreValidation, EachRuleWithMessageAndFocus) {
    using F = Field;
    // Covers steps 1 to 17, 21 and 22. Steps 18 to 20 are absent because they apply to kind "02"
    // and the loop passes "01". The case with an 11-digit code and all else empty proves the
    // order: step 3 would fail as well, but step 2 is reported.
    struct Case {
        const char* name;
        std::function<void(ReplicaFields&)> change;
        // The rule that stopped the run; 0 is kept for a replica that passes.
        int step;
        std::vector<std::string> messages;
        // Empty for the date rules, steps 15 to 17, which name no field to focus.
        std::optional<Field> focus;
    } cases[] = {
        {"code empty", [](auto& r) { r[F::DMEdt] = ""; }, 1, {"机打代码不能为空！"}, F::DMEdt},
        {"code of 11 with all later fields empty",
         [](auto& r) { r = ReplicaFields(); r[F::DMEdt] = "14400071234"; }, 2,
         {"机打代码长度有误！"}, F::DMEdt},
        {"code of 12 bytes but 10 characters", [](auto& r) { r[F::DMEdt] = "1440007123号"; }, 2,
         {"机打代码长度有误！"}, F::DMEdt},
        {"number empty", [](auto& r) { r[F::HMEdt] = ""; }, 3, {"机打号码不能为空！"}, F::HMEdt},
        {"number of 9", [](auto& r) { r[F::HMEdt] = "012345678"; }, 4, {"机打号码长度有误！"}, F::HMEdt},
        {"machine number empty", [](auto& r) { r[F::BHEdt] = ""; }, 5, {"机器编号不能为空！"}, F::BHEdt},
        {"consignee empty", [](auto& r) { r[F::BIDEdt] = ""; }, 6, {"收货纳税人识别号不能为空！"}, F::BIDEdt},
        {"consignor empty", [](auto& r) { r[F::SIDEdt] = ""; }, 7, {"发货纳税人识别号不能为空！"}, F::SIDEdt},
        {"no plus on either side", [](auto& r) { r[F::BIDEdt] = S; }, 8,
         {"收货纳税人识别号或发货纳税人识别号有误"}, F::SIDEdt},
        {"consignor with plus, not ours",
         [](auto& r) { r[F::SIDEdt] = "440101123456789+"; r[F::BIDEdt] = "X"; }, 9,
         {"非本企业运输发票，不能认证!", "登陆税号[" + S + "]", "发货人[440101123456789+]"}, F::SIDEdt},
        {"consignee with plus, not ours", [](auto& r) { r[F::BIDEdt] = "440101123456789+"; }, 10,
         {"非本企业运输发票，不能认证!", "登陆税号[" + S + "]", "收货人[440101123456789+]"}, F::BIDEdt},
        {"carrier empty", [](auto& r) { r[F::CYREdt] = ""; }, 11, {"承运人纳税人识别号不能为空！"}, F::CYREdt},
        {"tax authority empty", [](auto& r) { r[F::SWJGEdt] = ""; }, 12, {"主管税务机关代码不能为空！"}, F::SWJGEdt},
        {"freight empty", [](auto& r) { r[F::YFEdt] = ""; }, 13, {"运费小计不能为空！"}, F::YFEdt},
        // The amount must stay storable: a text the store cannot read as a
        // number never reaches the service.
        {"freight with a minus inside", [](auto& r) { r[F::YFEdt] = "1-2"; }, 14, {"运费小计有误！"}, F::YFEdt},
        {"freight with two points", [](auto& r) { r[F::YFEdt] = "1.2.3"; }, 14, {"运费小计有误！"}, F::YFEdt},
        {"freight with a comma", [](auto& r) { r[F::YFEdt] = "1,200"; }, 14, {"运费小计有误！"}, F::YFEdt},
        {"year empty", [](auto& r) { r[F::kprqy] = ""; }, 15, {"开票日期不能为空！"}, std::nullopt},
        {"day empty", [](auto& r) { r[F::kprqd] = ""; }, 15, {"开票日期不能为空！"}, std::nullopt},
        {"month not a number", [](auto& r) { r[F::kprqm] = "0a"; }, 16, {"开票日期有误！"}, std::nullopt},
        {"day with a blank", [](auto& r) { r[F::kprqd] = " 3"; }, 16, {"开票日期有误！"}, std::nullopt},
        {"month 13", [](auto& r) { r[F::kprqm] = "13"; }, 17, {"开票日期有误！"}, std::nullopt},
        {"day 32", [](auto& r) { r[F::kprqd] = "32"; }, 17, {"开票日期有误！"}, std::nullopt},
        {"negative month", [](auto& r) { r[F::kprqm] = "-1"; }, 17, {"开票日期有误！"}, std::nullopt},
        // Every sent text must have a GBK form, or the service gets "?".
        {"carrier with a character GBK lacks", [](auto& r) { r[F::CYREdt] = "承运😀"; }, 21,
         {"承运人纳税人识别号含有无法发送的字符！"}, F::CYREdt},
        {"cipher line with invalid UTF-8", [](auto& r) { r[F::MwEdt3] = "12\xff"; }, 21,
         {"税控码含有无法发送的字符！"}, F::MwEdt3},
        // A cipher failing its line check was misread: held, focus on the line.
        {"cipher line 3 with a symbol changed", [](auto& r) { r[F::MwEdt3][5] = r[F::MwEdt3][5] == '1' ? '2' : '1'; },
         22, {"税控码有误！"}, F::MwEdt3},
        {"cipher line 4 short", [](auto& r) { r[F::MwEdt4].pop_back(); }, 22, {"税控码有误！"}, F::MwEdt4},
        {"cipher empty", [](auto& r) { for (Field f : {F::MwEdt1, F::MwEdt2, F::MwEdt3, F::MwEdt4, F::MwEdt5}) r[f] = ""; },
         22, {"税控码有误！"}, F::MwEdt1},
    };
    for (const auto& c : cases) {
        // Built anew for each case, since both the change and the validation modify it.
        ReplicaFields r = Valid();
        c.change(r);
        const ValidationOutcome o = ValidateReplica(r, Kind("01"), S);
        EXPECT_FALSE(o.passed) << c.name;
        EXPECT_EQ(o.step, c.step) << c.name;
        EXPECT_EQ(o.messages, c.messages) << c.name;
        EXPECT_EQ(o.focus, c.focus) << c.name;
    }
}

// Inputs close to a refusal that must still pass. The number "0123456号" is 8 characters though 10
// bytes in UTF-8, so length is not counted in UTF-8 bytes. The day "+3" reads as 3.
TEST(CoreValidation, PassingReplicas) {
    using F = Field;
    struct Case {
        const char* name;
        std::function<void(ReplicaFields&)> change;
    } cases[] = {
        {"consignee ours", [](auto&) {}},
        {"consignor ours, consignee without plus",
         [](auto& r) { r[F::SIDEdt] = S + "+"; r[F::BIDEdt] = "440101123456789"; }},
        {"both ours", [](auto& r) { r[F::SIDEdt] = "+" + S; }},
        {"February 31 (days per month not checked)", [](auto& r) { r[F::kprqm] = "02"; r[F::kprqd] = "31"; }},
        {"month and day 00", [](auto& r) { r[F::kprqm] = "00"; r[F::kprqd] = "00"; }},
        {"number of 8 characters", [](auto& r) { r[F::HMEdt] = "0123456号"; }},
        {"signed day", [](auto& r) { r[F::kprqd] = "+3"; }},
        {"amount with a point at the end", [](auto& r) { r[F::YFEdt] = "12."; }},
        {"amount with blanks and a sign", [](auto& r) { r[F::YFEdt] = " +12.5 "; }},
        // Kind "01" checks four lines: the fifth is not looked at.
        {"fifth cipher line wrong", [](auto& r) { r[F::MwEdt5] = "123"; }},
    };
    for (const auto& c : cases) {
        ReplicaFields r = Valid();
        c.change(r);
        const ValidationOutcome o = ValidateReplica(r, Kind("01"), S);
        // Prints the step, so a failure names the rule that refused the replica.
        EXPECT_TRUE(o.passed) << c.name << " failed at " << o.step;
        EXPECT_EQ(o.step, 0) << c.name;
        EXPECT_TRUE(o.messages.empty()) << c.name;
    }
}

TEST(CoreValidation, UnknownTaxpayerNumberFailsEveryPlus) {
    ReplicaFields r = Valid();
    EXPECT_EQ(ValidateReplica(r, Kind("01"), "").step, 10);
    // Both sides now carry a plus. The step drops from 10 to 9 because the consignor is compared
    // before the consignee.
    r[Field::SIDEdt] = "+";
    EXPECT_EQ(ValidateReplica(r, Kind("01"), "").step, 9);
}

// Normalising only pads and never judges: "1-2" becomes "1-2.00" and is left for the parser to
// refuse. Padding goes by the first point: none adds ".00", at most one character after it adds a
// single "0" (so "12." gives "12.0"), and "1.2.3", with three, stays as it is.
TEST(CoreValidation, AmountNormalisation) {
    struct Case {
        const char *in, *out;
    } cases[] = {{"12", "12.00"}, {"12.5", "12.50"}, {"12.", "12.0"}, {"12.345", "12.345"},
                 {"1-2", "1-2.00"}, {".5", ".50"}, {"1.2.3", "1.2.3"}};
    for (const auto& c : cases) EXPECT_EQ(NormaliseAmount(c.in), c.out) << c.in;

    ReplicaFields r = Valid();
    r[Field::YFEdt] = "12.5";
    r[Field::kprqy] = "";  // fails after the freight rule: normalised all the same
    EXPECT_EQ(ValidateReplica(r, Kind("01"), S).step, 15);
    EXPECT_EQ(r[Field::YFEdt], "12.50");
}

// One replica is carried through the whole test, and each stage mends the fault the previous one
// reported so that the next rule is reached. The order of the stages therefore matters.
TEST(CoreValidation, OnBehalfRulesOnlyForKind02FromTheBlock) {
    ReplicaFields r = Valid();
    r[Field::TaxEdt] = "3";
    // The block's kind counts, not FpKindEdt.
    r[Field::FpKindEdt] = "02";
    EXPECT_TRUE(ValidateReplica(r, Kind("01"), S).passed);
    EXPECT_EQ(r[Field::TaxEdt], "3");  // not normalised for other kinds
    EXPECT_TRUE(ValidateReplica(r, Kind("04"), S).passed);

    // Valid() leaves dkdmEdt unset, which kind "02" refuses first.
    auto o = ValidateReplica(r, Kind("02"), S);
    EXPECT_EQ(o.step, 18);
    EXPECT_EQ(o.messages, std::vector<std::string>{"代开单位代码不能为空！"});
    EXPECT_EQ(o.focus, Field::dkdmEdt);

    r[Field::dkdmEdt] = "44010200";
    r[Field::TaxEdt] = "";
    o = ValidateReplica(r, Kind("02"), S);
    EXPECT_EQ(o.step, 19);
    EXPECT_EQ(o.messages, std::vector<std::string>{"税额不能为空！"});
    EXPECT_EQ(o.focus, Field::TaxEdt);

    // Not empty, so it gets past step 19 and fails as unreadable at step 20.
    r[Field::TaxEdt] = "3,6";
    o = ValidateReplica(r, Kind("02"), S);
    EXPECT_EQ(o.step, 20);
    EXPECT_EQ(o.messages, std::vector<std::string>{"税额有误！"});
    EXPECT_EQ(o.focus, Field::TaxEdt);

    r[Field::TaxEdt] = "36.5";
    EXPECT_TRUE(ValidateReplica(r, Kind("02"), S).passed);
    EXPECT_EQ(r[Field::TaxEdt], "36.50");
}

// Blanks around the number, a sign and a missing whole part are accepted. Exponents, "inf" and
// full-width digits are refused, although strtod would take the first two. The expected values are
// exact in binary, so comparing with EXPECT_EQ is sound.
TEST(CoreValidation, AmountsTheStoreCanRead) {
    struct Case {
        const char* text;
        std::optional<double> value;
    } cases[] = {{"12.00", 12.0}, {" +12.5 ", 12.5}, {"-3.25", -3.25}, {".50", 0.5}, {"12.0", 12.0},
                 {"1-2.00", std::nullopt}, {"1.2.3", std::nullopt}, {"1e5.00", std::nullopt},
                 {"inf.00", std::nullopt}, {"", std::nullopt}, {"-.", std::nullopt}, {"１２.00", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(ParseAmount(c.text), c.value) << '"' << c.text << '"';
}

// The whole text must be a decimal number within int, unlike atoi, which would read " 7" and "7 "
// as 7. The date cases draw the same line: "0a" is no number (step 16), while "-1" is one and
// fails on range (step 17).
TEST(CoreValidation, StrictInteger) {
    struct Case {
        const char* text;
        // The lowest int is written as -2147483647 - 1 because the literal 2147483648 does not fit
        // an int.
        std::optional<int> value;
    } cases[] = {{"07", 7},          {"+3", 3},          {"-1", -1},        {"", std::nullopt},
                 {"-", std::nullopt}, {" 7", std::nullopt}, {"7 ", std::nullopt}, {"0x1", std::nullopt},
                 {"$1F", std::nullopt}, {"99999999999", std::nullopt}, {"2147483647", 2147483647},
                 {"-2147483648", -2147483647 - 1}};
    for (const auto& c : cases) EXPECT_EQ(StrictStrToInt(c.text), c.value) << '"' << c.text << '"';
}

TEST(CoreValidation, MessagesShownAsSeparateWarningBoxes) {
    // Must exist before anything is shown: it takes over the message sink, and its destructor puts
    // the previous one back.
    test::MessageRecorder rec;
    ReplicaFields r = Valid();
    r[Field::BIDEdt] = "440101123456789+";
    ShowValidationMessages(ValidateReplica(r, Kind("01"), S));
    // ASSERT, not EXPECT: the lines below index into the messages and would read past the end if
    // fewer had come.
    ASSERT_EQ(rec.messages.size(), 3u);
    EXPECT_EQ(rec.messages[0].text, "非本企业运输发票，不能认证!");
    EXPECT_EQ(rec.messages[2].text, "收货人[440101123456789+]");
    for (const auto& m : rec.messages) {
        EXPECT_EQ(m.caption, "");
        EXPECT_EQ(m.icon, plat::MsgIcon::Warning);
    }
}

} // namespace
} // namespace tarvik
