// "twbmp32.dll": the BMP image filter. Reads uncompressed Windows bitmaps
// (core and info headers up to version 5; 1, 4, 8, 16, 24 and 32 bits per
// pixel, bit fields for 16 and 32) thresholded to 1 bit; writes 1-bit files.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cboundary/cboundary.h"
#include "platform/paths.h"
#include "twfilter.h"
#include "twfilter_handles.h"

using namespace twfilter;

namespace {

struct FileCloser {
    void operator()(FILE* f) const { if (f) std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;
constexpr size_t kReadBuffer = size_t(1) << 20;

uint32_t U16(const unsigned char* p) { return p[0] | (p[1] << 8); }
// The top byte is widened before the shift, since 0x80 or more shifted by 24 would not fit a
// signed int.
uint32_t U32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
void Put16(unsigned char* p, uint32_t v) { p[0] = v & 0xFF; p[1] = (v >> 8) & 0xFF; }
void Put32(unsigned char* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xFF; }

// The weights add up to 1000, so the test compares brightness with 128 without fractions: grey 128
// gives 128000 and is light, grey 127 is dark. Pure red gives 76245 and is dark, pure green 149685
// and is light.
bool Light(unsigned r, unsigned g, unsigned b) { return r * 299 + g * 587 + b * 114 >= 128 * 1000; }

// One colour channel of a bit-field pixel scaled to 0..255.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;
    // Finds the lowest set bit of the mask and the largest value the field can hold: 0x7C00 gives
    // shift 10 and max 31. A zero mask has to return first, as the search for a set bit would not
    // end.
    explicit Channel(uint32_t m = 0) : mask(m) {
        if (!m) return;
        while (!((m >> shift) & 1)) ++shift;
        max = m >> shift;
    }
    // With max 31 a field of 31 gives 255 and one of 16 gives 131. An absent channel reads as 0,
    // which also avoids dividing by zero.
    unsigned get(uint32_t px) const { return max ? static_cast<unsigned>(((px & mask) >> shift) * 255u / max) : 0; }
};

struct Image {
    // Declared before file so that it is destroyed after it: the stream uses this memory until it
    // is closed.
    std::unique_ptr<char[]> buffer;  // the file's, in large reads rather than one a row
    File file;
    bool writing = false;
    int32_t width = 0, height = 0;
    int bpp = 0;
    bool topDown = false;
    int64_t dataOffset = 0, stride = 0;
    uint32_t pixelsPerMetre = 0;  // writing
    bool paletteLight[256] = {};
    Channel r, g, b;
    // A non-empty partPath on a writing image means that an unfinished file is on disk for the
    // destructor to delete.
    std::string path, partPath;
    // Closes the stream before removing the partial file. This is the clean-up for every abandoned
    // or failed write; WriteImage empties partPath once the file has its final name.
    ~Image() {
        file.reset();
        if (writing && !partPath.empty()) std::remove(partPath.c_str());
    }
};

HandleTable<Image>& Images() {
    static HandleTable<Image> table;
    return table;
}

bool SizeOk(int64_t w, int64_t h) {
    // Both limits count: 20000 x 10000 is exactly 200 million pixels and passes, while 32000 x
    // 32000 keeps to the side limit but fails on the total.
    return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && w * h <= kMaxPixels;
}

constexpr uint32_t kBiRgb = 0, kBiBitfields = 3;

// Reads and checks the headers and the colour table.
int ParseHeaders(Image& im) {
    // The parts are read strictly in file order without seeking, so headers, masks and colour
    // table must be consumed in this sequence. Members of im may be partly filled when an error is
    // returned.
    FILE* f = im.file.get();
    unsigned char fh[14], ih[124] = {};
    if (std::fread(fh, 1, 14, f) != 14 || fh[0] != 'B' || fh[1] != 'M') return kErrFormat;
    if (std::fread(ih, 1, 4, f) != 4) return kErrFormat;
    const uint32_t hsize = U32(ih);
    // The upper limit keeps the next read inside ih. Fields beyond a shorter header stay zero from
    // the initialiser.
    if (hsize != 12 && (hsize < 40 || hsize > 124)) return kErrFormat;
    if (std::fread(ih + 4, 1, hsize - 4, f) != hsize - 4) return kErrFormat;
    int64_t w, h;
    uint32_t planes, compression = kBiRgb, colours = 0;
    if (hsize == 12) {
        w = U16(ih + 4);
        h = U16(ih + 6);
        planes = U16(ih + 8);
        im.bpp = static_cast<int>(U16(ih + 10));
    } else {
        w = static_cast<int32_t>(U32(ih + 4));
        h = static_cast<int32_t>(U32(ih + 8));
        planes = U16(ih + 12);
        im.bpp = static_cast<int>(U16(ih + 14));
        compression = U32(ih + 16);
        colours = U32(ih + 32);
    }
    if (planes != 1) return kErrFormat;
    // A negative height marks rows stored from the top down. h has 64 bits, so even the lowest
    // 32-bit value can be negated.
    if (h < 0) {
        im.topDown = true;
        h = -h;
    }
    if (!SizeOk(w, h)) return w > 0 && h > 0 ? kErrTooLarge : kErrFormat;
    im.width = static_cast<int32_t>(w);
    im.height = static_cast<int32_t>(h);
    const int bpp = im.bpp;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return kErrFormat;
    int64_t tableAt = 14 + hsize;
    if (compression == kBiBitfields) {
        if (bpp != 16 && bpp != 32) return kErrFormat;
        unsigned char masks[12];
        // Headers of 52 bytes or more contain the three masks at offset 40. With shorter ones the
        // masks follow the header, which moves the colour table on by 12 bytes.
        if (hsize >= 52) {
            std::memcpy(masks, ih + 40, 12);
        } else {
            if (std::fread(masks, 1, 12, f) != 12) return kErrFormat;
            tableAt += 12;
        }
        im.r = Channel(U32(masks));
        im.g = Channel(U32(masks + 4));
        im.b = Channel(U32(masks + 8));
    } else if (compression != kBiRgb) {
        return kErrFormat;  // run-length and embedded JPEG/PNG bitmaps are not read
    } else if (bpp == 16) {
        // Without masks a 16-bit pixel has five bits a channel, red highest.
        im.r = Channel(0x7C00);
        im.g = Channel(0x03E0);
        im.b = Channel(0x001F);
    }
    if (bpp <= 8) {
        const uint32_t max = 1u << bpp;
        // A count of 0 means a full table, and a larger count is cut to what the depth can index:
        // at 4 bits a pixel, 0 or 300 both give 16. Indexes past a shorter table stay false and so
        // read as dark.
        const uint32_t n = colours == 0 || colours > max ? max : colours;
        const int entry = hsize == 12 ? 3 : 4;
        std::fill(std::begin(im.paletteLight), std::end(im.paletteLight), false);
        unsigned char e[4];
        for (uint32_t i = 0; i < n; ++i) {
            if (std::fread(e, 1, entry, f) != static_cast<size_t>(entry)) return kErrFormat;
            // Entries are stored blue, green, red, with a fourth unused byte except after the
            // 12-byte header.
            im.paletteLight[i] = Light(e[2], e[1], e[0]);
        }
    }
    im.dataOffset = U32(fh + 10);
    // Pixel data may not start inside the headers or masks; tableAt is where the colour table
    // begins, not where it ends.
    if (im.dataOffset < tableAt) return kErrFormat;
    // Rows are padded to whole 4-byte units: 10 pixels of 24 bits are 240 bits, which take 32
    // bytes.
    im.stride = (static_cast<int64_t>(im.width) * bpp + 31) / 32 * 4;
    return kOk;
}

bool PixelLight(const Image& im, const unsigned char* line, int32_t x) {
    switch (im.bpp) {
    // The leftmost pixel is the highest bit: x = 10 is byte 1, shifted right by 5. With 4 bits a
    // pixel, even x takes the high half of the byte.
    case 1: return im.paletteLight[(line[x >> 3] >> (7 - (x & 7))) & 1];
    case 4: return im.paletteLight[(line[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
    case 8: return im.paletteLight[line[x]];
    case 16: {
        const uint32_t p = U16(line + 2 * x);
        return Light(im.r.get(p), im.g.get(p), im.b.get(p));
    }
    case 24: return Light(line[3 * x + 2], line[3 * x + 1], line[3 * x]);
    default: {
        const uint32_t p = U32(line + 4 * x);
        // Without bit fields a 32-bit pixel is blue, green, red and a byte that is ignored.
        if (im.r.mask) return Light(im.r.get(p), im.g.get(p), im.b.get(p));
        return Light(line[4 * x + 2], line[4 * x + 1], line[4 * x]);
    }
    }
}

// A file row as bitmap bits (1 = light), the pixel format chosen once a row.
void LightRow(const Image& im, const unsigned char* line, unsigned char* row, int rowBytes) {
    // Must be cleared first, because set only turns bits on. Padding bits past the width therefore
    // end up 0.
    std::memset(row, 0, static_cast<size_t>(rowBytes));
    auto set = [row](int32_t x) { row[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7)); };
    if (im.bpp == 1) {
        // Whole bytes: each bit through the two-entry palette.
        const unsigned char zero = im.paletteLight[0] ? 0xFF : 0, one = im.paletteLight[1] ? 0xFF : 0;
        const int32_t bytes = (im.width + 7) / 8;
        // With entry 0 light and entry 1 dark, zero is 0xFF and one is 0, so each byte comes out
        // inverted; with the usual black and white order it is copied unchanged.
        for (int32_t i = 0; i < bytes; ++i)
            row[i] = static_cast<unsigned char>((line[i] & one) | (~line[i] & zero));
        // Clears the bits past the width: for 20 pixels the remainder is 4, 0xFF00 >> 4 is 0x0FF0,
        // and its low byte 0xF0 keeps the upper four.
        if (im.width & 7) row[bytes - 1] &= static_cast<unsigned char>(0xFF00 >> (im.width & 7));
    } else if (im.bpp == 8) {
        for (int32_t x = 0; x < im.width; ++x)
            if (im.paletteLight[line[x]]) set(x);
    } else if (im.bpp == 24) {
        for (int32_t x = 0; x < im.width; ++x)
            if (Light(line[3 * x + 2], line[3 * x + 1], line[3 * x])) set(x);
    } else {
        for (int32_t x = 0; x < im.width; ++x)
            if (PixelLight(im, line, x)) set(x);
    }
}

} // namespace

TARVIK_EXPORT int GetFilterInfo(void* buffer) {
    if (!buffer) return kErrArgument;
    FilterInfo info{};
    std::snprintf(info.name, sizeof info.name, "BMP file filter");
    std::memcpy(info.extension, "bmp", 4);
    info.version = 1;
    // Writes all 128 bytes of FilterInfo, so the caller's buffer must be at least that large.
    std::memcpy(buffer, &info, sizeof info);
    return kOk;
}

TARVIK_EXPORT int OpenImage(ImageDesc* d, const char* fileName) {
    if (!d || !fileName) return kErrArgument;
    // Zeroed before anything can fail, so a failed open leaves no stale handle; the file is then
    // closed as im goes out of scope.
    d->handle = 0;
    auto im = std::make_unique<Image>();
    im->file.reset(std::fopen(plat::resolvePath(fileName).c_str(), "rb"));
    if (!im->file) return kErrOpen;
    im->buffer = std::make_unique_for_overwrite<char[]>(kReadBuffer);
    // The buffer has to be set before the first read from the stream.
    std::setvbuf(im->file.get(), im->buffer.get(), _IOFBF, kReadBuffer);
    if (int rc = ParseHeaders(*im); rc != kOk) return rc;
    d->format = 2;
    d->width = im->width;
    d->height = im->height;
    d->bitsPerPixel = im->bpp;
    d->resolution = 0;
    d->handle = Images().add(std::move(im));
    return kOk;
}

TARVIK_EXPORT int ReadImage(ImageDesc* d, unsigned char** rows) {
    if (!d || !rows) return kErrArgument;
    Image* im = Images().find(d->handle);
    // The caller's rows are sized from the descriptor, so a width or height changed since opening
    // is refused rather than written past the rows.
    if (!im || im->writing || d->width != im->width || d->height != im->height) return kErrArgument;
    const int rb = rowBytes(im->width);
    std::vector<unsigned char> line(static_cast<size_t>(im->stride));
    FILE* f = im->file.get();
    // Seeking to the start of the pixels on each call lets the same image be read more than once.
    if (fseeko(f, im->dataOffset, SEEK_SET) != 0) {
        for (int32_t y = 0; y < im->height; ++y) std::memset(rows[y], 0xFF, rb);
        return kErrRead;
    }
    int rc = kOk;
    for (int32_t i = 0; i < im->height; ++i) {
        // Files normally store the bottom row first: with height 3, the first row read goes to
        // rows[2].
        unsigned char* row = rows[im->topDown ? i : im->height - 1 - i];
        std::memset(row, 0xFF, rb);
        // After a read error the loop goes on just to fill the remaining rows with white, so the
        // caller gets no uninitialised rows.
        if (rc != kOk) continue;
        if (std::fread(line.data(), 1, line.size(), f) != line.size()) {
            rc = kErrRead;
            continue;
        }
        LightRow(*im, line.data(), row, rb);
    }
    return rc;
}

TARVIK_EXPORT int CloseImage(ImageDesc* d) {
    if (!d) return kErrArgument;
    // The image is destroyed on return, which closes the file; for one created but not written,
    // the partial file is deleted too. A second close finds handle 0, which the table does not
    // issue, and returns kErrArgument.
    std::unique_ptr<Image> im = Images().take(d->handle);
    d->handle = 0;
    return im ? kOk : kErrArgument;
}

TARVIK_EXPORT int CreateImage(ImageDesc* d, const char* fileName) {
    if (!d || !fileName) return kErrArgument;
    d->handle = 0;
    if (!SizeOk(d->width, d->height)) return kErrTooLarge;
    auto im = std::make_unique<Image>();
    im->writing = true;
    im->width = d->width;
    im->height = d->height;
    im->bpp = 1;
    im->path = plat::resolvePath(fileName);
    // Output goes to a side file first, so an existing file of the final name is untouched until
    // the new one is complete.
    im->partPath = im->path + ".part";
    im->file.reset(std::fopen(im->partPath.c_str(), "wb"));
    if (!im->file) {
        // Nothing was created, so the destructor must not delete whatever may already bear that
        // name.
        im->partPath.clear();
        return kErrOpen;
    }
    im->stride = (static_cast<int64_t>(im->width) + 31) / 32 * 4;
    // Dots per inch to dots per metre, rounded: 300 gives 11811. An unknown resolution is written
    // as 0.
    im->pixelsPerMetre = d->resolution > 0 ? static_cast<uint32_t>(d->resolution / 0.0254 + 0.5) : 0;
    d->format = 2;
    d->bitsPerPixel = 1;
    d->handle = Images().add(std::move(im));
    return kOk;
}

// Writes every row bottom-up, completes the file and releases the handle.
TARVIK_EXPORT int WriteImage(ImageDesc* d, unsigned char** rows) {
    if (!d) return kErrArgument;
    // Taking the image out of the table spends the handle whatever the outcome: each error return
    // below destroys im and with it the partial file.
    std::unique_ptr<Image> im = Images().take(d->handle);
    d->handle = 0;
    if (!im || !im->writing || !rows) return kErrArgument;
    const uint32_t offset = 14 + 40 + 8;
    // For 100 x 50 pixels the stride is 16, the pixel data 800 bytes and the whole file 862. The
    // limits in SizeOk keep these sums well within 32 bits.
    const uint64_t imageSize = static_cast<uint64_t>(im->stride) * im->height;
    unsigned char head[offset] = {};
    head[0] = 'B';
    head[1] = 'M';
    Put32(head + 2, static_cast<uint32_t>(offset + imageSize));
    Put32(head + 10, offset);
    Put32(head + 14, 40);
    Put32(head + 18, static_cast<uint32_t>(im->width));
    Put32(head + 22, static_cast<uint32_t>(im->height));
    Put16(head + 26, 1);
    Put16(head + 28, 1);
    Put32(head + 34, static_cast<uint32_t>(imageSize));
    Put32(head + 38, im->pixelsPerMetre);
    Put32(head + 42, im->pixelsPerMetre);
    Put32(head + 46, 2);
    // Colour table: 0 black, 1 white.
    std::memset(head + 58, 0xFF, 3);
    FILE* f = im->file.get();
    if (std::fwrite(head, 1, offset, f) != offset) return kErrWrite;
    // A file row can be longer than the copied pixels; the zeros set here remain as its padding.
    std::vector<unsigned char> line(static_cast<size_t>(im->stride), 0);
    const int bytes = (im->width + 7) / 8;
    for (int32_t i = im->height - 1; i >= 0; --i) {
        std::memcpy(line.data(), rows[i], bytes);
        if (im->width % 8) line[bytes - 1] &= static_cast<unsigned char>(0xFF00 >> (im->width % 8));
        if (std::fwrite(line.data(), 1, line.size(), f) != line.size()) return kErrWrite;
    }
    // Closed by hand because buffered data may fail to reach the disk as late as this. release
    // stops the deleter from closing the stream again.
    if (std::fflush(f) != 0 || std::fclose(im->file.release()) != 0) return kErrWrite;
    // Renamed only after a successful close, so the final name does not appear on a file with
    // missing data.
    if (std::rename(im->partPath.c_str(), im->path.c_str()) != 0) return kErrWrite;
    im->partPath.clear();
    return kOk;
}
