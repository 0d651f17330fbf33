/*
 * Checks the replica's texts against numbered rules and reports the first one broken, with its
 * messages and the field to focus. The order matters: a text is tested for being empty before its
 * length or form is looked at, and amounts are normalised before they are parsed. Normalising
 * writes back into the caller's fields, so these can be changed even when a later rule fails. The
 * GBK and cipher checks come last and see the texts as they then stand.
 */
#include "validation.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>

#include "fill.h"
#include "platform/gbk.h"
#include "platform/message.h"

namespace tarvik {

namespace {

bool contains(const std::string& text, const std::string& part) {
    // An unknown (empty) taxpayer number is contained in nothing.
    return !part.empty() && text.find(part) != std::string::npos;
}

// Characters of a UTF-8 text (continuation bytes not counted).
size_t length(const std::string& text) {
    // The length rules count characters, not bytes: a full-width digit takes three bytes in UTF-8
    // but counts once.
    size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

ValidationOutcome fail(int step, std::vector<std::string> messages, std::optional<Field> focus) {
    ValidationOutcome o;
    o.passed = false;
    o.step = step;
    o.messages = std::move(messages);
    o.focus = focus;
    return o;
}

} // namespace

// An empty text would become ".00", which parses as zero, so callers must refuse empty amounts
// first, as steps 13 and 19 do.
std::string NormaliseAmount(std::string text) {
    size_t dot = text.find('.');
    if (dot == std::string::npos) {
        text += ".00";
        dot = text.find('.');
    }
    // n - p < 2 with p counted from 1.
    if (text.size() - (dot + 1) < 2) text += "0";
    return text;
}

std::optional<double> ParseAmount(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
    // A leading plus is skipped here because std::from_chars accepts a minus sign but no plus.
    if (b < e && text[b] == '+') ++b;
    const size_t start = b;
    if (b < e && text[b] == '-') ++b;
    // This scan narrows what std::from_chars would take: "1e5", "inf" and "nan" are valid numbers
    // to it but are refused here at their first letter.
    size_t digits = 0, dots = 0;
    for (size_t i = b; i < e; ++i) {
        if (text[i] == '.')
            ++dots;
        else if (text[i] >= '0' && text[i] <= '9')
            ++digits;
        else
            return std::nullopt;
    }
    if (digits == 0 || dots > 1) return std::nullopt;
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data() + start, text.data() + e, v);
    // A digit string too large for a double comes back with an error code and is refused, not
    // rounded to a limit.
    if (ec != std::errc() || end != text.data() + e || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<int> StrictStrToInt(const std::string& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Catches both the empty text and a sign with nothing after it.
    if (i == text.size()) return std::nullopt;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        v = v * 10 + (text[i] - '0');
        // Testing after each digit keeps v far from overflowing, however long the text is. The
        // limit is one above INT_MAX so that "-2147483648" gets through; the same digits without
        // the minus are refused by the range test below.
        if (v > static_cast<long long>(INT_MAX) + 1) return std::nullopt;
    }
    if (negative) v = -v;
    if (v > INT_MAX || v < INT_MIN) return std::nullopt;
    return static_cast<int>(v);
}

// Step 22 turns the lowest set bit of the cipher mask into the field to focus: a mask of binary
// 100 has two trailing zeros and selects MwEdt3. The cap of 4 keeps higher bits on MwEdt5 instead
// of running into the fields after it.
ValidationOutcome ValidateReplica(ReplicaFields& r, const FpPageResult& block,
                                  const std::string& nsrsbh) {
    using F = Field;
    if (r[F::DMEdt].empty()) return fail(1, {"机打代码不能为空！"}, F::DMEdt);
    if (length(r[F::DMEdt]) != 12) return fail(2, {"机打代码长度有误！"}, F::DMEdt);
    if (r[F::HMEdt].empty()) return fail(3, {"机打号码不能为空！"}, F::HMEdt);
    if (length(r[F::HMEdt]) != 8) return fail(4, {"机打号码长度有误！"}, F::HMEdt);
    if (r[F::BHEdt].empty()) return fail(5, {"机器编号不能为空！"}, F::BHEdt);
    if (r[F::BIDEdt].empty()) return fail(6, {"收货纳税人识别号不能为空！"}, F::BIDEdt);
    if (r[F::SIDEdt].empty()) return fail(7, {"发货纳税人识别号不能为空！"}, F::SIDEdt);

    // At least one of the two numbers must hold a "+", and each one that does must also contain
    // nsrsbh at some position. With a "+" in both, both are compared. An empty nsrsbh therefore
    // ends in step 9 or 10.
    const bool sidPlus = r[F::SIDEdt].find('+') != std::string::npos;
    const bool bidPlus = r[F::BIDEdt].find('+') != std::string::npos;
    if (!sidPlus && !bidPlus)
        return fail(8, {"收货纳税人识别号或发货纳税人识别号有误"}, F::SIDEdt);
    if (sidPlus && !contains(r[F::SIDEdt], nsrsbh))
        return fail(9,
                    {"非本企业运输发票，不能认证!", "登陆税号[" + nsrsbh + "]",
                     "发货人[" + r[F::SIDEdt] + "]"},
                    F::SIDEdt);
    if (bidPlus && !contains(r[F::BIDEdt], nsrsbh))
        return fail(10,
                    {"非本企业运输发票，不能认证!", "登陆税号[" + nsrsbh + "]",
                     "收货人[" + r[F::BIDEdt] + "]"},
                    F::BIDEdt);

    if (r[F::CYREdt].empty()) return fail(11, {"承运人纳税人识别号不能为空！"}, F::CYREdt);
    if (r[F::SWJGEdt].empty()) return fail(12, {"主管税务机关代码不能为空！"}, F::SWJGEdt);
    if (r[F::YFEdt].empty()) return fail(13, {"运费小计不能为空！"}, F::YFEdt);
    r[F::YFEdt] = NormaliseAmount(r[F::YFEdt]);  // step 14
    if (!ParseAmount(r[F::YFEdt])) return fail(14, {"运费小计有误！"}, F::YFEdt);

    if (r[F::kprqy].empty() || r[F::kprqm].empty() || r[F::kprqd].empty())
        return fail(15, {"开票日期不能为空！"}, std::nullopt);
    const auto year = StrictStrToInt(r[F::kprqy]);
    const auto month = StrictStrToInt(r[F::kprqm]);
    const auto day = StrictStrToInt(r[F::kprqd]);
    // Runs before the range test, which dereferences the three values.
    if (!year || !month || !day) return fail(16, {"开票日期有误！"}, std::nullopt);
    // A negative part is as wrong as one too large.
    if (*month > 12 || *day > 31 || *year < 0 || *month < 0 || *day < 0)
        return fail(17, {"开票日期有误！"}, std::nullopt);

    // The kind is read from the page record, not from FpKindEdt, so changing that edit does not
    // switch these rules on or off.
    if (slot(block.FpKind) == "02") {
        if (r[F::dkdmEdt].empty()) return fail(18, {"代开单位代码不能为空！"}, F::dkdmEdt);
        if (r[F::TaxEdt].empty()) return fail(19, {"税额不能为空！"}, F::TaxEdt);
        r[F::TaxEdt] = NormaliseAmount(r[F::TaxEdt]);  // step 20
        if (!ParseAmount(r[F::TaxEdt])) return fail(20, {"税额有误！"}, F::TaxEdt);
    }

    // Step 21: the request is GBK text; a character without a GBK form would
    // reach the service as "?".
    for (int i = 0; i < kFieldCount; ++i) {
        // Walks the whole enum, so a field added to Field is checked too unless it is skipped
        // here. The on-behalf texts are tested for every kind, not just "02".
        const auto f = static_cast<Field>(i);
        if (f == F::RQEdt || f == F::Edit1) continue;  // not sent
        if (!plat::utf8ToGbkExact(r[f]))
            return fail(21, {std::string(fieldLabel(f)) + "含有无法发送的字符！"}, f);
    }

    // Step 22: a tax control code failing its line check was misread; stored
    // as it stands it could only fail authentication.
    if (const uint32_t mask = CipherCheckMask(r.cipherText(), slot(block.FpKind)); mask != 0)
        return fail(22, {"税控码有误！"},
                    static_cast<Field>(static_cast<int>(F::MwEdt1) + std::min(std::countr_zero(mask), 4)));
    return {};
}

void ShowValidationMessages(const ValidationOutcome& outcome) {
    for (const auto& m : outcome.messages) plat::showMessage(m, {}, plat::MsgIcon::Warning);
}

} // namespace tarvik
