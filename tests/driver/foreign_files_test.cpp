// Page files written by independent tools (libtiff's tiffcp, ImageMagick),
// made at test time and read with the driver's readers.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "imaging/imagefile.h"

namespace fs = std::filesystem;
using imaging::Image;

namespace {

// 70 is a multiple of neither 8 nor 4, so a 1-bit row ends in a partly used byte (8 full bytes and
// 6 bits) and row padding mistakes show up as shifted pixels.
constexpr int kW = 70, kH = 41;

// A folder of the process's own, removed when the process ends.
fs::path workDir()
{
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    struct Folder {
        fs::path path = fs::temp_directory_path() / ("corvane-foreign-" + std::to_string(::getpid()));
        Folder() { fs::create_directories(path); }
        ~Folder()
        {
            // The overload taking an error code does not throw on a failed removal, which matters
            // inside a destructor.
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    };
    // Created on the first call and shared by all later ones; its destructor runs at normal
    // process exit.
    static const Folder folder;
    return folder.path;
}

// A program on PATH, or nothing.
std::optional<std::string> findTool(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The last entry has no colon, so end becomes the length and start moves past it, ending the
    // loop. For "/usr/bin:/bin" (13 characters) start goes 0, 9, 14.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        fs::path p = fs::path(dirs.substr(start, end - start)) / name;
        // An empty PATH entry leaves just the bare name, without a parent folder, and is skipped
        // so that the current directory is not searched.
        if (!p.parent_path().empty() && ::access(p.c_str(), X_OK) == 0)
            return p.string();
        start = end + 1;
    }
    return std::nullopt;
}

// ImageMagick's convert under the names its packages give it.
std::optional<std::string> findConvert()
{
    // The general name "convert" comes last, so a more specific one wins where several are
    // installed.
    for (const char* n : {"convert-im6.q16", "convert-im6", "magick", "convert"})
        if (auto p = findTool(n))
            return p;
    return std::nullopt;
}

// Keeps spaces in a path from splitting the shell command; the path itself must not contain a
// single quote.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The tool's output is discarded and the result is the raw status from std::system, so callers
// only compare it with 0.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Grey level of a pixel whatever the depth (ink 0, paper 255 for 1 bit).
int greyAt(const Image& img, int x, int y)
{
    const uint8_t* r = img.row(y);
    switch (img.bpp) {
    case 1:
        // The leftmost pixel is the highest bit: x = 10 is byte 1, mask 0x20. A set bit is ink.
        return (r[x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
    case 8:
        return r[x];
    default:
        return (r[x * 3] + r[x * 3 + 1] + r[x * 3 + 2]) / 3;
    }
}

// 64 levels: few enough for a palette to hold them exactly.
int greyLevel(int x, int y) { return ((x * 7 + y * 13) & 63) * 4 + 1; }
// Ink falls on every fifth pixel and moves with each row: x = 0, 5, 10 in row 0 and x = 3, 8, 13
// in row 1. Inverted or shifted rows therefore do not match.
bool ink(int x, int y) { return (x + 2 * y) % 5 == 0; }

Image bilevelPattern()
{
    Image img;
    // Only ink bits are set below, so the pattern relies on allocate() handing out cleared rows.
    img.allocate(kW, kH, 1);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if (ink(x, y))
                img.row(y)[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    return img;
}

Image greyPattern()
{
    Image img;
    // The levels run from 1 to 253; pixel (1, 1) has ((7 + 13) & 63) * 4 + 1 = 81.
    img.allocate(kW, kH, 8);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            img.row(y)[x] = static_cast<uint8_t>(greyLevel(x, y));
    return img;
}

// Largest and mean difference from the grey pattern.
std::pair<int, double> greyError(const Image& img)
{
    // The image must be at least kW by kH, so the caller asserts its size before asking for the
    // error.
    int worst = 0;
    double sum = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            int d = std::abs(greyAt(img, x, y) - greyLevel(x, y));
            worst = std::max(worst, d);
            sum += d;
        }
    return {worst, sum / (kW * kH)};
}

// ---------------------------------------------------------------- tiffcp

struct TiffcpCase {
    // Used in both the test name and the file names, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    const char* compression;  // tiffcp -c
    // Selects the source pattern; the fax compressions work on 1-bit images only.
    bool bilevel;
    uint16_t expectTag;       // compression the file must carry
};

class Tiffcp : public ::testing::TestWithParam<std::tuple<TiffcpCase, bool>> {};

TEST_P(Tiffcp, ReadsWhatTiffcpWrites)
{
    const auto& [c, bigEndian] = GetParam();
    auto tiffcp = findTool("tiffcp");
    if (!tiffcp)
        GTEST_SKIP() << "tiffcp not installed";
    // The byte order is part of the file name because both variants of a case share one folder.
    const std::string tag = std::string(c.name) + (bigEndian ? "-MM" : "-II");
    fs::path src = workDir() / (tag + "-src.tif");
    fs::path out = workDir() / (tag + ".tif");
    const Image pattern = c.bilevel ? bilevelPattern() : greyPattern();
    ASSERT_EQ(imaging::writeImageFile(src.string(), pattern), 0);
    ASSERT_EQ(run(*tiffcp + " -c " + c.compression + (bigEndian ? " -B " : " -L ") + quoted(src) + " " +
                  quoted(out)),
              0);

    // The file is what the case says: byte order and compression.
    {
        std::ifstream f(out, std::ios::binary);
        char order[2] = {};
        f.read(order, 2);
        EXPECT_EQ(std::string(order, 2), bigEndian ? "MM" : "II");
        TIFF* t = TIFFOpen(out.c_str(), "r");
        ASSERT_TRUE(t);
        uint16_t comp = 0;
        TIFFGetField(t, TIFFTAG_COMPRESSION, &comp);
        TIFFClose(t);
        // Without this check a tool that ignored the option would leave the reader tested on some
        // other compression.
        EXPECT_EQ(comp, c.expectTag);
    }

    Image back;
    std::string message;
    ASSERT_EQ(imaging::readImageFile(out.string(), back, &message), 0) << message;
    ASSERT_EQ(back.width, kW);
    ASSERT_EQ(back.height, kH);
    EXPECT_EQ(back.bpp, pattern.bpp);
    // Every compression in the table is lossless, so each pixel must match exactly.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            ASSERT_EQ(greyAt(back, x, y), c.bilevel ? (ink(x, y) ? 0 : 255) : greyLevel(x, y))
                << "at " << x << "," << y;
}

// g3 and g3:2d carry the same tag and differ only in their coding options; lzw:2 adds horizontal
// differencing before the LZW step. With both byte orders the ten cases make twenty tests.
const TiffcpCase kTiffcpCases[] = {
    {"none1", "none", true, COMPRESSION_NONE},
    {"packbits1", "packbits", true, COMPRESSION_PACKBITS},
    {"lzw1", "lzw", true, COMPRESSION_LZW},
    {"g3", "g3", true, COMPRESSION_CCITTFAX3},
    {"g3_2d", "g3:2d", true, COMPRESSION_CCITTFAX3},
    {"g4", "g4", true, COMPRESSION_CCITTFAX4},
    {"none8", "none", false, COMPRESSION_NONE},
    {"packbits8", "packbits", false, COMPRESSION_PACKBITS},
    {"lzw8", "lzw", false, COMPRESSION_LZW},
    {"lzw8_differencing", "lzw:2", false, COMPRESSION_LZW},
};

INSTANTIATE_TEST_SUITE_P(Files, Tiffcp, ::testing::Combine(::testing::ValuesIn(kTiffcpCases), ::testing::Bool()),
                         [](const auto& tp) {
                             return std::string(std::get<0>(tp.param).name) +
                                    (std::get<1>(tp.param) ? "_MM" : "_II");
                         });

// ---------------------------------------------------------------- ImageMagick

// A binary PGM (or PPM with equal channels) of the grey pattern: an input
// ImageMagick reads that owes nothing to the driver's writers.
fs::path netpbm(bool colour)
{
    fs::path p = workDir() / (colour ? "src.ppm" : "src.pgm");
    // The stream closes when the function returns, so the data is written out before the
    // converting command is run.
    std::ofstream f(p, std::ios::binary);
    f << (colour ? "P6\n" : "P5\n") << kW << ' ' << kH << "\n255\n";
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int i = 0; i < (colour ? 3 : 1); ++i)
                f.put(static_cast<char>(greyLevel(x, y)));
    return p;
}

uint32_t le32(const std::string& bytes, size_t at)
{
    // The casts to uint8_t come first because a plain char may be signed: a byte of 0xFF would
    // otherwise widen to 0xFFFFFFFF and spoil the higher bytes.
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
}

struct ConvertCase {
    const char* name;
    bool colourSource;
    const char* options;  // between input and output
    const char* output;   // with the format prefix ImageMagick takes
    const char* file;
    int worst;            // largest grey error allowed
    double mean;          // mean grey error allowed
};

class Convert : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(Convert, ReadsWhatImageMagickWrites)
{
    const ConvertCase& c = GetParam();
    auto convert = findConvert();
    if (!convert)
        GTEST_SKIP() << "ImageMagick not installed";
    fs::path out = workDir() / c.file;
    // The shell joins the format prefix and the quoted path into one argument, so the prefix and
    // not the file extension decides what is written.
    ASSERT_EQ(run(*convert + " " + quoted(netpbm(c.colourSource)) + " " + c.options + " " + c.output +
                  quoted(out)),
              0);
    if (fs::path(c.file).extension() == ".bmp") {
        // Really an 8-bit palette BMP with RLE8 compression.
        std::ifstream f(out, std::ios::binary);
        // 54 bytes cover the 14-byte file header and the 40-byte info header; the bit depth is at
        // offset 28 and the compression at 30. A shorter file leaves zeros, which fail the checks.
        std::string head(54, '\0');
        f.read(head.data(), 54);
        ASSERT_EQ(head.substr(0, 2), "BM");
        EXPECT_EQ(uint8_t(head[28]), 8);
        EXPECT_EQ(le32(head, 30), 1u);  // BI_RLE8
    }
    Image back;
    std::string message;
    ASSERT_EQ(imaging::readImageFile(out.string(), back, &message), 0) << message;
    ASSERT_EQ(back.width, kW);
    ASSERT_EQ(back.height, kH);
    auto [worst, mean] = greyError(back);
    EXPECT_LE(worst, c.worst);
    EXPECT_LE(mean, c.mean);
}

// The 64 grey levels fit into a 256-entry palette, so BMP and GIF must come back with no error at
// all. JPEG is lossy: single pixels may be off by 40 as long as the mean stays within 3.
const ConvertCase kConvertCases[] = {
    {"bmp_rle8", false, "-type Palette -colors 256 -compress RLE", "BMP3:", "rle8.bmp", 0, 0.0},
    {"gif", false, "", "GIF:", "grey.gif", 0, 0.0},
    {"jpeg_grey", false, "-quality 95", "JPEG:", "grey.jpg", 40, 3.0},
    {"jpeg_colour", true, "-type TrueColor -quality 95", "JPEG:", "colour.JPG", 40, 3.0},
};

INSTANTIATE_TEST_SUITE_P(Files, Convert, ::testing::ValuesIn(kConvertCases),
                         [](const auto& tp) { return std::string(tp.param.name); });

} // namespace
