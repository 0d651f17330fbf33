// Replay driver for compilers without libFuzzer: runs the target's seeds,
// the files named on the command line, then seeded random mutations of the
// seeds for a bounded number of rounds and seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzzreplay {

using Input = std::vector<uint8_t>;

// Runs one input from an exact-size heap copy so that reads past its end are caught.
inline void runOne(const Input& in)
{
    std::vector<uint8_t> copy(in);
    LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
}

// `hot` bytes from the start are mutated more often (file headers).
inline int replayMain(int argc, char** argv, const std::vector<Input>& seeds, size_t hot, int rounds, double seconds)
{
    for (const Input& s : seeds) runOne(s);
    for (int i = 1; i < argc; ++i) {
        std::ifstream f(argv[i], std::ios::binary);
        runOne(Input((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()));
    }
    const char* env = std::getenv("FUZZ_SEED");
    std::mt19937_64 rng(env ? std::strtoull(env, nullptr, 10) : 20261215u);
    const auto start = std::chrono::steady_clock::now();
    int done = 0;
    for (; done < rounds && !seeds.empty(); ++done) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds) break;
        Input in = seeds[rng() % seeds.size()];
        const int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            switch (rng() % 6) {
            case 0:  // resize
                in.resize(rng() % (in.size() + 64));
                break;
            case 1:  // random byte anywhere
                if (!in.empty()) in[rng() % in.size()] = static_cast<uint8_t>(rng());
                break;
            case 2:  // interesting byte near the start
            case 3:
                if (!in.empty()) {
                    static const uint8_t special[] = {0, 1, 0x7F, 0x80, 0xFF, '>', '?', '0', '9', '+', '/'};
                    in[rng() % std::min(in.size(), hot)] = special[rng() % sizeof special];
                }
                break;
            case 4:  // bit flip near the start
                if (!in.empty()) in[rng() % std::min(in.size(), hot)] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            default:  // insert a byte
                in.insert(in.begin() + static_cast<std::ptrdiff_t>(in.empty() ? 0 : rng() % in.size()), static_cast<uint8_t>(rng()));
                break;
            }
        }
        runOne(in);
    }
    std::printf("%zu seeds, %d mutations\n", seeds.size(), done);
    return 0;
}

} // namespace fuzzreplay
