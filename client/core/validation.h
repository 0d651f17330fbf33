// The rules an invoice on the replica must pass before it is checked against
// the database, stored and submitted.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fpapi.h"
#include "record.h"

namespace tarvik {

struct ValidationOutcome {
    bool passed = true;
    int step = 0;                       // failing rule 1..22; 0 when passed
    std::vector<std::string> messages;  // warning boxes to show, in order
    std::optional<Field> focus;         // nullopt: focus stays where it is
};

// Runs the rules in order and stops at the first that fails. Shows nothing:
// the caller shows each message as its own warning box (no caption), e.g. with
// ShowValidationMessages, and moves the focus. Normalises YFEdt (and TaxEdt
// for kind "02") in r on the way; a normalised amount that ParseAmount
// refuses fails there (step 14: "运费小计有误！", step 20: "税额有误！"), since
// the invoice could be submitted but never stored. Last, every sent text must
// have a GBK form (step 21: "<caption>含有无法发送的字符！"), and the cipher lines of
// the kind must pass their check (step 22: "税控码有误！", focus on the first
// failing line). The kind comes from
// block.FpKind; nsrsbh is the enterprise's taxpayer number (empty: contained
// in no text).
ValidationOutcome ValidateReplica(ReplicaFields& r, const FpPageResult& block,
                                  const std::string& nsrsbh);

// Shows the outcome's messages one after another as warning boxes without a
// caption of their own.
void ShowValidationMessages(const ValidationOutcome& outcome);

// Two decimals: "12" -> "12.00", "12.5" -> "12.50", "12." -> "12.0",
// "12.345" unchanged. Only the first "." is looked at.
std::string NormaliseAmount(std::string text);

// A decimal amount as the database stores it: optional blanks around, an
// optional sign, digits with at most one "."; nullopt for any other text
// (such as "1-2.00") and for values that are not finite.
std::optional<double> ParseAmount(const std::string& text);

// Strict integer: optional sign then decimal digits, fitting an int. Blanks
// anywhere, an empty text or any other character make it fail.
std::optional<int> StrictStrToInt(const std::string& text);

} // namespace tarvik
