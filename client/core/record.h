// The transport invoice as the client holds it: the driver's page record plus
// the texts of the replica's edits. Texts are UTF-8; the page record's field
// texts are GBK, converted once by the fill (fill.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "fpapi.h"

namespace tarvik {

// The replica's edits, by the edit names of the scan window.
enum class Field {
    DMEdt, HMEdt, BHEdt, kprqy, kprqm, kprqd,
    MwEdt1, MwEdt2, MwEdt3, MwEdt4, MwEdt5,
    BIDEdt, SIDEdt, CYREdt, SWJGEdt, YFEdt, dkdmEdt, TaxEdt,
    FpKindEdt, RQEdt, Edit1,
    Count
};
constexpr int kFieldCount = static_cast<int>(Field::Count);

const char* fieldName(Field f);
// The field's caption for the operator ("发票代码", "税控码", ...).
const char* fieldLabel(Field f);

// Texts of the replica plus the state of the on-behalf controls.
struct ReplicaFields {
    std::array<std::string, kFieldCount> text;
    bool dkChecked = false;       // dkCBx
    bool dkLabelVisible = false;  // "（代开）"
    bool dkEnabled = false;       // dkdmEdt and TaxEdt enabled
    bool cipherRed = false;       // cipher edits shown in red

    std::string& operator[](Field f) { return text[static_cast<int>(f)]; }
    const std::string& operator[](Field f) const { return text[static_cast<int>(f)]; }

    // The five cipher lines joined in order.
    std::string cipherText() const;
    // kprqy-kprqm-kprqd (two-digit year).
    std::string storedDate() const;
    // "20" + kprqy-kprqm-kprqd.
    std::string requestedDate() const;
    // Empties every edit and drops the red cipher colour; dkChecked,
    // dkLabelVisible and dkEnabled keep their state.
    void clear();
};

// A NUL-terminated slot of the page record as a string (never reads past the slot).
template <size_t N> std::string slot(const char (&s)[N]) {
    size_t n = 0;
    while (n < N && s[n]) ++n;
    return std::string(s, n);
}
// Writes a string into a slot, cut to leave room for the terminator, rest zeroed.
template <size_t N> void setSlot(char (&s)[N], std::string_view v) {
    size_t n = v.size() < N - 1 ? v.size() : N - 1;
    for (size_t i = 0; i < N; ++i) s[i] = i < n ? v[i] : 0;
}

} // namespace tarvik
