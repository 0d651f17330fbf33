// Message boxes of the program: the process-wide message sink shown as Qt
// message boxes on the window's thread, from whichever thread asks.
#pragma once

#include <QString>

namespace tarvik {

// The caption a box gets when it names none.
inline const char* kAppTitle = "Holvane运输发票认证";

// Installs the Qt sink; must be called on the window's thread after the
// application object exists.
void installQtMessageSink();

} // namespace tarvik
