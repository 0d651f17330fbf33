// The authentication exchange of one invoice: the plain query of its
// request, the request URL and the exchange itself.
#pragma once

#include <string>

#include "authview.h"
#include "exchangestate.h"
#include "record.h"
#include "settings.h"

namespace tarvik {

inline constexpr const char* kAuthServlet = "/TelmYsfpControlServlet";
inline constexpr const char* kOpLogName = "日志";

// The 18 parameters in their fixed order, values as the edits hold them (UTF-8).
std::string BuildAuthQuery(const ReplicaFields& r, const ClientSettings& s);

// The server base: the acceptance address, else the authentication server
// address, which is then kept as the acceptance address for the rest of the run.
std::string AuthServerBase(const ClientSettings& s);

// Builds the request from the window's edits, encodes and posts it, logs the
// exchange under s.programFolder and interprets the answer. Returns the code
// (0, 520, 530, 252, another code of the service, -1 or -5) and sets
// state.LastAuthCode (state.LastAnswerLine when the answer has a time line).
// Messages go through plat::showMessage. The request carries the edits as
// the operator left them.
int SubmitAuthentication(const ClientSettings& s, ExchangeState& state, AuthView& view);

} // namespace tarvik
