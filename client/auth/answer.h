// Interpretation of the service's answer: code line, message line, time line
// with the echoed invoice code and number, and a 4-character trailer.
#pragma once

#include <string>

#include "authview.h"
#include "exchangestate.h"

namespace tarvik {

inline constexpr int kEchoMismatch = 252;

// answer: the 8-bit (GBK) text as received. Compares the echo with the
// replica's DMEdt and HMEdt, shows stamps, boxes and the list word through
// view and plat::showMessage, sets state.LastAuthCode and
// state.LastAnswerLine (UTF-8), and returns the code.
int InterpretAnswer(const std::string& answer, const ReplicaFields& replica, AuthView& view,
                    ExchangeState& state);

} // namespace tarvik
