// Process-wide values of the latest exchange with the authentication
// service, shared by the answer interpretation and the store step. Written
// on the scan thread while the window's thread waits, read on the window's
// thread afterwards; never touched by both at once.
#pragma once

#include <string>

namespace tarvik {

inline int LastAuthCode = -5;       // code of the latest exchange; -5 before the first
inline std::string LastAnswerLine;  // third line of the latest answer that had one

} // namespace tarvik
