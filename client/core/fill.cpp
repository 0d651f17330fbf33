/*
 * Turns a page record into the texts of the replica and derives what depends on them: the cipher
 * check, the on-behalf state, the invoice id and its image path. The slots are decoded first, and
 * the kind text then decides how many cipher lines are shown and how the check box stands. The
 * functions keep no state of their own; block and replica belong to the caller.
 */
#include "fill.h"

#include <algorithm>

#include "codes/codes.h"
#include "md5.h"

namespace tarvik {

namespace {

constexpr Field kCipherFields[5] = {Field::MwEdt1, Field::MwEdt2, Field::MwEdt3, Field::MwEdt4,
                                    Field::MwEdt5};

// Up to n characters from pos; empty past the end.
std::string part(const std::string& s, size_t pos, size_t n) {
    // The test keeps substr from throwing when pos lies beyond the end of a short text.
    return pos < s.size() ? s.substr(pos, n) : std::string();
}

void setOnBehalf(ReplicaFields& r, bool on) {
    r.dkChecked = on;
    r.dkLabelVisible = on;
    r.dkEnabled = on;
}

} // namespace

uint32_t CipherCheckMask(const std::string& cipher, const std::string& kind) {
    return codes::LineMask(cipher, codes::CheckedLength(kind, codes::KindLength::ByKindCode),
                           codes::ZeroByte::AsDigitZero);
}

std::vector<Field> FillReplica(const FpPageResult& block, ReplicaFields& r) {
    std::vector<Field> unreadable;
    auto text = [&](const auto& s, Field f) {
        // A slot that can't be decoded gives an empty text and is noted for the operator. If that
        // slot is the kind, the fill goes on as for an unknown kind, without cipher lines.
        std::optional<std::string> t = DriverText(s);
        if (!t) unreadable.push_back(f);
        return t.value_or(std::string());
    };
    const std::string kind = text(block.FpKind, Field::FpKindEdt);
    const std::string cipher = text(block.Mw, Field::MwEdt1);
    const uint32_t mask = CipherCheckMask(cipher, kind);

    r[Field::DMEdt] = text(block.DM, Field::DMEdt);
    r[Field::HMEdt] = text(block.HM, Field::HMEdt);
    r[Field::BHEdt] = text(block.BH, Field::BHEdt);
    r[Field::BIDEdt] = text(block.BID, Field::BIDEdt);
    r[Field::SIDEdt] = text(block.SID, Field::SIDEdt);
    r[Field::CYREdt] = text(block.CYR, Field::CYREdt);
    r[Field::SWJGEdt] = text(block.SWJG, Field::SWJGEdt);
    r[Field::YFEdt] = text(block.YF, Field::YFEdt);
    const std::string date = text(block.RQ, Field::RQEdt);
    r[Field::RQEdt] = date;
    r[Field::Edit1] = text(block.ysfpid, Field::Edit1);

    // Characters 3-4, 6-7 and 9-10 (from 1) of the date text.
    r[Field::kprqy] = part(date, 2, 2);
    // With the date "2009-03-15" the three parts are "09", "03" and "15"; a shorter text leaves
    // the later ones empty.
    r[Field::kprqm] = part(date, 5, 2);
    r[Field::kprqd] = part(date, 8, 2);

    r[Field::dkdmEdt] = text(block.dkdm, Field::dkdmEdt);
    r[Field::TaxEdt] = text(block.Tax, Field::TaxEdt);
    int lines = 0;
    if (kind == "01") {
        r[Field::FpKindEdt] = kind;
        setOnBehalf(r, false);
        lines = 5;
    } else if (kind == "02") {
        r[Field::FpKindEdt] = kind;
        setOnBehalf(r, true);
        lines = 5;
    } else {
        // Only the edit gets the longer label for "04"; the block keeps the bare kind code.
        r[Field::FpKindEdt] = kind == "04" ? kind + " 机动车" : kind;
        r.dkEnabled = false;
        lines = kind == "04" ? 4 : 0;
    }

    // All five edits are written, so lines beyond the kind's count don't keep the text of the page
    // before.
    for (int i = 0; i < 5; ++i)
        r[kCipherFields[i]] = i < lines ? part(cipher, static_cast<size_t>(i) * codes::kLineLength,
                                               codes::kLineLength)
                                        : std::string();
    r.cipherRed = mask != 0;
    return unreadable;
}

std::string UnreadableFieldsMessage(const std::vector<Field>& fields) {
    std::string list;
    for (Field f : fields) list += std::string(list.empty() ? "" : "、") + fieldLabel(f);
    return "识别结果中" + list + "含有无法识别的字符，已清空，请对照发票录入。";
}

std::string MakeInvoiceId(const std::string& skm, const std::string& nsrsbh) {
    const std::string text = skm + nsrsbh;
    // substr(16) drops the first 16 of 32 digits. What remains is lower-case hexadecimal and so
    // passes IsPlainInvoiceId.
    return Md5OfText(text.c_str()).hex.substr(16);
}

// Block and replica change together, so both name the same kind. The cipher lines and cipherRed
// stay as the fill left them.
void ApplyKindToggle(bool checked, FpPageResult& block, ReplicaFields& r) {
    const char* kind = checked ? "02" : "01";
    setSlot(block.FpKind, kind);
    r[Field::FpKindEdt] = kind;
    setOnBehalf(r, checked);
}

std::string InvoiceImagePath(const std::string& id) { return "C:\\KOVA\\FPIMG\\" + id + ".tif"; }

bool IsPlainInvoiceId(const std::string& id) {
    // Separators, dots and colons fail the test, so an id can't lead to another folder; an empty
    // id fails too.
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

} // namespace tarvik
