// What the authentication exchange needs of the scan window.
#pragma once

#include <string>

#include "record.h"

namespace tarvik {

// Called on the exchange's thread; the window's implementation runs each call on its own thread.
class AuthView {
public:
    virtual ~AuthView() = default;
    virtual ReplicaFields replica() = 0;                       // snapshot of the edits
    virtual void showStamps(bool passed, bool notPassed) = 0;  // imgRzOk / imgRzNo visibility
    virtual void addListEntry(const std::string& word) = 0;    // lsvLogs entry with the running number and HMEdt
};

} // namespace tarvik
