// The one driver of every fuzz target. A target defines LLVMFuzzerTestOneInput
// and fuzzSeeds() (inputs made in code; may be empty), then includes this file.
//
// Built as a libFuzzer target (TARVIK_LIBFUZZER), libFuzzer supplies main; at
// start the made seeds are written into the folder named by TARVIK_FUZZ_SEEDS
// (the campaign's corpus) when that is set.
//
// Otherwise main replays the made seeds, the files and folders named on the
// command line (seed files, regression inputs), then seeded random mutations
// of all of them, bounded by --rounds N (default 20000) and --seconds S
// (default 3); --seed S fixes the mutation stream (also FUZZ_SEED).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <stdlib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzzreplay {

using Input = std::vector<uint8_t>;

inline Input text(const std::string& s) { return Input(s.begin(), s.end()); }

inline Input readInput(const std::filesystem::path& file)
{
    std::ifstream f(file, std::ios::binary);
    return Input((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A private temporary folder for the target's files (under $TMPDIR, else
// /tmp), removed at exit.
inline const std::string& workDir()
{
    struct Folder {
        std::string path;
        Folder()
        {
            const char* tmp = std::getenv("TMPDIR");
            std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarvik-fuzz-XXXXXX";
            if (!mkdtemp(tmpl.data())) std::abort();
            path = tmpl;
        }
        ~Folder()
        {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static const Folder folder;
    return folder.path;
}

// Replaces the file with the input.
inline void writeInput(const std::string& path, const uint8_t* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Runs one input from an exact-size heap copy so that reads past its end are caught.
inline void runOne(const Input& in)
{
    std::vector<uint8_t> copy(in);
    LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
}

inline void mutate(Input& in, std::mt19937_64& rng, size_t hot)
{
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
        switch (rng() % 7) {
        case 0:  // resize
            in.resize(rng() % (in.size() + 64));
            break;
        case 1:  // random byte anywhere
            if (!in.empty()) in[rng() % in.size()] = static_cast<uint8_t>(rng());
            break;
        case 2:  // interesting byte near the start
            if (!in.empty()) {
                static const uint8_t special[] = {0, 1, '\n', '\r', '=', '"', '[', ']', 0x7F, 0x80, 0xFF, '>', '?', '0', '9', '+', '/'};
                in[rng() % std::min(in.size(), hot)] = special[rng() % sizeof special];
            }
            break;
        case 3:  // bit flip near the start
            if (!in.empty()) in[rng() % std::min(in.size(), hot)] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
        case 4:  // an interesting little-endian word (header fields)
            if (in.size() >= 4) {
                static const uint32_t values[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 30001, 100000};
                const size_t at = rng() % (std::min(in.size(), hot + 4) - 3);
                const uint32_t v = values[rng() % std::size(values)];
                for (int b = 0; b < 4; ++b) in[at + b] = static_cast<uint8_t>(v >> (8 * b));
            }
            break;
        case 5:  // duplicate a run
            if (!in.empty()) {
                const size_t at = rng() % in.size(), n = std::min<size_t>(1 + rng() % 64, in.size() - at);
                const Input run(in.begin() + static_cast<std::ptrdiff_t>(at), in.begin() + static_cast<std::ptrdiff_t>(at + n));
                in.insert(in.begin() + static_cast<std::ptrdiff_t>(at), run.begin(), run.end());
            }
            break;
        default:  // insert a byte
            in.insert(in.begin() + static_cast<std::ptrdiff_t>(in.empty() ? 0 : rng() % in.size()), static_cast<uint8_t>(rng()));
            break;
        }
    }
}

} // namespace fuzzreplay

// Defined by the target.
std::vector<fuzzreplay::Input> fuzzSeeds();

#ifdef TARVIK_LIBFUZZER

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* dir = std::getenv("TARVIK_FUZZ_SEEDS");
    if (!dir || !*dir) return 0;
    std::filesystem::create_directories(dir);
    int n = 0;
    for (const fuzzreplay::Input& s : fuzzSeeds()) {
        std::ofstream out(std::filesystem::path(dir) / ("made-" + std::to_string(n++)), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size()));
    }
    return 0;
}

#else

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    using fuzzreplay::Input;
    long rounds = 20000;
    double seconds = 3;
    uint64_t seed = 20261215u;
    if (const char* env = std::getenv("FUZZ_SEED")) seed = std::strtoull(env, nullptr, 10);
    std::vector<Input> corpus = fuzzSeeds();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) {
            rounds = std::strtol(argv[++i], nullptr, 10);
        } else if (a == "--seconds" && i + 1 < argc) {
            seconds = std::strtod(argv[++i], nullptr);
        } else if (a == "--seed" && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (fs::is_directory(a)) {
            std::vector<fs::path> files;
            for (const auto& e : fs::directory_iterator(a))
                if (e.is_regular_file()) files.push_back(e.path());
            std::sort(files.begin(), files.end());
            for (const auto& f : files) corpus.push_back(fuzzreplay::readInput(f));
        } else if (fs::is_regular_file(a)) {
            corpus.push_back(fuzzreplay::readInput(a));
        } else {
            std::fprintf(stderr, "%s: no such file or folder\n", a.c_str());
            return 2;
        }
    }
    for (const Input& s : corpus) fuzzreplay::runOne(s);

    std::mt19937_64 rng(seed);
    const auto start = std::chrono::steady_clock::now();
    long done = 0;
    for (; done < rounds && !corpus.empty(); ++done) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds) break;
        Input in = corpus[rng() % corpus.size()];
        fuzzreplay::mutate(in, rng, 64);
        fuzzreplay::runOne(in);
    }
    std::printf("%zu inputs replayed, %ld mutations\n", corpus.size(), done);
    return 0;
}

#endif
