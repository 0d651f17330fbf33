// Errors raised inside the authentication exchange.
#pragma once

#include <stdexcept>

namespace tarvik {

struct AuthError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace tarvik
