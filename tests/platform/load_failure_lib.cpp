// Test library whose initialisation at load fails: the failure must be told,
// not swallowed.
#include <stdexcept>
#include <string>

#include "cboundary/cboundary.h"
#include "platform/message.h"

namespace {

__attribute__((constructor)) void onLoad()
{
    cboundary::reported([] { throw std::runtime_error("model file damaged"); },
                        [](const std::exception* e) {
                            plat::showMessage(std::string("LoadFailure: ") + cboundary::what(e), "Error",
                                              plat::MsgIcon::Error);
                        });
}

} // namespace

extern "C" __attribute__((visibility("default"))) int LoadFailureAlive() { return 1; }
