// One image reader of the driver over arbitrary file contents: every input is
// read or refused cleanly, and a read image holds all of its rows.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "imaging/imagefile.h"
#include "platform/message.h"
#include "replay_main.h"

namespace fs = std::filesystem;

namespace {

imaging::FileKind kind()
{
    static const imaging::FileKind k = [] {
        plat::setMessageSink([](const plat::Message&) { return 1; });
        return imaging::fileKindOf("x." FUZZ_EXT);
    }();
    return k;
}

imaging::Image sample(int bpp)
{
    imaging::Image img;
    img.allocate(45, 31, bpp);
    for (size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = static_cast<uint8_t>((i * 37) ^ (i >> 3));
    return img;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    imaging::Image img;
    if (imaging::readImageMemory(kind(), data, size, img) == 0 &&
        img.pixels.size() < static_cast<size_t>(img.stride) * img.height)
        std::abort();
    return 0;
}

// Small pages of each depth (and each TIFF compression) written by the
// writers themselves; every one must read back.
std::vector<fuzzreplay::Input> fuzzSeeds()
{
    const fs::path dir = fs::temp_directory_path() / ("corvane-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<std::pair<int, int>> variants;  // bpp, compression
    for (int bpp : {1, 8, 24})
        variants.push_back({bpp, imaging::kCompNone});
    if (std::string(FUZZ_EXT) == "tif")
        variants.insert(variants.end(), {{1, imaging::kCompG4}, {1, imaging::kCompLzw}, {8, imaging::kCompLzw},
                                         {8, imaging::kCompPackBits}, {24, imaging::kCompPackBits}});
    std::vector<fuzzreplay::Input> out;
    for (auto [bpp, comp] : variants) {
        const fs::path f = dir / ("seed." FUZZ_EXT);
        if (imaging::writeImageFile(f.string(), sample(bpp), comp) != 0)
            continue;  // a writer that refuses this depth
        out.push_back(fuzzreplay::readInput(f));
        imaging::Image back;
        if (imaging::readImageMemory(kind(), out.back().data(), out.back().size(), back) != 0)
            std::abort();
    }
    fs::remove_all(dir);
    if (out.empty()) std::abort();
    return out;
}
