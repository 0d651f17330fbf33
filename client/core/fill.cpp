#include "fill.h"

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

int CheckedCipherLength(const std::string& kind) {
    if (kind == "01") return 144;
    if (kind == "02") return 180;
    return 0;
}

uint16_t Crc16X25(const char* data, size_t size) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint8_t>(data[i]);
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
    }
    return crc ^ 0xFFFF;
}

char CipherHexDigit(char c) {
    if (c >= '0' && c <= '9') return c;
    return "0123456789abcdef"[static_cast<uint8_t>(c) % 16];
}

uint32_t CipherCheckMask(const std::string& cipher, int checkedLength) {
    uint32_t mask = 0;
    const int lines = checkedLength > 0 ? checkedLength / kCipherLineLength : 0;
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < lines && i < 32; ++i) {
        char mapped[kCipherLineLength];
        for (int k = 0; k < kCipherLineLength; ++k) {
            size_t pos = static_cast<size_t>(i) * kCipherLineLength + k;
            mapped[k] = CipherHexDigit(pos < cipher.size() ? cipher[pos] : '\0');
        }
        uint16_t crc = Crc16X25(mapped, kCipherDataLength);
        const char want[4] = {hex[(crc >> 12) & 15], hex[(crc >> 8) & 15], hex[(crc >> 4) & 15],
                              hex[crc & 15]};
        bool ok = true;
        for (int k = 0; k < 4; ++k) ok = ok && mapped[kCipherDataLength + k] == want[k];
        if (!ok) mask |= 1u << i;
    }
    return mask;
}

void FillReplica(const FpPageResult& block, ReplicaFields& r) {
    const std::string kind = slot(block.FpKind);
    const std::string cipher = slot(block.Mw);
    const uint32_t mask = CipherCheckMask(cipher, CheckedCipherLength(kind));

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
        r[kCipherFields[i]] = i < lines ? part(cipher, static_cast<size_t>(i) * kCipherLineLength,
                                               kCipherLineLength)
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
