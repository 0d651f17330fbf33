// Shared helpers of the core tests.
#pragma once

#include <string>
#include <vector>

#include "platform/message.h"

namespace tarvik::test {

// Records every message box instead of showing it.
struct MessageRecorder {
    std::vector<plat::Message> messages;
    plat::MessageSink previous;
    MessageRecorder() {
        previous = plat::setMessageSink([this](const plat::Message& m) {
            messages.push_back(m);
            return static_cast<int>(plat::kIdOk);
        });
    }
    ~MessageRecorder() { plat::setMessageSink(previous); }
};

} // namespace tarvik::test
