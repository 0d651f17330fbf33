// SetImageFile over arbitrary file contents: accepted pages are read on every
// row up to the last pixel; refused ones hold nothing.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "latchetpage/page.h"
#include "replay_main.h"

using namespace latchet;

static const std::string& fuzzFile()
{
    // The path is built on the first call and reused, so each input overwrites the same file.
    static const std::string path = fuzzreplay::workDir() + "/page.bmp";
    return path;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(fuzzFile().c_str(), "wb");
    if (!f) return 0;
    // An empty input may come with a null data pointer; skipping the write still leaves an empty
    // file, since "wb" truncates.
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    if (setFileImage(fuzzFile().c_str()) == 1) {
        const PageImage& p = page();
        if (p.mode != ImageMode::File || !p.rows) std::abort();
        unsigned ink = 0;
        // Column p.width is one past the last pixel, so each row is also probed just outside its
        // right edge.
        for (int y = 0; y < p.height; ++y) ink += p.ink(0, y) + p.ink(p.width - 1, y) + p.ink(p.width, y);
        if (p.ink(-1, -1) || p.ink(0, p.height)) std::abort();
        (void)ink;
    } else if (page().mode != ImageMode::None || page().map) {
        std::abort();
    }
    // page() outlives this call, so the image is ended after either outcome, before the next
    // input.
    endImage();
    return 0;
}

#include "../../tests/segmentation/bmp_file.h"

std::vector<fuzzreplay::Input> fuzzSeeds()
{
    // The first seed is a one-pixel checkerboard: (2,2) gives 0, (3,2) gives 1.
    return {
        segtest::makeBmp(768, 576, [](int x, int y) { return (x ^ y) & 1; }),
        segtest::blankBmp(2500, 1500),
        segtest::blankBmp(768, 577),
        segtest::blankBmp(2600, 1500, 3),
        segtest::blankBmp(16, 8),
    };
}
