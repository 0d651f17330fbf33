// The authentication exchange of one invoice and what it needs of the scan window.
#pragma once

#include <string>

#include "exchangestate.h"
#include "record.h"
#include "settings.h"

namespace tarvik {

// What the exchange needs of the scan window; implementations marshal to the window's thread.
class AuthView {
public:
    virtual ~AuthView() = default;
    virtual ReplicaFields replica() = 0;                       // snapshot of the edits
    virtual void showStamps(bool passed, bool notPassed) = 0;  // imgRzOk / imgRzNo visibility
    virtual void addListEntry(const std::string& word) = 0;    // lsvLogs entry with the running number and HMEdt
};

// Builds the request from the window's edits, encodes and posts it, logs the
// exchange under s.programFolder and interprets the answer. Returns the code
// (0, 520, 530, 252, another code of the service, -1 or -5) and sets
// state.LastAuthCode (state.LastAnswerLine when the answer has a time line).
// Messages go through plat::showMessage. The request carries the edits as
// the operator left them.
int SubmitAuthentication(const ClientSettings& s, ExchangeState& state, AuthView& view);

} // namespace tarvik
