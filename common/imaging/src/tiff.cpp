/*
 * Reads a single-page TIFF from memory into an Image and writes an Image to a TIFF file, both
 * through libtiff. Reading passes the tags through a series of checks before any pixels are
 * allocated, then decodes row by row into 1, 8 or 24 bits per pixel. Two tags are also read
 * directly from the bytes, because libtiff does not always report them. Errors that libtiff logs
 * for the handle are tested after the directory and after each row, so damage fails the read even
 * when a call reports success.
 */
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include <tiffio.h>

#include "codec.h"
#include "imaging/tifflog.h"

namespace imaging::detail {

namespace {

// Borrowed bytes behind the libtiff handle. A seek may leave pos beyond n; tmRead then returns 0.
struct TiffMem {
    const uint8_t* d;
    size_t n;
    size_t pos;
};

tmsize_t tmRead(thandle_t h, void* buf, tmsize_t len)
{
    auto* m = static_cast<TiffMem*>(h);
    if (len < 0 || m->pos >= m->n)
        return 0;
    size_t k = std::min(static_cast<size_t>(len), m->n - m->pos);
    std::memcpy(buf, m->d + m->pos, k);
    m->pos += k;
    return static_cast<tmsize_t>(k);
}
// The handle is opened for reading only, so nothing is ever taken for writing.
tmsize_t tmWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t tmSeek(thandle_t h, toff_t off, int whence)
{
    auto* m = static_cast<TiffMem*>(h);
    uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->n;
    // A negative offset arrives as a huge unsigned number and the sum wraps to the right place:
    // position 100 with offset -20 gives 80.
    uint64_t target = base + off;
    if (target > std::numeric_limits<size_t>::max())
        return static_cast<toff_t>(-1);
    m->pos = static_cast<size_t>(target);
    return target;
}
// The bytes belong to the caller of readTif, so closing releases nothing.
int tmClose(thandle_t) { return 0; }
toff_t tmSize(thandle_t h) { return static_cast<TiffMem*>(h)->n; }
// Returning 0 says that no mapping is available, so libtiff reads through tmRead.
int tmMap(thandle_t, void**, toff_t*) { return 0; }
void tmUnmap(thandle_t, void*, toff_t) {}

// The handlers are global to the process; the static initialiser clears them once, even when
// several threads arrive together.
void silenceTiff()
{
    static bool done = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)done;
}

// Tags of the first directory that the checks need as stored: libtiff drops
// a value it does not accept (FillOrder 3) and knows a predictor only for
// the codecs that use one. -1: not stored (or not a classic TIFF).
struct StoredTags {
    long fillOrder = -1;
    long predictor = -1;
};

StoredTags storedTags(const uint8_t* d, size_t n)
{
    StoredTags t;
    bool le = d[0] == 'I';
    auto u16 = [&](size_t o) { return le ? d[o] | (d[o + 1] << 8) : (d[o] << 8) | d[o + 1]; };
    auto u32 = [&](size_t o) {
        return le ? d[o] | (d[o + 1] << 8) | (d[o + 2] << 16) | (uint32_t(d[o + 3]) << 24)
                  : (uint32_t(d[o]) << 24) | (d[o + 1] << 16) | (d[o + 2] << 8) | d[o + 3];
    };
    // 42 marks a classic TIFF; with another number both values stay -1 and libtiff's own answers
    // are used.
    if (u16(2) != 42)
        return t;
    size_t ifd = u32(4);
    // Written as a subtraction so that a huge offset cannot overflow the test.
    if (ifd > n || n - ifd < 2)
        return t;
    size_t count = u16(ifd);
    // An entry takes 12 bytes: tag, type, count and value. The loop ends with the data even when
    // the count promises more: with the directory at 8, the first entry fills bytes 10 to 21 and
    // needs n of at least 22.
    for (size_t i = 0; i < count && ifd + 2 + (i + 1) * 12 <= n; ++i) {
        size_t e = ifd + 2 + i * 12;
        int tag = u16(e), type = u16(e + 2);
        if (u32(e + 4) != 1 || (tag != TIFFTAG_FILLORDER && tag != TIFFTAG_PREDICTOR))
            continue;
        // A single short stands in the first two bytes of the value field in either byte order, so
        // it is read at the same offset as a long. Other types give -1, and a repeated tag
        // replaces the earlier value.
        long v = type == TIFF_SHORT ? long(u16(e + 8)) : type == TIFF_LONG ? long(u32(e + 8)) : -1;
        (tag == TIFFTAG_FILLORDER ? t.fillOrder : t.predictor) = v;
    }
    return t;
}

} // namespace

// Refuses what it cannot convert with a message for each cause. When a row fails to decode, img
// already holds the rows before it; readImageMemory clears it on failure.
int readTif(const uint8_t* d, size_t n, Image& img, std::string* msg)
{
    silenceTiff();
    if (n < 8 || !((d[0] == 'I' && d[1] == 'I') || (d[0] == 'M' && d[1] == 'M'))) {
        setMsg(msg, "not valid tiff file .");
        return 1;
    }
    TiffMem m{d, n, 0};
    TiffErrorLog log;
    TIFFOpenOptions* opts = tiffLogOptions(log);
    // The log and m are declared before the guard that closes the handle, so both still exist when
    // libtiff closes. The options may be freed right after opening.
    TIFF* tif = opts ? TIFFClientOpenExt("page", "rm", &m, tmRead, tmWrite, tmSeek, tmClose, tmSize, tmMap, tmUnmap,
                                         opts)
                     : nullptr;
    if (opts)
        TIFFOpenOptionsFree(opts);
    if (!tif) {
        setMsg(msg, "not valid tiff file .");
        return 1;
    }
    std::unique_ptr<TIFF, void (*)(TIFF*)> guard(tif, TIFFClose);
    auto fail = [&](const char* text) {
        setMsg(msg, text);
        return 1;
    };
    if (TIFFNumberOfDirectories(tif) != 1)
        return fail("multi_image not supported .");
    TIFFSetDirectory(tif, 0);
    uint32_t w = 0, h = 0;
    uint16_t bps = 1, spp = 1, photo = 0, planar = 1, orient = 1, comp = 1, pred = 1, fill = 1;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) ||
        !sizeOk(w, h))
        return fail("not valid tiff file .");
    // The defaulted calls fill in the TIFF default where a tag is absent, such as one sample per
    // pixel.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orient);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &comp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill);
    StoredTags stored = storedTags(d, n);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photo))
        return fail("not valid tiff file .");
    // The stored predictor wins over libtiff's. With PackBits and a stored predictor of 2, libtiff
    // may not report the tag at all, but the stored 2 still leads to the refusal below.
    if (stored.predictor >= 0 || TIFFGetField(tif, TIFFTAG_PREDICTOR, &pred)) {
        if (stored.predictor >= 0)
            pred = static_cast<uint16_t>(stored.predictor);
        if (pred != 1 && pred != 2)
            return fail("Differencing mode not supported.");
        if (pred == 2 && (comp != COMPRESSION_LZW || bps > 8))
            return fail("Difference not supported.");
    }
    if (comp != COMPRESSION_NONE && comp != COMPRESSION_PACKBITS && comp != COMPRESSION_LZW &&
        comp != COMPRESSION_CCITTRLE && comp != COMPRESSION_CCITTFAX3 && comp != COMPRESSION_CCITTFAX4)
        return fail("compression method not supported .");
    // With one sample per pixel both planar layouts are the same, so separate planes matter only
    // above that.
    if (planar != PLANARCONFIG_CONTIG && spp > 1)
        return fail("planar not support .");
    if (orient != ORIENTATION_TOPLEFT)
        return fail("Orientation Value not supported .");
    // A stored 3 shows only here: libtiff drops it, and fill then holds the default 1. Both
    // accepted orders need no further work, as libtiff reverses the bits itself when it decodes.
    if (stored.fillOrder >= 0 && stored.fillOrder != FILLORDER_MSB2LSB && stored.fillOrder != FILLORDER_LSB2MSB)
        return fail("FillOrder error .");
    if (fill != FILLORDER_MSB2LSB && fill != FILLORDER_LSB2MSB)
        return fail("FillOrder error .");
    uint32_t t4 = 0;
    if (comp == COMPRESSION_CCITTFAX3 && TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &t4) && (t4 & GROUP3OPT_UNCOMPRESSED))
        return fail("uncompressed mode not support .");
    uint16_t extra = 0;
    uint16_t* extraTypes = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes) && extra > 0)
        return fail("extra samples not support .");
    // Tiled pictures cannot be read by scanline, which is how the loop below reads.
    if (TIFFIsTiled(tif))
        return fail("not valid tiff file .");
    // libtiff met damage while reading the directory.
    if (log.errors)
        return fail("not valid tiff file .");

    bool bilevelPhoto = photo == PHOTOMETRIC_MINISWHITE || photo == PHOTOMETRIC_MINISBLACK;
    int outBpp = 0;
    uint8_t pal[256 * 3] = {};
    int entries = 0;
    PaletteTarget target;
    // Grey samples of 2 and 4 bits are widened to 8. Depths of 3, 5, 6 and 7 bits are accepted
    // only with a palette.
    if (spp == 1 && bilevelPhoto && (bps == 1 || bps == 2 || bps == 4 || bps == 8)) {
        outBpp = bps == 1 ? 1 : 8;
    } else if (spp == 1 && photo == PHOTOMETRIC_PALETTE && bps <= 8 && bps >= 1) {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b))
            return fail("not valid tiff file .");
        // Each of the three colour map arrays holds one value per possible sample, so 4 bits give
        // 16 entries.
        entries = 1 << bps;
        for (int i = 0; i < entries; ++i) {
            // Colour map values have 16 bits; the high byte is kept, so 65535 becomes 255.
            pal[i * 3] = static_cast<uint8_t>(r[i] >> 8);
            pal[i * 3 + 1] = static_cast<uint8_t>(g[i] >> 8);
            pal[i * 3 + 2] = static_cast<uint8_t>(b[i] >> 8);
        }
        target = choosePaletteTarget(pal, entries);
        outBpp = target.bpp;
    } else if (spp == 3 && photo == PHOTOMETRIC_RGB && bps == 8) {
        outBpp = 24;
    } else {
        return fail("bits per pixel not fit .");
    }

    img.allocate(static_cast<int>(w), static_cast<int>(h), outBpp);
    float xr = 0, yr = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    int hdrUnit = unit == RESUNIT_CENTIMETER ? kUnitCentimetre : unit == RESUNIT_INCH ? kUnitInch : 0;
    img.xres = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xr) ? dpiFromUnit(hdrUnit, xr, 1) : 300;
    // Without a vertical resolution the horizontal one serves for both.
    img.yres = TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yr) ? dpiFromUnit(hdrUnit, yr, 1) : img.xres;

    tmsize_t lineBytes = TIFFScanlineSize(tif);
    // Bytes the row loop takes from a line, rounded up: 10 samples of 3 bits are 30 bits, so 4
    // bytes. A shorter libtiff line would be read past its end.
    size_t need = (size_t(w) * bps * spp + 7) / 8;
    if (lineBytes <= 0 || static_cast<size_t>(lineBytes) < need)
        return fail("not valid tiff file .");
    // One byte beyond the row: a sample that ends the row is read as two bytes.
    std::vector<uint8_t> line(static_cast<size_t>(lineBytes) + 1);
    std::vector<uint8_t> idx(w);
    // Grey levels of the samples of fewer than 8 bits.
    const int maxv = (1 << bps) - 1;
    std::array<uint8_t, 256> grey{};
    for (int v = 0; v <= std::min(maxv, 255); ++v) {
        // Spreads the levels over 0 to 255: with 4 bits, 7 becomes 7 * 255 / 15 = 119, or 136 when
        // 0 means white.
        const int g = v * 255 / maxv;
        grey[static_cast<size_t>(v)] = static_cast<uint8_t>(photo == PHOTOMETRIC_MINISWHITE ? 255 - g : g);
    }
    const char* decodeMsg = comp == COMPRESSION_LZW            ? "Error decode LZW data."
                            : comp == COMPRESSION_CCITTFAX4    ? "input data for G4_DeCom not correct ."
                            : (comp == COMPRESSION_CCITTFAX3 || comp == COMPRESSION_CCITTRLE)
                                ? "input data for G3_DeCom not correct ."
                                : "not valid tiff file .";
    for (uint32_t y = 0; y < h; ++y) {
        // A decoder may log damage and still return a row, so the log is tested as well. Rows are
        // read in order because compressed data can only be decoded forwards.
        if (TIFFReadScanline(tif, line.data(), y, 0) < 0 || log.errors)
            return fail(decodeMsg);
        uint8_t* out = img.row(static_cast<int>(y));
        if (outBpp == 1 && photo != PHOTOMETRIC_PALETTE) {
            // Min-is-white already has 1 = black = ink.
            for (int i = 0; i < img.stride; ++i)
                out[i] = photo == PHOTOMETRIC_MINISWHITE ? line[i] : static_cast<uint8_t>(~line[i]);
            // Clears the bits beyond the last pixel, which the inversion above may have turned
            // into ink. For a width of 10 the mask is 0xC0 and keeps two bits.
            if (w % 8)
                out[img.stride - 1] &= static_cast<uint8_t>(0xff00 >> (w % 8));
            continue;
        }
        // The photometric test is needed too, since a colour palette also gives 24 bits but its
        // rows hold indices.
        if (outBpp == 24 && photo == PHOTOMETRIC_RGB) {
            std::memcpy(out, line.data(), size_t(w) * 3);
            continue;
        }
        if (bps == 8 && photo != PHOTOMETRIC_PALETTE) {
            if (photo == PHOTOMETRIC_MINISWHITE) {
                for (uint32_t x = 0; x < w; ++x)
                    out[x] = static_cast<uint8_t>(255 - line[x]);
            } else {
                std::memcpy(out, line.data(), w);
            }
            continue;
        }
        if (bps == 8) {
            std::memcpy(idx.data(), line.data(), w);
        } else {
            // A sample may cross into the next byte (3, 5, 6 and 7 bits).
            for (uint32_t x = 0; x < w; ++x) {
                // Takes two bytes and shifts the sample down to the lowest bits. With 3 bits and x
                // = 2, the sample starts at bit 6, the shift is 16 - 3 - 6 = 7, and the last bit
                // comes from the second byte. The shift stays positive, as depths here are below
                // 8.
                size_t bit = size_t(x) * bps;
                unsigned pair = (line[bit / 8] << 8) | line[bit / 8 + 1];
                idx[x] = static_cast<uint8_t>((pair >> (16 - bps - bit % 8)) & maxv);
            }
        }
        if (photo == PHOTOMETRIC_PALETTE) {
            putPaletteRow(img, static_cast<int>(y), idx.data(), pal, entries, target);
        } else {
            for (uint32_t x = 0; x < w; ++x)
                out[x] = grey[idx[x]];
        }
    }
    return 0;
}

// The file is opened, and so created or emptied, before the compression is checked; on failure
// writeImageFile removes what is left. Every return after the opening has to close the handle
// first.
int writeTif(const std::string& file, const Image& img, int compression, std::string* msg)
{
    silenceTiff();
    // The l asks for low byte first, whatever the machine's own order.
    TIFF* tif = TIFFOpen(file.c_str(), "wl");
    if (!tif) {
        setMsg(msg, "File writing not allowed .");
        return 1;
    }
    uint16_t comp = compression == kCompLzw        ? COMPRESSION_LZW
                    : compression == kCompG4       ? COMPRESSION_CCITTFAX4
                    : compression == kCompPackBits ? COMPRESSION_PACKBITS
                                                   : COMPRESSION_NONE;
    // Needed because the choice above turns an unknown number into no compression; here it is
    // refused instead.
    if (compression < kCompNone || compression > kCompPackBits) {
        TIFFClose(tif);
        setMsg(msg, "compression method not support .");
        return 1;
    }
    // Group 4 codes runs of black and white and has no form for grey or colour.
    if (comp == COMPRESSION_CCITTFAX4 && img.bpp != 1) {
        TIFFClose(tif);
        setMsg(msg, "Group4 must be bi_level image .");
        return 1;
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(img.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(img.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(img.bpp == 1 ? 1 : 8));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(img.bpp == 24 ? 3 : 1));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, comp);
    // All rows go into a single strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(img.height));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(img.xres));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(img.yres));
    std::vector<uint16_t> ramp;
    if (img.bpp == 1) {
        // A set bit means ink in the image and black in this photometric, so rows go out without
        // inversion.
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    } else if (img.bpp == 8) {
        // Grey is stored as a palette with a grey ramp; readTif finds that palette grey and gives
        // 8 bits again.
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        ramp.resize(256);
        // Multiplying by 257 repeats the byte in both halves: 128 becomes 0x8080 and 255 becomes
        // 65535. The high byte readTif keeps is thus the original level.
        for (int i = 0; i < 256; ++i)
            ramp[i] = static_cast<uint16_t>(i * 257);
        TIFFSetField(tif, TIFFTAG_COLORMAP, ramp.data(), ramp.data(), ramp.data());
    } else {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    }
    std::vector<uint8_t> line(static_cast<size_t>(img.stride));
    for (int y = 0; y < img.height; ++y) {
        // libtiff takes a writable buffer and may change it while encoding, so it gets a copy and
        // the const image stays as it is.
        std::memcpy(line.data(), img.row(y), line.size());
        if (TIFFWriteScanline(tif, line.data(), static_cast<uint32_t>(y), 0) < 0) {
            TIFFClose(tif);
            setMsg(msg, "write file error.");
            return 1;
        }
    }
    // Written explicitly because TIFFClose returns nothing: a failure while writing the directory
    // would otherwise go unreported.
    if (!TIFFWriteDirectory(tif)) {
        TIFFClose(tif);
        setMsg(msg, "write file error.");
        return 1;
    }
    TIFFClose(tif);
    return 0;
}

} // namespace imaging::detail
