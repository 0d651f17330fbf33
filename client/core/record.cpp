#include "record.h"

namespace tarvik {

const char* fieldName(Field f) {
    static const char* const names[kFieldCount] = {
        "DMEdt", "HMEdt", "BHEdt", "kprqy", "kprqm", "kprqd",
        "MwEdt1", "MwEdt2", "MwEdt3", "MwEdt4", "MwEdt5",
        "BIDEdt", "SIDEdt", "CYREdt", "SWJGEdt", "YFEdt", "dkdmEdt", "TaxEdt",
        "FpKindEdt", "RQEdt", "Edit1"};
    int i = static_cast<int>(f);
    return i >= 0 && i < kFieldCount ? names[i] : "";
}

std::string ReplicaFields::cipherText() const {
    std::string s;
    for (Field f : {Field::MwEdt1, Field::MwEdt2, Field::MwEdt3, Field::MwEdt4, Field::MwEdt5})
        s += (*this)[f];
    return s;
}

std::string ReplicaFields::storedDate() const {
    return (*this)[Field::kprqy] + "-" + (*this)[Field::kprqm] + "-" + (*this)[Field::kprqd];
}

std::string ReplicaFields::requestedDate() const { return "20" + storedDate(); }

void ReplicaFields::clear() {
    // The on-behalf controls are no edits: they keep their state, which a
    // page of kind "04" takes over.
    for (auto& t : text) t.clear();
    cipherRed = false;
}

} // namespace tarvik
