// Deterministic random numbers (same values on every build for a seed).
#pragma once

#include <cmath>
#include <cstdint>

namespace invoicegen {

// Supplies repeatable random numbers: a 64-bit state is advanced by a fixed odd step and
// scrambled, and the ranges, chances and normal values are derived from that one stream. Every
// draw, a fork included, advances the state, so the order of calls decides the values.
inline uint64_t mix64(uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

class Rng {
public:
    explicit Rng(uint64_t seed) : s_(mix64(seed ^ 0x5A17C0DEull)) {}
    uint64_t next() {
        s_ += 0x9E3779B97F4A7C15ull;
        uint64_t z = s_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // [0, 1)
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    double uniform(double a, double b) { return a + (b - a) * uniform(); }
    // a..b inclusive
    int range(int a, int b) { return a + static_cast<int>(next() % static_cast<uint64_t>(b - a + 1)); }
    bool chance(double p) { return uniform() < p; }
    double normal() {
        // uniform() can return 0 but not 1, so u1 lies in (0, 1] and the logarithm stays finite.
        const double u1 = 1.0 - uniform(), u2 = uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }
    // A child generator for an independent stream.
    Rng fork(uint64_t salt) { return Rng(next() ^ mix64(salt)); }

private:
    uint64_t s_;
};

}  // namespace invoicegen
