#include "fill.h"

#include "codes/codes.h"
#include "md5.h"

namespace tarvik {

namespace {

constexpr Field kCipherFields[5] = {Field::MwEdt1, Field::MwEdt2, Field::MwEdt3, Field::MwEdt4,
                                    Field::MwEdt5};

// Up to n characters from pos; empty past the end.
std::string part(const std::string& s, size_t pos, size_t n) {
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

void FillReplica(const FpPageResult& block, ReplicaFields& r) {
    const std::string kind = slot(block.FpKind);
    const std::string cipher = slot(block.Mw);
    const uint32_t mask = CipherCheckMask(cipher, kind);

    r[Field::DMEdt] = slot(block.DM);
    r[Field::HMEdt] = slot(block.HM);
    r[Field::BHEdt] = slot(block.BH);
    r[Field::BIDEdt] = slot(block.BID);
    r[Field::SIDEdt] = slot(block.SID);
    r[Field::CYREdt] = slot(block.CYR);
    r[Field::SWJGEdt] = slot(block.SWJG);
    r[Field::YFEdt] = slot(block.YF);
    const std::string date = slot(block.RQ);
    r[Field::RQEdt] = date;
    r[Field::Edit1] = slot(block.ysfpid);

    // Characters 3-4, 6-7 and 9-10 (from 1) of the date text.
    r[Field::kprqy] = part(date, 2, 2);
    r[Field::kprqm] = part(date, 5, 2);
    r[Field::kprqd] = part(date, 8, 2);

    r[Field::dkdmEdt] = slot(block.dkdm);
    r[Field::TaxEdt] = slot(block.Tax);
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
        r[Field::FpKindEdt] = kind == "04" ? kind + " 机动车" : kind;
        r.dkEnabled = false;
        lines = kind == "04" ? 4 : 0;
    }

    for (int i = 0; i < 5; ++i)
        r[kCipherFields[i]] = i < lines ? part(cipher, static_cast<size_t>(i) * codes::kLineLength,
                                               codes::kLineLength)
                                        : std::string();
    r.cipherRed = mask != 0;
}

std::string MakeInvoiceId(const std::string& skm, const std::string& nsrsbh) {
    const std::string text = skm + nsrsbh;
    return Md5OfText(text.c_str()).hex.substr(16);
}

void ApplyKindToggle(bool checked, FpPageResult& block, ReplicaFields& r) {
    const char* kind = checked ? "02" : "01";
    setSlot(block.FpKind, kind);
    r[Field::FpKindEdt] = kind;
    setOnBehalf(r, checked);
}

std::string InvoiceImagePath(const std::string& id) { return "C:\\KOVA\\FPIMG\\" + id + ".tif"; }

} // namespace tarvik
