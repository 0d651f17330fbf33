// Page image files: readers for BMP (uncompressed, RLE8), GIF, TIFF
// (uncompressed, PackBits, LZW, CCITT MH/G3/G4, either byte order, one image)
// and baseline JPEG; writers for TIFF, BMP, GIF and JPEG. The codec is chosen
// by the last three characters of the path, without regard to case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

// A page image in memory. 1-bit rows are packed most significant bit first
// with 1 = ink; 8-bit rows are grey levels (0 black); 24-bit rows are R, G, B.
struct Image {
    int width = 0;
    int height = 0;
    int bpp = 0;       // 1, 8 or 24
    int xres = 300;    // dots per inch
    int yres = 300;
    int stride = 0;    // bytes a row
    std::vector<uint8_t> pixels;

    void allocate(int w, int h, int bits);
    uint8_t* row(int y) { return pixels.data() + static_cast<size_t>(y) * stride; }
    const uint8_t* row(int y) const { return pixels.data() + static_cast<size_t>(y) * stride; }
};

// Compression choice of the image header: what a writer uses.
enum Compression : int { kCompNone = 1, kCompLzw = 2, kCompG4 = 3, kCompPackBits = 4 };

// Resolution units of the image header.
enum ResUnit : int { kUnitRatio = 2, kUnitCentimetre = 3, kUnitInch = 4, kUnitInch2 = 6, kUnitMetre = 5 };

// Dots per inch for a resolution given as value / divisor in a unit.
int dpiFromUnit(int unit, double value, double divisor);

// The 80-byte header that starts every page image's memory block.
constexpr int kImageHeaderBytes = 80;
void buildImageHeader(const Image& img, int compression, uint8_t out[kImageHeaderBytes]);
// Format word of the header: samples, bits per pixel, colour kind, compression.
uint32_t imageFormatWord(int bpp, int compression);

enum class FileKind { Unknown, Bmp, Gif, Tif, Jpg };
FileKind fileKindOf(const std::string& path);

// Reads a page file (a system or Linux path). 0 on success; otherwise
// non-zero and the reader's message in *message (never shown).
int readImageFile(const std::string& path, Image& img, std::string* message = nullptr);
// Reads from memory with the codec of the given kind (for tests and fuzzing).
int readImageMemory(FileKind kind, const uint8_t* data, size_t size, Image& img,
                    std::string* message = nullptr);

// Writes an image. 0 on success. A file that cannot be created is skipped
// without a message; a writer failure after the file was opened shows the
// writer's message (no caption) and removes the partial file.
int writeImageFile(const std::string& path, const Image& img, int compression = kCompNone,
                   std::string* message = nullptr);

} // namespace corvane
