/*
 * Maps the replica's fields to their edit names and captions, and builds the joined cipher and
 * date texts afresh from the edits on each call, so no derived text can go stale.
 */
#include "record.h"

namespace tarvik {

// The names are looked up by enum value, so this table must keep the order of Field. A missing
// entry would still compile and leave a null pointer at the end.
const char* fieldName(Field f) {
    static const char* const names[kFieldCount] = {
        "DMEdt", "HMEdt", "BHEdt", "kprqy", "kprqm", "kprqd",
        "MwEdt1", "MwEdt2", "MwEdt3", "MwEdt4", "MwEdt5",
        "BIDEdt", "SIDEdt", "CYREdt", "SWJGEdt", "YFEdt", "dkdmEdt", "TaxEdt",
        "FpKindEdt", "RQEdt", "Edit1"};
    int i = static_cast<int>(f);
    return i >= 0 && i < kFieldCount ? names[i] : "";
}

const char* fieldLabel(Field f) {
    switch (f) {
    case Field::DMEdt: return "发票代码";
    case Field::HMEdt: return "发票号码";
    case Field::BHEdt: return "机器编号";
    case Field::BIDEdt: return "收货人纳税人识别号";
    case Field::SIDEdt: return "发货人纳税人识别号";
    case Field::CYREdt: return "承运人纳税人识别号";
    case Field::SWJGEdt: return "主管税务机关代码";
    case Field::YFEdt: return "运费小计";
    case Field::dkdmEdt: return "代开单位代码";
    case Field::TaxEdt: return "税额";
    case Field::FpKindEdt: return "发票类别";
    case Field::RQEdt: case Field::kprqy: case Field::kprqm: case Field::kprqd: return "开票日期";
    case Field::MwEdt1: case Field::MwEdt2: case Field::MwEdt3: case Field::MwEdt4: case Field::MwEdt5:
        return "税控码";
    default: return "发票编号";
    }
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

// The century is fixed and the parts are not padded: "13", "5", "07" gives "2013-5-07".
std::string ReplicaFields::requestedDate() const { return "20" + storedDate(); }

void ReplicaFields::clear() {
    // The on-behalf controls are no edits: they keep their state, which a
    // page of kind "04" takes over.
    for (auto& t : text) t.clear();
    // The red colour belongs to the cipher text just emptied, so it goes with it.
    cipherRed = false;
}

} // namespace tarvik
