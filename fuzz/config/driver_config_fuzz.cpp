// The driver's settings file reader over arbitrary files: it always answers,
// with a binarisation method in range.
#include <cstdlib>
#include <string>

#include "replay_main.h"
#include "session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string file = fuzzreplay::workDir() + "/" + corvane::kSettingsName;
    fuzzreplay::writeInput(file, data, size);
    const corvane::Settings s = corvane::readSettingsFile(file);
    if (s.binMethod < 0 || s.binMethod > 6) std::abort();
    return 0;
}

std::vector<fuzzreplay::Input> fuzzSeeds() { return {}; }
