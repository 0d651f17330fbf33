// What the page-reading benchmarks share: the fields of the page record by
// name, a seeded random mix of page options, CPU time, and a program folder
// of their own with the driver in its slot and the components beside it.
#pragma once

#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "fpapi.h"
#include "invoicegen/invoicegen.h"

namespace pagebench {

namespace fs = std::filesystem;

inline constexpr const char* kFields[] = {"Mw", "DM", "HM", "BH", "RQ", "CYR", "BID", "SID", "dkdm", "YF", "Tax", "SWJG", "FpKind"};
inline constexpr int kFieldCount = static_cast<int>(sizeof kFields / sizeof kFields[0]);

// Field k of kFields in a page record, never read past its slot.
inline std::string fieldOf(const FpPageResult& r, int k)
{
    const char* const v[] = {r.Mw, r.DM, r.HM, r.BH, r.RQ, r.CYR, r.BID, r.SID, r.dkdm, r.YF, r.Tax, r.SWJG, r.FpKind};
    const size_t sizes[] = {sizeof r.Mw,  sizeof r.DM,   sizeof r.HM, sizeof r.BH,  sizeof r.RQ,   sizeof r.CYR,   sizeof r.BID,
                            sizeof r.SID, sizeof r.dkdm, sizeof r.YF, sizeof r.Tax, sizeof r.SWJG, sizeof r.FpKind};
    return std::string(v[k], strnlen(v[k], sizes[k]));
}

inline uint64_t mix(uint64_t z)
{
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

struct Rand {
    uint64_t s;
    double uniform() { return static_cast<double>((s = mix(s)) >> 11) * (1.0 / 9007199254740992.0); }
    double range(double a, double b) { return a + (b - a) * uniform(); }
    bool chance(double p) { return uniform() < p; }
};

// The kind, depth, resolution, file format and paper of page j of a corpus
// (j counts the pages of one print style): both layouts in turn, then 1-bit,
// grey and colour, six clean pages and six noisy ones; 1-bit pages at 300
// dpi as TIFF, the others at 300, 200 and 150 dpi in TIFF, JPEG or BMP, on
// plain or tinted paper. True for a noisy page.
inline bool pickKindAndPaper(Rand& r, int j, invoicegen::PageOptions& o)
{
    using invoicegen::FileFormat;
    using invoicegen::PixelDepth;
    o.kind = 1 + j % 2;
    static const PixelDepth depths[] = {PixelDepth::Bit1, PixelDepth::Grey8, PixelDepth::Colour24};
    o.depth = depths[(j / 2) % 3];
    if (o.depth == PixelDepth::Bit1) {
        o.dpi = 300;
        o.format = FileFormat::Tiff;
    } else {
        static const int dpis[] = {300, 200, 150};
        o.dpi = dpis[(j + j / 6) % 3];
        o.format = o.depth == PixelDepth::Grey8 ? (r.chance(0.5) ? FileFormat::Tiff : FileFormat::Jpeg)
                                                : (r.chance(0.5) ? FileFormat::Jpeg : FileFormat::Bmp);
        o.tint = r.chance(0.5);
    }
    return (j / 6) % 2 == 1;
}

inline double cpuNow()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline double pct(int a, int b) { return b ? 100.0 * a / b : 0.0; }

// A program folder under work: the driver of `from` in the slot
// ("Brindle.dll"), the components and their data of `from` linked beside it
// but for the files named in `own` (the caller puts its own there), an empty
// settings file; the drives root, registry and SANE configuration of the
// process point into work. Returns the driver's path.
inline fs::path installProgramFolder(const fs::path& work, const fs::path& from, std::initializer_list<const char*> own)
{
    const fs::path bin = work / "bin";
    fs::create_directories(bin);
    fs::create_directories(work / "drives" / "c");
    fs::create_directories(work / "sane");
    std::ofstream(work / "sane" / "dll.conf") << "";
    for (const auto& e : fs::directory_iterator(from)) {
        const std::string name = e.path().filename().string();
        const bool wanted = name.ends_with(".dll") || name.ends_with(".dat") || name.ends_with(".lib") ||
                            name.ends_with(".pnt") || name.find(".so") != std::string::npos;
        bool skip = name == "Brindle.dll" || name == "Corvane.dll";
        for (const char* o : own)
            skip = skip || name == o;
        if (wanted && !skip)
            fs::create_symlink(e.path(), bin / name);
    }
    fs::copy_file(from / "Corvane.dll", bin / "Brindle.dll");
    std::ofstream(bin / "simpleYS.cfg") << "";
    ::setenv("TARVIK_DRIVES", (work / "drives").c_str(), 1);
    ::setenv("TARVIK_REGISTRY", (work / "registry.reg").c_str(), 1);
    ::setenv("SANE_CONFIG_DIR", (work / "sane").c_str(), 1);
    return bin / "Brindle.dll";
}

} // namespace pagebench
