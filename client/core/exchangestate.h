// What the latest exchange with the authentication service left behind: the
// exchange writes it, the store of the invoice reads it.
#pragma once

#include <string>

namespace tarvik {

struct ExchangeState {
    int LastAuthCode = -5;       // code of the latest exchange; -5 before the first
    std::string LastAnswerLine;  // third line of the latest answer that had one (UTF-8)
};

} // namespace tarvik
