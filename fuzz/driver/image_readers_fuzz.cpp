// One image reader of the driver over arbitrary file contents: every input is
// read or refused cleanly, and a read image holds all of its rows.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "imaging/imagefile.h"
#include "platform/message.h"
#include "replay_main.h"

#ifdef FUZZ_JPEG_VARIANTS
#include <jpeglib.h>
#endif

namespace fs = std::filesystem;

namespace {

imaging::FileKind kind()
{
    // The initialiser runs on the first call only: it sets the message sink once, then maps the
    // build's FUZZ_EXT to a reader kind that later calls reuse.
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
    // The i >> 3 term breaks the 256-byte repeat of i * 37. At 1 bit, 45 pixels fill five bytes
    // and five bits of a sixth, so a partly used byte is covered too.
    for (size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = static_cast<uint8_t>((i * 37) ^ (i >> 3));
    return img;
}

#ifdef FUZZ_JPEG_VARIANTS
// JPEG files as other encoders write them: grey, colour in each chroma
// sampling, CMYK, progressive, arithmetic coded, restart markers, optimised
// tables, densities in each unit, a comment and an APP marker.
struct JpegVariant {
    // Must agree with space: 1 for grey, 3 for RGB, 4 for CMYK.
    int components;
    J_COLOR_SPACE space;
    int hSamp, vSamp;  // of the first component
    bool progressive, arithmetic, optimise;
    // 0 writes no restart markers.
    int restartRows;
    // 0 means no unit (the densities give only an aspect ratio), 1 dots per inch, 2 dots per
    // centimetre.
    int densityUnit;
    bool markers;
};

fuzzreplay::Input encodeVariant(const JpegVariant& v)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The standard handler ends the process on an error, so a combination that the linked library
    // cannot encode stops the run here.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 the library allocates the output itself and may replace it as
    // it grows; the caller has to free it.
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = 37;
    c.image_height = 29;
    c.input_components = v.components;
    c.in_color_space = v.space;
    // Needs in_color_space to be set and overwrites the other parameters, so the variant's own
    // settings must come after it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 70, TRUE);
    if (v.components > 1) {
        // The other components keep their default 1x1 factors, so for the RGB variants 2x2 halves
        // the chroma both ways, 2x1 only across, and 1x1 not at all.
        c.comp_info[0].h_samp_factor = v.hSamp;
        c.comp_info[0].v_samp_factor = v.vSamp;
    }
    if (v.progressive) jpeg_simple_progression(&c);
    c.arith_code = v.arithmetic;
    c.optimize_coding = v.optimise;
    c.restart_in_rows = v.restartRows;
    c.density_unit = static_cast<UINT8>(v.densityUnit);
    c.X_density = 118;
    c.Y_density = 59;
    jpeg_start_compress(&c, TRUE);
    // Extra markers are accepted only between jpeg_start_compress and the first scanline.
    if (v.markers) {
        static const char comment[] = "scanned page";
        jpeg_write_marker(&c, JPEG_COM, reinterpret_cast<const JOCTET*>(comment), sizeof comment - 1);
        static const JOCTET app[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
        jpeg_write_marker(&c, JPEG_APP0 + 1, app, sizeof app);
    }
    std::vector<JSAMPLE> row(static_cast<size_t>(c.image_width) * v.components);
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
    while (c.next_scanline < c.image_height) {
        for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<JSAMPLE>((i * 29 + c.next_scanline * 53) & 0xFF);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // buf and size are final only after jpeg_finish_compress. Destroying the compressor does not
    // free buf, so it is copied and then released here.
    fuzzreplay::Input out(buf, buf + size);
    std::free(buf);
    return out;
}

std::vector<fuzzreplay::Input> jpegVariants()
{
    const JpegVariant variants[] = {
        {1, JCS_GRAYSCALE, 1, 1, false, false, false, 0, 0, false},
        {1, JCS_GRAYSCALE, 1, 1, true, false, false, 0, 2, true},
        {3, JCS_RGB, 2, 2, false, false, true, 1, 1, false},
        {3, JCS_RGB, 2, 1, true, false, false, 0, 1, true},
        {3, JCS_RGB, 1, 1, false, true, false, 2, 0, false},
        {3, JCS_RGB, 1, 2, true, true, false, 0, 2, false},
        {4, JCS_CMYK, 1, 1, false, false, false, 0, 1, false},
    };
    std::vector<fuzzreplay::Input> out;
    for (const JpegVariant& v : variants) out.push_back(encodeVariant(v));
    return out;
}
#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    imaging::Image img;
    // A result of 0 means the image was read; only then must the pixel buffer cover stride times
    // height. The cast makes the product size_t, so it cannot overflow int.
    if (imaging::readImageMemory(kind(), data, size, img) == 0 &&
        img.pixels.size() < static_cast<size_t>(img.stride) * img.height)
        std::abort();
    return 0;
}

// Small pages of each depth (and each TIFF compression) written by the
// writers themselves; every one must read back.
std::vector<fuzzreplay::Input> fuzzSeeds()
{
    // The process id keeps the folders of parallel runs apart.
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
        // Each variant overwrites the same file, so it has to be read into out before the next one
        // is written.
        const fs::path f = dir / ("seed." FUZZ_EXT);
        if (imaging::writeImageFile(f.string(), sample(bpp), comp) != 0)
            continue;  // a writer that refuses this depth
        out.push_back(fuzzreplay::readInput(f));
        imaging::Image back;
        if (imaging::readImageMemory(kind(), out.back().data(), out.back().size(), back) != 0)
            std::abort();
    }
    // Done before the check below, because abort would leave the folder behind.
    fs::remove_all(dir);
    if (out.empty()) std::abort();
#ifdef FUZZ_JPEG_VARIANTS
    // These are not read back here; the fuzz entry accepts a refusal as well as a complete image.
    for (fuzzreplay::Input& v : jpegVariants()) out.push_back(std::move(v));
#endif
    return out;
}
