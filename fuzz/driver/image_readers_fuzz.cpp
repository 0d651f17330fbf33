// Replays seed files of one image reader and then a bounded number of seeded
// random mutations of them; every input must be read or refused cleanly.
// Usage: driver_image_fuzz <tif|bmp|gif|jpg> [iterations] [seed]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "imaging/imagefile.h"
#include "platform/message.h"

namespace fs = std::filesystem;
using imaging::Image;

namespace {

Image sample(int bpp)
{
    Image img;
    img.allocate(45, 31, bpp);
    for (size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = static_cast<uint8_t>((i * 37) ^ (i >> 3));
    return img;
}

std::vector<std::vector<uint8_t>> seeds(const std::string& ext)
{
    fs::path dir = fs::temp_directory_path() / ("corvane-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<std::vector<uint8_t>> out;
    std::vector<std::pair<int, int>> variants;  // bpp, compression
    for (int bpp : {1, 8, 24})
        variants.push_back({bpp, imaging::kCompNone});
    if (ext == "tif")
        variants.insert(variants.end(), {{1, imaging::kCompG4}, {1, imaging::kCompLzw}, {8, imaging::kCompLzw},
                                         {8, imaging::kCompPackBits}, {24, imaging::kCompPackBits}});
    for (auto [bpp, comp] : variants) {
        fs::path f = dir / ("seed." + ext);
        if (imaging::writeImageFile(f.string(), sample(bpp), comp) != 0)
            continue;  // a writer that refuses this depth
        std::ifstream in(f, std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::remove_all(dir);
    return out;
}

void mutate(std::vector<uint8_t>& d, std::mt19937& rng)
{
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits && !d.empty(); ++e) {
        size_t at = rng() % d.size();
        switch (rng() % 6) {
        case 0: d[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
        case 1: d[at] = static_cast<uint8_t>(rng()); break;
        case 2: d.resize(at); break;
        case 3: d.insert(d.begin() + static_cast<long>(at), static_cast<uint8_t>(rng())); break;
        case 4: {  // an interesting value into a header-sized word
            static const uint32_t values[] = {0, 1, 0x7fffffff, 0xffffffff, 0x8000, 65535, 30001};
            uint32_t v = values[rng() % 7];
            for (int k = 0; k < 4 && at + k < d.size(); ++k)
                d[at + k] = static_cast<uint8_t>(v >> (8 * k));
            break;
        }
        default: d.erase(d.begin() + static_cast<long>(at)); break;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <tif|bmp|gif|jpg> [iterations] [seed]\n", argv[0]);
        return 2;
    }
    std::string ext = argv[1];
    imaging::FileKind kind = imaging::fileKindOf("x." + ext);
    if (kind == imaging::FileKind::Unknown)
        return 2;
    int iterations = argc > 2 ? std::atoi(argv[2]) : 10000;
    unsigned seed = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 20261215u;
    plat::setMessageSink([](const plat::Message&) { return 1; });

    auto corpus = seeds(ext);
    if (corpus.empty()) {
        std::fprintf(stderr, "no seeds for %s\n", ext.c_str());
        return 1;
    }
    int accepted = 0;
    for (const auto& s : corpus) {
        Image img;
        if (imaging::readImageMemory(kind, s.data(), s.size(), img) != 0) {
            std::fprintf(stderr, "seed not read\n");
            return 1;
        }
    }
    std::mt19937 rng(seed);
    for (int i = 0; i < iterations; ++i) {
        std::vector<uint8_t> d = corpus[rng() % corpus.size()];
        mutate(d, rng);
        Image img;
        if (imaging::readImageMemory(kind, d.data(), d.size(), img) == 0) {
            ++accepted;
            if (img.pixels.size() < static_cast<size_t>(img.stride) * img.height)
                return 1;
        }
    }
    std::printf("%s: %zu seeds, %d mutations, %d read\n", ext.c_str(), corpus.size(), iterations, accepted);
    return 0;
}
