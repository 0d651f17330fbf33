// "twtiff32.dll": the TIFF image filter over libtiff. Reads bilevel and 8-bit
// grey TIFF files of either photometric sense directly and every other kind
// libtiff decodes through its RGBA reader, thresholded to 1 bit; writes 1-bit
// files.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <tiffio.h>

#include "cboundary/cboundary.h"
#include "imaging/tifflog.h"
#include "platform/paths.h"
#include "twfilter.h"
#include "twfilter_handles.h"

using namespace twfilter;

namespace {

// Passed to openTiff for reading and writing alike; 128 << 20 is 134217728 bytes.
constexpr tmsize_t kMaxSingleAlloc = 128 << 20;
// Rows decoded per RGBA call. The buffer takes width * 32 * 4 bytes, so a row of 2480 pixels needs
// 317440 bytes instead of a whole page.
constexpr uint32_t kBandRows = 32;

// libtiff's complaints about a bad file are not shown: they are counted, and
// a read that met one fails.
struct Image {
    // libtiff reports here while tif is open. The destructor body closes tif before the members
    // are destroyed, so the log outlives it.
    imaging::TiffErrorLog log;
    TIFF* tif = nullptr;
    bool writing = false;
    int32_t width = 0, height = 0;
    bool bilevel = false;  // 1 bit, one sample, strips: read by scanline
    bool grey8 = false;    // 8 bits, one sample, strips, top-left: likewise
    bool minIsWhite = false;
    std::string path, partPath;  // writing: final name and the file written first
    // Also the clean-up for an abandoned write: while partPath is set, the unfinished file is
    // closed and then deleted. WriteImage clears partPath once the rename has succeeded.
    ~Image() {
        if (tif) TIFFClose(tif);
        if (writing && !partPath.empty()) std::remove(partPath.c_str());
    }
};

// Shared by the exported calls: OpenImage and CreateImage add, ReadImage only borrows with find,
// and CloseImage and WriteImage take the image out and so destroy it.
HandleTable<Image>& Images() {
    static HandleTable<Image> table;
    return table;
}

// The parameters are 64 bits wide so that unsigned 32-bit sizes from a file arrive unchanged. The
// side tests come first, so the product is formed only for sides already within kMaxSide.
bool SizeOk(int64_t w, int64_t h) {
    return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && w * h <= kMaxPixels;
}

// Gives the rows a failed read did not reach a defined content. A set bit is white in the caller's
// rows.
void FillWhite(unsigned char** rows, int32_t from, int32_t width, int32_t height) {
    for (int32_t y = from; y < height; ++y) std::memset(rows[y], 0xFF, rowBytes(width));
}

int ReadBilevel(Image& im, unsigned char** rows) {
    const tmsize_t line = TIFFScanlineSize(im.tif);
    if (line <= 0) return kErrRead;
    std::vector<unsigned char> buf(static_cast<size_t>(line));
    const int rb = rowBytes(im.width);
    // Bytes that carry pixels, at most what the scanline holds: a width of 1001 needs 126.
    // Anything beyond them up to rowBytes keeps the white set below.
    const int have = static_cast<int>(std::min<tmsize_t>(line, (im.width + 7) / 8));
    for (int32_t y = 0; y < im.height; ++y) {
        // Cleared for each row so that nothing of the previous one remains if the decoder fills
        // less than a line.
        std::fill(buf.begin(), buf.end(), 0);
        if (TIFFReadScanline(im.tif, buf.data(), static_cast<uint32_t>(y), 0) < 0) {
            FillWhite(rows, y, im.width, im.height);
            return kErrRead;
        }
        unsigned char* row = rows[y];
        std::memset(row, 0xFF, rb);
        // Where the file stores white as 0 the byte is inverted, for example 0xF0 to 0x0F, because
        // the caller expects set bits for white.
        for (int i = 0; i < have; ++i) row[i] = im.minIsWhite ? static_cast<unsigned char>(~buf[i]) : buf[i];
    }
    return kOk;
}

// The RGBA reader's result for 8-bit grey without its detour: its grey of a
// sample v is v (255 - v when 0 is white), light from 128 on.
int ReadGrey8(Image& im, unsigned char** rows) {
    const tmsize_t line = TIFFScanlineSize(im.tif);
    // The loop below reads one byte per pixel, so a shorter scanline would be read past its end.
    if (line < im.width) return kErrRead;
    std::vector<unsigned char> buf(static_cast<size_t>(line));
    for (int32_t y = 0; y < im.height; ++y) {
        if (TIFFReadScanline(im.tif, buf.data(), static_cast<uint32_t>(y), 0) < 0) {
            FillWhite(rows, y, im.width, im.height);
            return kErrRead;
        }
        unsigned char* row = rows[y];
        // Starts all black; the loop only sets bits for light pixels, so unused bits at the row's
        // end stay 0.
        std::memset(row, 0, rowBytes(im.width));
        // Pixel 10 goes to byte 1 with mask 0x20. A sample of 100 in a min-is-white file counts as
        // 155 and sets its bit.
        for (int32_t x = 0; x < im.width; ++x)
            if ((im.minIsWhite ? 255 - buf[x] : buf[x]) >= 128) row[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7));
    }
    return kOk;
}

int ReadThroughRgba(Image& im, unsigned char** rows) {
    char emsg[1024] = {};
    TIFFRGBAImage img;
    // The 1 tells libtiff to stop at the first decoding error, so damaged data ends in a failed
    // read.
    if (!TIFFRGBAImageOK(im.tif, emsg) || !TIFFRGBAImageBegin(&img, im.tif, 1, emsg)) {
        FillWhite(rows, 0, im.width, im.height);
        return kErrFormat;
    }
    // Must follow TIFFRGBAImageBegin, which presets bottom-left; otherwise the rows within a band
    // would come out upside down.
    img.req_orientation = ORIENTATION_TOPLEFT;
    std::vector<uint32_t> band(static_cast<size_t>(im.width) * kBandRows);
    int rc = kOk;
    for (uint32_t y0 = 0; y0 < static_cast<uint32_t>(im.height); y0 += kBandRows) {
        // The last band may be shorter: 100 rows are read as 32, 32, 32 and 4.
        const uint32_t n = std::min<uint32_t>(kBandRows, static_cast<uint32_t>(im.height) - y0);
        img.row_offset = static_cast<int>(y0);
        img.col_offset = 0;
        // Opaque white, so a pixel the reader leaves untouched counts as light.
        std::fill(band.begin(), band.end(), 0xFFFFFFFFu);
        if (!TIFFRGBAImageGet(&img, band.data(), static_cast<uint32_t>(im.width), n)) {
            FillWhite(rows, static_cast<int32_t>(y0), im.width, im.height);
            rc = kErrRead;
            break;
        }
        for (uint32_t r = 0; r < n; ++r) {
            unsigned char* row = rows[y0 + r];
            std::memset(row, 0, rowBytes(im.width));
            const uint32_t* px = band.data() + static_cast<size_t>(r) * im.width;
            for (int32_t x = 0; x < im.width; ++x) {
                const uint32_t p = px[x];
                // The weights add up to 1000, so lum stays within 0 to 255. Pure red gives 76 and
                // turns black, pure green gives 149 and turns white; alpha is ignored.
                const unsigned lum = (TIFFGetR(p) * 299 + TIFFGetG(p) * 587 + TIFFGetB(p) * 114) / 1000;
                if (lum >= 128) row[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7));
            }
        }
    }
    // A failed band breaks out of the loop instead of returning, so this release runs on both
    // paths.
    TIFFRGBAImageEnd(&img);
    return rc;
}

// Selector 0 counts as uncompressed. The result 0 marks an unknown selector and cannot be mistaken
// for COMPRESSION_NONE, which is 1.
uint16_t CompressionFor(int32_t selector) {
    switch (selector) {
    case 0:
    case kCompressNone: return COMPRESSION_NONE;
    case kCompressCcitt: return COMPRESSION_CCITTFAX4;
    case kCompressLzw: return COMPRESSION_LZW;
    case kCompressPackBits: return COMPRESSION_PACKBITS;
    default: return 0;
    }
}

} // namespace

TARVIK_EXPORT int GetFilterInfo(void* buffer) {
    if (!buffer) return kErrArgument;
    FilterInfo info{};
    std::snprintf(info.name, sizeof info.name, "TIFF file filter");
    // The count of 4 includes the terminator.
    std::memcpy(info.extension, "tif", 4);
    info.version = 1;
    std::memcpy(buffer, &info, sizeof info);
    return kOk;
}

TARVIK_EXPORT int OpenImage(ImageDesc* d, const char* fileName) {
    if (!d || !fileName) return kErrArgument;
    d->handle = 0;
    auto im = std::make_unique<Image>();
    im->tif = imaging::openTiff(plat::resolvePath(fileName), "r", im->log, kMaxSingleAlloc);
    if (!im->tif) return kErrOpen;
    uint32_t w = 0, h = 0;
    uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE;
    if (!TIFFGetField(im->tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(im->tif, TIFFTAG_IMAGELENGTH, &h))
        return kErrFormat;
    // Must precede the casts to int32_t below, since the file's sizes are unsigned 32-bit values.
    if (!SizeOk(w, h)) return kErrTooLarge;
    TIFFGetFieldDefaulted(im->tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(im->tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    if (!TIFFGetField(im->tif, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISWHITE;
    im->width = static_cast<int32_t>(w);
    im->height = static_cast<int32_t>(h);
    im->bilevel = bps == 1 && spp == 1 && !TIFFIsTiled(im->tif) &&
                  (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK);
    im->minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
    uint16_t orientation = ORIENTATION_TOPLEFT, extra = 0;
    uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(im->tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(im->tif, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
    char why[1024] = {};
    // TIFFRGBAImageOK limits the shortcut to files the RGBA reader would accept too; the others go
    // to ReadThroughRgba, which reports kErrFormat.
    im->grey8 = bps == 8 && spp == 1 && extra == 0 && !TIFFIsTiled(im->tif) && orientation == ORIENTATION_TOPLEFT &&
                (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK) &&
                TIFFRGBAImageOK(im->tif, why);
    float xres = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(im->tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (TIFFGetField(im->tif, TIFFTAG_XRESOLUTION, &xres) && xres > 0 && xres < 100000)
        d->resolution = static_cast<int32_t>(unit == RESUNIT_CENTIMETER ? xres * 2.54f + 0.5f : xres + 0.5f);
    else
        d->resolution = 0;
    d->format = 1;
    d->width = im->width;
    d->height = im->height;
    // Widening bps first keeps the product of two 16-bit values from overflowing int.
    d->bitsPerPixel = static_cast<int32_t>(std::min<uint32_t>(uint32_t{bps} * spp, 1024));
    d->handle = Images().add(std::move(im));
    return kOk;
}

TARVIK_EXPORT int ReadImage(ImageDesc* d, unsigned char** rows) {
    if (!d || !rows) return kErrArgument;
    Image* im = Images().find(d->handle);
    if (!im || im->writing || d->width != im->width || d->height != im->height) return kErrArgument;
    // Goes back to the first page, so every read starts from the same state, even after an earlier
    // one on this handle.
    if (!TIFFSetDirectory(im->tif, 0)) return kErrRead;
    const int rc = im->bilevel ? ReadBilevel(*im, rows) : im->grey8 ? ReadGrey8(*im, rows) : ReadThroughRgba(*im, rows);
    // An error libtiff only logged still turns success into kErrRead; the rows already decoded
    // stay as they are.
    return rc == kOk && im->log.errors ? kErrRead : rc;
}

TARVIK_EXPORT int CloseImage(ImageDesc* d) {
    if (!d) return kErrArgument;
    // Taking the image out of the table destroys it on return. For a handle from CreateImage this
    // also deletes the unfinished part file.
    std::unique_ptr<Image> im = Images().take(d->handle);
    d->handle = 0;
    return im ? kOk : kErrArgument;
}

TARVIK_EXPORT int CreateImage(ImageDesc* d, const char* fileName) {
    if (!d || !fileName) return kErrArgument;
    d->handle = 0;
    if (!SizeOk(d->width, d->height)) return kErrTooLarge;
    const uint16_t compression = CompressionFor(d->compression);
    if (!compression) return kErrArgument;
    auto im = std::make_unique<Image>();
    im->writing = true;
    im->width = d->width;
    im->height = d->height;
    im->path = plat::resolvePath(fileName);
    im->partPath = im->path + ".part";
    im->tif = imaging::openTiff(im->partPath, "w", im->log, kMaxSingleAlloc);
    if (!im->tif) {
        // Nothing was opened, so the destructor must not delete a file that happens to have this
        // name.
        im->partPath.clear();
        return kErrOpen;
    }
    TIFF* t = im->tif;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(d->width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(d->height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Must come after the size, sample and compression tags, from which libtiff works out its
    // default strip size.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    if (d->resolution > 0) {
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(d->resolution));
        TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(d->resolution));
    }
    d->format = 1;
    d->bitsPerPixel = 1;
    d->handle = Images().add(std::move(im));
    return kOk;
}

// Writes every row, completes the file and releases the handle.
TARVIK_EXPORT int WriteImage(ImageDesc* d, unsigned char** rows) {
    if (!d) return kErrArgument;
    // The handle is used up even when the call fails. Each early return below destroys the image
    // and with it the part file.
    std::unique_ptr<Image> im = Images().take(d->handle);
    d->handle = 0;
    if (!im || !im->writing || !rows) return kErrArgument;
    const int bytes = (im->width + 7) / 8;
    std::vector<unsigned char> line(static_cast<size_t>(bytes));
    for (int32_t y = 0; y < im->height; ++y) {
        for (int i = 0; i < bytes; ++i) line[i] = static_cast<unsigned char>(~rows[y][i]);  // set bit = black on disk
        if (TIFFWriteScanline(im->tif, line.data(), static_cast<uint32_t>(y), 0) < 0) return kErrWrite;
    }
    // TIFFClose returns no result, so data still buffered is flushed here, where a failure can be
    // reported.
    if (!TIFFFlush(im->tif)) return kErrWrite;
    TIFFClose(im->tif);
    // Keeps the destructor from closing the file a second time.
    im->tif = nullptr;
    // The final name changes only now, with a complete file. If the rename fails, partPath is
    // still set and the destructor deletes the part file.
    if (std::rename(im->partPath.c_str(), im->path.c_str()) != 0) return kErrWrite;
    im->partPath.clear();
    return kOk;
}
