// The plain query of an authentication request and the request URL.
#pragma once

#include <string>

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

} // namespace tarvik
