/*
 * Turns BMP, GIF, TIFF and JPEG data into one in-memory Image form and writes such images back. A
 * read picks the format from the end of the file name, loads the whole file and hands the bytes to
 * that format's reader; palette formats unpack each row to one index byte per pixel and share the
 * same palette conversion. Throughout, a 1-bit pixel of 1 is ink with the leftmost pixel in the
 * top bit, and colour is stored as R, G, B. Writing encodes to memory and then to the open file,
 * except for TIFF, which libtiff writes by name. Functions with a message parameter return 0 on
 * success and 1 on failure.
 */
#include "imagefile.h"

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include <gif_lib.h>
#include <tiffio.h>

#include <jpeglib.h>

#include "platform/message.h"
#include "platform/paths.h"

namespace corvane {

namespace {

// Largest page side the readers accept: far beyond any scanner page, small
// enough that a damaged header cannot ask for gigabytes.
constexpr int kMaxSide = 30000;
// The side limit alone would still admit 30000 x 30000, or 900 million pixels; this caps the area
// at 200 million, which is 600 MB as 24-bit colour.
constexpr size_t kMaxPixels = size_t(200) * 1000 * 1000;

// Both sides are checked before the multiplication, so the product stays small enough for size_t.
// An image of 20000 x 10000 just passes.
bool sizeOk(long w, long h)
{
    return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide &&
           static_cast<size_t>(w) * static_cast<size_t>(h) <= kMaxPixels;
}

// The message pointer is optional throughout; null means that the caller wants only the result
// code.
void setMsg(std::string* m, const char* text)
{
    if (m)
        *m = text;
}

// An entry is grey when its three components are equal. An empty palette counts as grey.
bool isGreyPalette(const uint8_t* rgb, int entries, int stride)
{
    for (int i = 0; i < entries; ++i) {
        const uint8_t* e = rgb + i * stride;
        if (e[0] != e[1] || e[1] != e[2])
            return false;
    }
    return true;
}

// The top bit is the leftmost pixel: x = 10 falls in byte 1 with mask 0x20. It only ever sets
// bits, so the row must start out cleared.
void setBit(uint8_t* row, int x) { row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7)); }
bool getBit(const uint8_t* row, int x) { return row[x >> 3] & (0x80 >> (x & 7)); }

// Palette images become 1-bit (two entries, black and white), 8-bit grey
// (grey palette) or 24-bit colour. pal: entries of 3 bytes R, G, B.
struct PaletteTarget {
    int bpp = 8;
    bool inkOf[256] = {};  // 1-bit: entry is ink
};

// A 1-bit result needs at most two entries, each pure black or pure white. The entries may come in
// either order, because inkOf records which index is black; a pair such as 0 and 128 becomes 8-bit
// grey, and so does a longer palette that holds only black and white.
PaletteTarget choosePaletteTarget(const uint8_t* pal, int entries)
{
    PaletteTarget t;
    bool grey = isGreyPalette(pal, entries, 3);
    if (grey && entries <= 2) {
        bool bw = true;
        for (int i = 0; i < entries; ++i)
            bw = bw && (pal[i * 3] == 0 || pal[i * 3] == 255);
        if (bw) {
            t.bpp = 1;
            for (int i = 0; i < entries; ++i)
                t.inkOf[i] = pal[i * 3] == 0;
            return t;
        }
    }
    t.bpp = grey ? 8 : 24;
    return t;
}

// Relies on the cleared pixels from Image::allocate, since in 1-bit images it writes ink and
// leaves white alone.
void putPaletteRow(Image& img, int y, const uint8_t* idx, const uint8_t* pal, int entries,
                   const PaletteTarget& t)
{
    uint8_t* out = img.row(y);
    for (int x = 0; x < img.width; ++x) {
        // An index beyond the palette takes entry 0 instead of reading past the colours that were
        // filled in.
        int i = idx[x] < entries ? idx[x] : 0;
        const uint8_t* e = pal + i * 3;
        if (t.bpp == 1) {
            if (t.inkOf[i])
                setBit(out, x);
        } else if (t.bpp == 8) {
            // In a grey palette the three components are equal, so the first one is the grey
            // value.
            out[x] = e[0];
        } else {
            out[x * 3] = e[0];
            out[x * 3 + 1] = e[1];
            out[x * 3 + 2] = e[2];
        }
    }
}

// ---------------------------------------------------------------- BMP

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
// Built from single bytes, so the result depends neither on the byte order of the machine nor on
// the alignment of p.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Checks the header, palette and data range before pixels are touched, then handles plain rows
// directly and RLE8 through a full plane of indices. The 54 bytes asked for at the start are the
// 14-byte file header plus the smallest accepted information header of 40 bytes, so all the fixed
// fields below can be read.
int readBmp(const uint8_t* d, size_t n, Image& img, std::string* msg)
{
    const char* bad = "not valid BMP file.";
    if (n < 54 || d[0] != 'B' || d[1] != 'M') {
        setMsg(msg, bad);
        return 1;
    }
    uint32_t dataOff = le32(d + 10);
    uint32_t hdr = le32(d + 14);
    // Longer headers are accepted because the palette is located by hdr; the older 12-byte header
    // is refused.
    if (hdr < 40 || 14 + size_t(hdr) > n) {
        setMsg(msg, bad);
        return 1;
    }
    int32_t w = static_cast<int32_t>(le32(d + 18));
    int32_t hRaw = static_cast<int32_t>(le32(d + 22));
    int bits = le16(d + 28);
    uint32_t comp = le32(d + 30);
    int32_t xppm = static_cast<int32_t>(le32(d + 38));
    int32_t yppm = static_cast<int32_t>(le32(d + 42));
    uint32_t used = le32(d + 46);
    // A negative height marks a file whose first row is the top one; the usual positive height
    // means bottom row first.
    bool topDown = hRaw < 0;
    long h = topDown ? -static_cast<long>(hRaw) : hRaw;
    if (!sizeOk(w, h)) {
        setMsg(msg, bad);
        return 1;
    }
    if (comp == 2) {
        setMsg(msg, "RLE4 compression not supported .");
        return 1;
    }
    // What passes is uncompressed data of 1, 4, 8, 24 or 32 bits, or RLE8 with 8 bits. Data with
    // 16 bits or with bit-field masks is refused.
    if (!(comp == 0 && (bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32)) &&
        !(comp == 1 && bits == 8)) {
        setMsg(msg, "compression method not supported .");
        return 1;
    }
    // Palette (B, G, R, reserved) turned into R, G, B.
    uint8_t pal[256 * 3] = {};
    int entries = 0;
    if (bits <= 8) {
        // Zero means a full palette, and a larger count is cut to what the depth can address: 4
        // bits with a count of 300 gives 16 entries. The bound also keeps pal from overflowing.
        entries = used ? static_cast<int>(std::min<uint32_t>(used, 1u << bits)) : 1 << bits;
        size_t palOff = 14 + size_t(hdr);
        if (palOff + size_t(entries) * 4 > n) {
            setMsg(msg, bad);
            return 1;
        }
        for (int i = 0; i < entries; ++i) {
            pal[i * 3] = d[palOff + i * 4 + 2];
            pal[i * 3 + 1] = d[palOff + i * 4 + 1];
            pal[i * 3 + 2] = d[palOff + i * 4];
        }
    }
    if (dataOff >= n) {
        setMsg(msg, bad);
        return 1;
    }
    PaletteTarget target;
    if (bits <= 8)
        target = choosePaletteTarget(pal, entries);
    else
        target.bpp = 24;
    img.allocate(w, static_cast<int>(h), target.bpp);
    img.xres = dpiFromUnit(kUnitMetre, xppm, 1);
    img.yres = dpiFromUnit(kUnitMetre, yppm, 1);

    std::vector<uint8_t> idx(static_cast<size_t>(w));
    // Maps a row's place in the file to its place in the image. With h = 100 and bottom-up order,
    // file row 0 goes to image row 99.
    auto outRow = [&](long fileRow) { return static_cast<int>(topDown ? fileRow : h - 1 - fileRow); };

    if (comp == 0) {
        // File rows are padded to whole 4-byte units: 5 pixels of 24 bits are 120 bits, which
        // rounds up to 16 bytes. The check after it covers every row, including the padding of the
        // last one.
        size_t stride = ((size_t(w) * bits + 31) / 32) * 4;
        if (dataOff + stride * size_t(h) > n) {
            setMsg(msg, bad);
            return 1;
        }
        for (long r = 0; r < h; ++r) {
            const uint8_t* src = d + dataOff + stride * size_t(r);
            int y = outRow(r);
            if (bits <= 8) {
                for (int x = 0; x < w; ++x) {
                    // Each row is unpacked to one index per pixel. In 4-bit data the left pixel
                    // sits in the high half of the byte, so x = 3 is the low half of byte 1.
                    if (bits == 8)
                        idx[x] = src[x];
                    else if (bits == 4)
                        idx[x] = (src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
                    else
                        idx[x] = getBit(src, x) ? 1 : 0;
                }
                putPaletteRow(img, y, idx.data(), pal, entries, target);
            } else {
                // The file stores B, G, R, so the components are swapped; with 32 bits the step of
                // 4 passes over the fourth byte.
                int step = bits / 8;
                uint8_t* out = img.row(y);
                for (int x = 0; x < w; ++x) {
                    out[x * 3] = src[x * step + 2];
                    out[x * 3 + 1] = src[x * step + 1];
                    out[x * 3 + 2] = src[x * step];
                }
            }
        }
        return 0;
    }

    // RLE8: absolute and encoded runs, end of line, end of bitmap, delta.
    std::vector<uint8_t> plane(size_t(w) * size_t(h), 0);
    size_t p = dataOff;
    long x = 0, r = 0;
    bool done = false;
    // Data comes in byte pairs. A nonzero first byte repeats the second, so 3, 7 writes index 7
    // three times; a zero first byte makes the second a command. Here r counts file rows, and
    // outRow turns them over only when the finished plane is copied out.
    while (!done) {
        if (p + 2 > n) {
            setMsg(msg, bad);
            return 1;
        }
        uint8_t a = d[p], b = d[p + 1];
        p += 2;
        if (a > 0) {
            // Runs past the right edge are clipped, not wrapped: x goes on counting, and only an
            // end of line returns it to 0.
            for (int k = 0; k < a; ++k, ++x)
                if (x < w && r < h)
                    plane[size_t(r) * w + x] = b;
        } else if (b == 0) {
            x = 0;
            ++r;
        } else if (b == 1) {
            done = true;
        } else if (b == 2) {
            if (p + 2 > n) {
                setMsg(msg, bad);
                return 1;
            }
            // A delta moves the position right and down the file rows without writing anything.
            x += d[p];
            r += d[p + 1];
            p += 2;
        } else {
            if (p + b > n) {
                setMsg(msg, bad);
                return 1;
            }
            for (int k = 0; k < b; ++k, ++x)
                if (x < w && r < h)
                    plane[size_t(r) * w + x] = d[p + k];
            // Literal runs are padded to an even length: 3 indices take 4 bytes. If the padding
            // runs past the end of the data, the check at the top of the loop catches it.
            p += b + (b & 1);
        }
        // Passing the last row ends the picture even without an end marker.
        if (r >= h)
            done = true;
    }
    for (long rr = 0; rr < h; ++rr)
        putPaletteRow(img, outRow(rr), plane.data() + size_t(rr) * w, pal, entries, target);
    return 0;
}

void put16(std::vector<uint8_t>& v, uint32_t x)
{
    v.push_back(x & 255);
    v.push_back((x >> 8) & 255);
}
void put32(std::vector<uint8_t>& v, uint32_t x)
{
    put16(v, x & 0xffff);
    put16(v, x >> 16);
}

// Writes the 14-byte and 40-byte headers, a palette of four bytes per entry for 1 and 8 bits, then
// the rows from the bottom up as the positive height requires. Pixel data thus starts at byte 62
// for 1 bit, 1078 for 8 bits and 54 for 24 bits.
std::vector<uint8_t> encodeBmp(const Image& img)
{
    int entries = img.bpp == 1 ? 2 : img.bpp == 8 ? 256 : 0;
    size_t stride = ((size_t(img.width) * img.bpp + 31) / 32) * 4;
    uint32_t dataOff = 54 + entries * 4;
    std::vector<uint8_t> v;
    v.reserve(dataOff + stride * img.height);
    v.push_back('B');
    v.push_back('M');
    put32(v, static_cast<uint32_t>(dataOff + stride * img.height));
    put32(v, 0);
    put32(v, dataOff);
    put32(v, 40);
    put32(v, static_cast<uint32_t>(img.width));
    put32(v, static_cast<uint32_t>(img.height));
    put16(v, 1);
    put16(v, static_cast<uint32_t>(img.bpp));
    put32(v, 0);
    put32(v, static_cast<uint32_t>(stride * img.height));
    // The format stores pixels per metre: 300 dpi becomes 11811, which dpiFromUnit turns back into
    // 300.
    put32(v, static_cast<uint32_t>(img.xres / 0.0254 + 0.5));
    put32(v, static_cast<uint32_t>(img.yres / 0.0254 + 0.5));
    put32(v, static_cast<uint32_t>(entries));
    put32(v, 0);
    // 1-bit: entry 0 white, entry 1 black, so that 1 = ink.
    for (int i = 0; i < entries; ++i) {
        uint8_t g = img.bpp == 1 ? (i ? 0 : 255) : static_cast<uint8_t>(i);
        v.insert(v.end(), {g, g, g, 0});
    }
    std::vector<uint8_t> line(stride);
    for (int y = img.height - 1; y >= 0; --y) {
        // Clearing the line first keeps the padding at zero. Image rows are not padded, so they
        // can be shorter than the file row: 10 pixels of 1 bit are 2 bytes here and 4 in the file.
        std::fill(line.begin(), line.end(), 0);
        const uint8_t* src = img.row(y);
        if (img.bpp == 24) {
            for (int x = 0; x < img.width; ++x) {
                line[x * 3] = src[x * 3 + 2];
                line[x * 3 + 1] = src[x * 3 + 1];
                line[x * 3 + 2] = src[x * 3];
            }
        } else {
            std::memcpy(line.data(), src, static_cast<size_t>(img.stride));
        }
        v.insert(v.end(), line.begin(), line.end());
    }
    return v;
}

// ---------------------------------------------------------------- GIF

struct MemReader {
    const uint8_t* d;
    size_t n;
    size_t pos;
};

// Near the end of the data it returns fewer bytes than asked, which giflib treats as a read error;
// pos never passes n.
int gifRead(GifFileType* gif, GifByteType* buf, int len)
{
    auto* m = static_cast<MemReader*>(gif->UserData);
    size_t k = std::min(static_cast<size_t>(len), m->n - m->pos);
    std::memcpy(buf, m->d + m->pos, k);
    m->pos += k;
    return static_cast<int>(k);
}

// Builds the first image on a canvas of the full screen size, so an image smaller than the screen
// keeps its offset. The resolution stays at the Image default, as nothing is read for it.
int readGif(const uint8_t* d, size_t n, Image& img, std::string* msg)
{
    if (n < 6 || std::memcmp(d, "GIF", 3) != 0) {
        setMsg(msg, "not GIF file .");
        return 1;
    }
    MemReader m{d, n, 0};
    int err = 0;
    GifFileType* gif = DGifOpen(&m, gifRead, &err);
    if (!gif) {
        setMsg(msg, "not GIF file .");
        return 1;
    }
    // Closes the decoder on each of the returns below.
    std::unique_ptr<GifFileType, void (*)(GifFileType*)> guard(gif, [](GifFileType* g) {
        int e = 0;
        DGifCloseFile(g, &e);
    });
    if (!sizeOk(gif->SWidth, gif->SHeight)) {
        setMsg(msg, "bad gif file .");
        return 1;
    }
    // First image only: read records until its raster.
    GifRecordType rec;
    do {
        if (DGifGetRecordType(gif, &rec) == GIF_ERROR) {
            setMsg(msg, "bad gif file .");
            return 1;
        }
        if (rec == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) {
                setMsg(msg, "bad gif file .");
                return 1;
            }
            // All data blocks of an extension must be read through before the next record can be
            // found.
            while (ext) {
                if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) {
                    setMsg(msg, "bad gif file .");
                    return 1;
                }
            }
        } else if (rec == TERMINATE_RECORD_TYPE) {
            setMsg(msg, "no image in gif file .");
            return 1;
        }
    } while (rec != IMAGE_DESC_RECORD_TYPE);
    if (DGifGetImageDesc(gif) == GIF_ERROR) {
        setMsg(msg, "bad gif file .");
        return 1;
    }
    const GifImageDesc& desc = gif->Image;
    // The image's own colours take precedence over the screen's.
    ColorMapObject* cmap = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    int w = gif->SWidth, h = gif->SHeight;
    // DGifGetLine writes straight into the plane, so this test that the image lies inside the
    // screen is what keeps those writes in bounds.
    if (!cmap || desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0 ||
        desc.Left + desc.Width > w || desc.Top + desc.Height > h) {
        setMsg(msg, "bad gif file .");
        return 1;
    }
    int entries = std::min(cmap->ColorCount, 256);
    uint8_t pal[256 * 3] = {};
    for (int i = 0; i < entries; ++i) {
        pal[i * 3] = cmap->Colors[i].Red;
        pal[i * 3 + 1] = cmap->Colors[i].Green;
        pal[i * 3 + 2] = cmap->Colors[i].Blue;
    }
    // Canvas outside the image shows the background entry, or entry 0 when that index lies beyond
    // the palette.
    int bg = gif->SBackGroundColor < entries ? gif->SBackGroundColor : 0;
    std::vector<uint8_t> plane(size_t(w) * size_t(h), static_cast<uint8_t>(bg));
    std::vector<int> order;
    // DGifGetLine delivers interlaced rows in stored order, so order lists where each one belongs.
    // For 10 rows it is 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    if (desc.Interlace) {
        for (int start : {0, 4, 2, 1})
            for (int r = start; r < desc.Height; r += (start == 0 ? 8 : start == 4 ? 8 : start == 2 ? 4 : 2))
                order.push_back(r);
    } else {
        for (int r = 0; r < desc.Height; ++r)
            order.push_back(r);
    }
    for (int r : order) {
        if (DGifGetLine(gif, plane.data() + size_t(desc.Top + r) * w + desc.Left, desc.Width) == GIF_ERROR) {
            setMsg(msg, "bad gif file .");
            return 1;
        }
    }
    PaletteTarget target = choosePaletteTarget(pal, entries);
    img.allocate(w, h, target.bpp);
    for (int y = 0; y < h; ++y)
        putPaletteRow(img, y, plane.data() + size_t(y) * w, pal, entries, target);
    return 0;
}

// Appends to the vector that encodeGif passed as user data, so the file is built up in memory.
int gifWrite(GifFileType* gif, const GifByteType* buf, int len)
{
    auto* v = static_cast<std::vector<uint8_t>*>(gif->UserData);
    v->insert(v->end(), buf, buf + len);
    return len;
}

int encodeGif(const Image& img, std::vector<uint8_t>& out, std::string* msg)
{
    if (img.bpp == 24) {
        setMsg(msg, "gif not support 24_bits color .");
        return 1;
    }
    int entries = img.bpp == 1 ? 2 : 256;
    std::vector<GifColorType> colours(static_cast<size_t>(entries));
    for (int i = 0; i < entries; ++i) {
        // Entry 0 is white and entry 1 black for 1-bit images, so that the ink bit can serve as
        // the index; 8-bit images get a plain grey ramp.
        auto g = static_cast<GifByteType>(img.bpp == 1 ? (i ? 0 : 255) : i);
        colours[i] = {g, g, g};
    }
    int err = 0;
    GifFileType* gif = EGifOpen(&out, gifWrite, &err);
    if (!gif) {
        setMsg(msg, "error allocating memory .");
        return 1;
    }
    ColorMapObject* cmap = GifMakeMapObject(entries, colours.data());
    // Each step runs only if the one before it succeeded, and the row loop below is skipped as
    // well once ok is false.
    bool ok = cmap && EGifPutScreenDesc(gif, img.width, img.height, img.bpp == 1 ? 1 : 8, 0, cmap) != GIF_ERROR &&
              EGifPutImageDesc(gif, 0, 0, img.width, img.height, false, nullptr) != GIF_ERROR;
    std::vector<GifPixelType> line(static_cast<size_t>(img.width));
    for (int y = 0; ok && y < img.height; ++y) {
        const uint8_t* src = img.row(y);
        for (int x = 0; x < img.width; ++x)
            line[x] = img.bpp == 1 ? (getBit(src, x) ? 1 : 0) : src[x];
        ok = EGifPutLine(gif, line.data(), img.width) != GIF_ERROR;
    }
    if (cmap)
        GifFreeMapObject(cmap);
    // Closing also frees the encoder and writes the end of the file, so it must run after a
    // failure too, and its own failure counts.
    if (EGifCloseFile(gif, &err) == GIF_ERROR)
        ok = false;
    if (!ok) {
        setMsg(msg, "write file error.");
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------- JPEG

struct JpegErr {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// Replaces libjpeg's own handler, which would end the process. The library does not expect an
// error handler to return, hence the jump.
void jpegFail(j_common_ptr c)
{
    longjmp(reinterpret_cast<JpegErr*>(c->err)->jump, 1);
}
// Drops warnings and trace output; libjpeg carries on after a warning, so mildly damaged data
// still gives a picture.
void jpegQuiet(j_common_ptr, int) {}

// Plain C state only between setjmp and longjmp.
int readJpeg(const uint8_t* d, size_t n, Image& img, std::string* msg)
{
    jpeg_decompress_struct cinfo;
    JpegErr jerr;
    cinfo.err = jpeg_std_error(&jerr.mgr);
    jerr.mgr.error_exit = jpegFail;
    jerr.mgr.emit_message = jpegQuiet;
    // Any libjpeg error below lands here with a nonzero value. The error manager has to be in
    // place before jpeg_create_decompress, because that call can already fail.
    if (setjmp(jerr.jump)) {
        jpeg_destroy_decompress(&cinfo);
        setMsg(msg, "Error read jpeg file.");
        return 1;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, d, static_cast<unsigned long>(n));
    jpeg_read_header(&cinfo, TRUE);
    bool grey = cinfo.num_components == 1;
    // Single-component files stay 8-bit grey and the rest are asked for as RGB. A conversion that
    // libjpeg cannot do ends in the error exit.
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // The size is tested before the image is allocated, and a refusal takes the same way out as a
    // library error.
    if (!sizeOk(cinfo.image_width, cinfo.image_height))
        jpegFail(reinterpret_cast<j_common_ptr>(&cinfo));
    jpeg_start_decompress(&cinfo);
    img.allocate(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), grey ? 8 : 24);
    int unit = cinfo.density_unit == 1 ? kUnitInch : cinfo.density_unit == 2 ? kUnitCentimetre : 0;
    img.xres = dpiFromUnit(unit, cinfo.X_density, 1);
    img.yres = dpiFromUnit(unit, cinfo.Y_density, 1);
    // jpeg_read_scanlines advances output_scanline itself, which is what ends the loop.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW r = img.row(static_cast<int>(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

// Takes 8-bit grey and 24-bit colour only; a 1-bit image is refused before libjpeg is set up. The
// buffer behind *buf is allocated by the library when *buf comes in null, and after a success the
// caller releases it with std::free.
int encodeJpeg(const Image& img, unsigned char** buf, unsigned long* size, std::string* msg)
{
    if (img.bpp != 8 && img.bpp != 24) {
        setMsg(msg, "only support 24 bits image.");
        return 1;
    }
    jpeg_compress_struct cinfo;
    JpegErr jerr;
    cinfo.err = jpeg_std_error(&jerr.mgr);
    jerr.mgr.error_exit = jpegFail;
    jerr.mgr.emit_message = jpegQuiet;
    if (setjmp(jerr.jump)) {
        jpeg_destroy_compress(&cinfo);
        setMsg(msg, "write file error.");
        return 1;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, buf, size);
    cinfo.image_width = static_cast<JDIMENSION>(img.width);
    cinfo.image_height = static_cast<JDIMENSION>(img.height);
    cinfo.input_components = img.bpp == 8 ? 1 : 3;
    cinfo.in_color_space = img.bpp == 8 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so that must be set first; the quality and density
    // then override them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    cinfo.density_unit = 1;
    // The density fields hold 16 bits and zero would be no usable value, so a resolution of 0 is
    // written as 1.
    cinfo.X_density = static_cast<UINT16>(std::clamp(img.xres, 1, 65535));
    cinfo.Y_density = static_cast<UINT16>(std::clamp(img.yres, 1, 65535));
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg asks for a non-const row but only reads from it when compressing.
        JSAMPROW r = const_cast<uint8_t*>(img.row(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 0;
}

// ---------------------------------------------------------------- TIFF

struct TiffMem {
    const uint8_t* d;
    size_t n;
    size_t pos;
};

// The position may lie beyond the end after a seek; such a read returns 0 bytes, and the
// subtraction below cannot wrap.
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
tmsize_t tmWrite(thandle_t, void*, tmsize_t) { return 0; }
// toff_t is unsigned, so a backward move arrives as a huge number and the sum wraps to the right
// place: position 100 with an offset of -20 gives 80. Seeking past the end is allowed.
toff_t tmSeek(thandle_t h, toff_t off, int whence)
{
    auto* m = static_cast<TiffMem*>(h);
    uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->n;
    uint64_t target = base + off;
    if (target > std::numeric_limits<size_t>::max())
        return static_cast<toff_t>(-1);
    m->pos = static_cast<size_t>(target);
    return target;
}
int tmClose(thandle_t) { return 0; }
toff_t tmSize(thandle_t h) { return static_cast<TiffMem*>(h)->n; }
// Returning 0 tells libtiff that there is no mapping, so it reads through tmRead and tmSeek.
int tmMap(thandle_t, void**, toff_t*) { return 0; }
void tmUnmap(thandle_t, void*, toff_t) {}

// The handlers belong to the whole process, not to one file; the static makes the change happen
// once, at the first TIFF read or write.
void silenceTiff()
{
    static bool done = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)done;
}

// Refuses every layout that the row loop cannot handle before anything is allocated. Both byte
// orders are accepted, since libtiff converts tag values to that of the machine.
int readTif(const uint8_t* d, size_t n, Image& img, std::string* msg)
{
    silenceTiff();
    if (n < 8 || !((d[0] == 'I' && d[1] == 'I') || (d[0] == 'M' && d[1] == 'M'))) {
        setMsg(msg, "not valid tiff file .");
        return 1;
    }
    TiffMem m{d, n, 0};
    TIFF* tif = TIFFClientOpen("page", "rm", &m, tmRead, tmWrite, tmSeek, tmClose, tmSize, tmMap, tmUnmap);
    if (!tif) {
        setMsg(msg, "not valid tiff file .");
        return 1;
    }
    std::unique_ptr<TIFF, void (*)(TIFF*)> guard(tif, TIFFClose);
    // Sets the message and returns the failure code in one step; guard closes the file as the
    // function returns.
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
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orient);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &comp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photo))
        return fail("not valid tiff file .");
    if (TIFFGetField(tif, TIFFTAG_PREDICTOR, &pred)) {
        if (pred != 1 && pred != 2)
            return fail("Differencing mode not supported.");
        // Predictor 2 stores differences between neighbouring samples, which libtiff undoes while
        // decoding; here it is accepted only with LZW and at most 8 bits.
        if (pred == 2 && (comp != COMPRESSION_LZW || bps > 8))
            return fail("Difference not supported.");
    }
    if (comp != COMPRESSION_NONE && comp != COMPRESSION_PACKBITS && comp != COMPRESSION_LZW &&
        comp != COMPRESSION_CCITTRLE && comp != COMPRESSION_CCITTFAX3 && comp != COMPRESSION_CCITTFAX4)
        return fail("compression method not supported .");
    // With one sample per pixel, separate planes and packed samples are the same layout, so only
    // images with more samples are refused.
    if (planar != PLANARCONFIG_CONTIG && spp > 1)
        return fail("planar not support .");
    if (orient != ORIENTATION_TOPLEFT)
        return fail("Orientation Value not supported .");
    // Either bit order will do, because libtiff reverses the bits where needed and hands out rows
    // with the leftmost pixel in the top bit.
    if (fill != FILLORDER_MSB2LSB && fill != FILLORDER_LSB2MSB)
        return fail("FillOrder error .");
    uint16_t extra = 0;
    uint16_t* extraTypes = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes) && extra > 0)
        return fail("extra samples not support .");
    // The loop below reads by scanline, which libtiff offers only for images stored in strips.
    if (TIFFIsTiled(tif))
        return fail("not valid tiff file .");

    bool bilevelPhoto = photo == PHOTOMETRIC_MINISWHITE || photo == PHOTOMETRIC_MINISBLACK;
    int outBpp = 0;
    uint8_t pal[256 * 3] = {};
    int entries = 0;
    PaletteTarget target;
    if (spp == 1 && bilevelPhoto && (bps == 1 || bps == 2 || bps == 4 || bps == 8)) {
        // Grey of 2, 4 or 8 bits is widened to one byte per pixel.
        outBpp = bps == 1 ? 1 : 8;
    } else if (spp == 1 && photo == PHOTOMETRIC_PALETTE && bps <= 8 && bps >= 1) {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b))
            return fail("not valid tiff file .");
        entries = 1 << bps;
        for (int i = 0; i < entries; ++i) {
            // TIFF colour tables hold 16-bit components, of which the high byte is kept: 0xC8C8
            // becomes 200.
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
    // A missing vertical resolution takes over the horizontal one, which itself falls back to 300.
    img.yres = TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yr) ? dpiFromUnit(hdrUnit, yr, 1) : img.xres;

    tmsize_t lineBytes = TIFFScanlineSize(tif);
    // The copies below count from w, not from lineBytes, so a library row shorter than this must
    // be refused. For 10 pixels of 4 bits the need is 5 bytes.
    size_t need = (size_t(w) * bps * spp + 7) / 8;
    if (lineBytes <= 0 || static_cast<size_t>(lineBytes) < need)
        return fail("not valid tiff file .");
    std::vector<uint8_t> line(static_cast<size_t>(lineBytes));
    std::vector<uint8_t> idx(w);
    const char* decodeMsg = comp == COMPRESSION_LZW            ? "Error decode LZW data."
                            : comp == COMPRESSION_CCITTFAX4    ? "input data for G4_DeCom not correct ."
                            : (comp == COMPRESSION_CCITTFAX3 || comp == COMPRESSION_CCITTRLE)
                                ? "input data for G3_DeCom not correct ."
                                : "not valid tiff file .";
    // Rows are read strictly from the top, because compressed strips can only be decoded in
    // sequence.
    for (uint32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(tif, line.data(), y, 0) < 0)
            return fail(decodeMsg);
        uint8_t* out = img.row(static_cast<int>(y));
        if (outBpp == 1 && photo != PHOTOMETRIC_PALETTE) {
            // Min-is-white already has 1 = black = ink.
            for (int i = 0; i < img.stride; ++i)
                out[i] = photo == PHOTOMETRIC_MINISWHITE ? line[i] : static_cast<uint8_t>(~line[i]);
            // Clears the unused bits at the end of the row, which the inversion could have turned
            // into ink. For w = 10 the mask is 0xC0, keeping the last two pixels.
            if (w % 8)
                out[img.stride - 1] &= static_cast<uint8_t>(0xff00 >> (w % 8));
            continue;
        }
        if (outBpp == 24 && photo == PHOTOMETRIC_RGB) {
            std::memcpy(out, line.data(), size_t(w) * 3);
            continue;
        }
        int maxv = (1 << bps) - 1;
        for (uint32_t x = 0; x < w; ++x) {
            size_t bit = size_t(x) * bps;
            int v = (line[bit / 8] >> (8 - bps - bit % 8)) & maxv;
            idx[x] = static_cast<uint8_t>(v);
        }
        // Two-colour palettes also come this way, as only their colours tell which index is ink.
        if (photo == PHOTOMETRIC_PALETTE) {
            putPaletteRow(img, static_cast<int>(y), idx.data(), pal, entries, target);
        } else {
            for (uint32_t x = 0; x < w; ++x) {
                // Stretches the value to the full 0 to 255 range: with 2 bits a 1 becomes 85, or
                // 170 when the file counts from white.
                int g = idx[x] * 255 / maxv;
                out[x] = static_cast<uint8_t>(photo == PHOTOMETRIC_MINISWHITE ? 255 - g : g);
            }
        }
    }
    return 0;
}

// Expects an Image that writeImageFile has already checked for size, depth and pixel count. The
// file is written little-endian with a single strip holding all rows.
int writeTif(const std::string& file, const Image& img, int compression, std::string* msg)
{
    silenceTiff();
    TIFF* tif = TIFFOpen(file.c_str(), "wl");
    if (!tif) {
        setMsg(msg, "File writing not allowed .");
        return 1;
    }
    uint16_t comp = compression == kCompLzw        ? COMPRESSION_LZW
                    : compression == kCompG4       ? COMPRESSION_CCITTFAX4
                    : compression == kCompPackBits ? COMPRESSION_PACKBITS
                                                   : COMPRESSION_NONE;
    // An unknown code was mapped to no compression just above, so it has to be refused here by its
    // original value.
    if (compression < kCompNone || compression > kCompPackBits) {
        TIFFClose(tif);
        setMsg(msg, "compression method not support .");
        return 1;
    }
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
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(img.height));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(img.xres));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(img.yres));
    std::vector<uint16_t> ramp;
    if (img.bpp == 1) {
        // Min-is-white matches the 1 = ink rule, so the rows go out unchanged.
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    } else if (img.bpp == 8) {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        ramp.resize(256);
        // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535. readTif keeps
        // the high byte and gets the same grey back, which makes the image 8-bit grey again.
        for (int i = 0; i < 256; ++i)
            ramp[i] = static_cast<uint16_t>(i * 257);
        TIFFSetField(tif, TIFFTAG_COLORMAP, ramp.data(), ramp.data(), ramp.data());
    } else {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    }
    std::vector<uint8_t> line(static_cast<size_t>(img.stride));
    for (int y = 0; y < img.height; ++y) {
        // TIFFWriteScanline takes a writable buffer, so it gets a copy and the const image stays
        // untouched.
        std::memcpy(line.data(), img.row(y), line.size());
        if (TIFFWriteScanline(tif, line.data(), static_cast<uint32_t>(y), 0) < 0) {
            TIFFClose(tif);
            setMsg(msg, "write file error.");
            return 1;
        }
    }
    // Writing the directory is checked on its own, because TIFFClose returns no result that could
    // report a failure.
    if (!TIFFWriteDirectory(tif)) {
        TIFFClose(tif);
        setMsg(msg, "write file error.");
        return 1;
    }
    TIFFClose(tif);
    return 0;
}

// An empty file succeeds with no bytes, and it is then up to the format reader to refuse it.
bool readWholeFile(const std::string& file, std::vector<uint8_t>& out)
{
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f)
        return false;
    std::unique_ptr<FILE, int (*)(FILE*)> guard(f, std::fclose);
    if (std::fseek(f, 0, SEEK_END) != 0)
        return false;
    long size = std::ftell(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0)
        return false;
    out.resize(static_cast<size_t>(size));
    return size == 0 || std::fread(out.data(), 1, out.size(), f) == out.size();
}

} // namespace

// Rows are packed to whole bytes without further padding: 10 pixels take 2 bytes at 1 bit and 30
// at 24 bits. Old content is replaced by zeros, which means white at 1 bit but black at 8 and 24.
// The resolution is left as it was.
void Image::allocate(int w, int h, int bits)
{
    width = w;
    height = h;
    bpp = bits;
    stride = bits == 1 ? (w + 7) / 8 : w * (bits / 8);
    pixels.assign(static_cast<size_t>(stride) * static_cast<size_t>(h), 0);
}

// Works out value / divisor in the given unit as whole dots per inch, with a zero divisor read as
// 1. For example, 11811 per metre times 0.0254 is 299.9994 and rounds to 300.
int dpiFromUnit(int unit, double value, double divisor)
{
    if (divisor == 0)
        divisor = 1;
    double v = value / divisor;
    double dpi;
    switch (unit) {
    case kUnitRatio: dpi = v; break;
    case kUnitCentimetre: dpi = v * 2.54; break;
    case kUnitInch:
    case kUnitInch2: dpi = v; break;
    case kUnitMetre: dpi = v * 0.0254; break;
    default: return 300;
    }
    // A missing or unusable value reads as the scanners' usual 300 dpi.
    if (!(dpi >= 1) || dpi > 100000)
        return 300;
    return static_cast<int>(dpi + 0.5);
}

// Packs the samples into bits 0-1, the depth into bits 2-7, the kind into bits 8-9 and the
// compression from bit 10. Uncompressed (0) colour of 24 bits gives 3 + 96 + 512 = 611, and 1 bit
// gives 5.
uint32_t imageFormatWord(int bpp, int compression)
{
    uint32_t samples = bpp == 24 ? 3 : 1;
    uint32_t kind = bpp == 1 ? 0 : bpp <= 8 ? 3 : 2;
    return samples | (static_cast<uint32_t>(bpp & 63) << 2) | (kind << 8) |
           (static_cast<uint32_t>(compression & 63) << 10);
}

void buildImageHeader(const Image& img, int compression, uint8_t out[kImageHeaderBytes])
{
    std::memset(out, 0, kImageHeaderBytes);
    out[0] = 'C';
    out[1] = 'L';
    // Stores 32-bit values byte by byte, low byte first, because the offsets after the two letters
    // are not multiples of four.
    auto put = [&](int off, uint32_t v) {
        out[off] = v & 255;
        out[off + 1] = (v >> 8) & 255;
        out[off + 2] = (v >> 16) & 255;
        out[off + 3] = (v >> 24) & 255;
    };
    put(2, imageFormatWord(img.bpp, compression));
    // Width and height share one word, width in the low half, so a side above 65535 does not fit.
    put(6, (static_cast<uint32_t>(img.width) & 0xffff) | (static_cast<uint32_t>(img.height) << 16));
    put(10, kUnitInch);
    put(14, static_cast<uint32_t>(img.xres));
    put(18, 1);
    put(22, static_cast<uint32_t>(img.yres));
    put(26, 1);
}

// Compares just the last three characters, ignoring case and without asking for a dot. Names
// ending in "tiff" or "jpeg" are therefore Unknown.
FileKind fileKindOf(const std::string& path)
{
    if (path.size() < 3)
        return FileKind::Unknown;
    std::string ext = path.substr(path.size() - 3);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "bmp")
        return FileKind::Bmp;
    if (ext == "gif")
        return FileKind::Gif;
    if (ext == "tif")
        return FileKind::Tif;
    if (ext == "jpg")
        return FileKind::Jpg;
    return FileKind::Unknown;
}

// The image is reset at the start and again after a failure, so a caller never sees a half-decoded
// page. Running out of memory inside a reader is reported like any other failure.
int readImageMemory(FileKind kind, const uint8_t* data, size_t size, Image& img, std::string* message)
{
    img = Image{};
    int rc = 1;
    try {
        switch (kind) {
        case FileKind::Bmp: rc = readBmp(data, size, img, message); break;
        case FileKind::Gif: rc = readGif(data, size, img, message); break;
        case FileKind::Tif: rc = readTif(data, size, img, message); break;
        case FileKind::Jpg: rc = readJpeg(data, size, img, message); break;
        default: setMsg(message, "error data format ."); rc = 1; break;
        }
    } catch (const std::bad_alloc&) {
        setMsg(message, "error allocating memory .");
        rc = 1;
    }
    if (rc != 0)
        img = Image{};
    return rc;
}

int readImageFile(const std::string& path, Image& img, std::string* message)
{
    FileKind kind = fileKindOf(path);
    if (kind == FileKind::Unknown) {
        setMsg(message, "error data format .");
        return 1;
    }
    std::vector<uint8_t> data;
    if (!readWholeFile(plat::resolvePath(path), data)) {
        setMsg(message, "File reading not allowed .");
        return 1;
    }
    return readImageMemory(kind, data.data(), data.size(), img, message);
}

// An unknown ending or a file that cannot be created returns 1 with no message set or shown. Later
// failures remove the file, fill in the message and show it to the operator.
int writeImageFile(const std::string& path, const Image& img, int compression, std::string* message)
{
    FileKind kind = fileKindOf(path);
    if (kind == FileKind::Unknown)
        return 1;
    std::string file = plat::resolvePath(path);
    // Opening for writing empties an existing file at once, so its old content is gone even if the
    // encoding then fails.
    FILE* probe = std::fopen(file.c_str(), "wb");
    if (!probe)
        return 1;  // cannot be created: skipped without a message
    std::string msg;
    int rc = 1;
    if (img.width <= 0 || img.height <= 0 || img.width > 0xffff || img.height > 0xffff) {
        msg = "image size not fit .";
    } else if (img.bpp != 1 && img.bpp != 8 && img.bpp != 24) {
        // The fields of Image can be set separately, so the depth and the real pixel count are
        // checked before an encoder reads rows by stride.
        msg = "bits per pixel not fit .";
    } else if (img.pixels.size() < static_cast<size_t>(img.stride) * img.height) {
        msg = "memory size not fit .";
    } else {
        try {
            std::vector<uint8_t> bytes;
            if (kind == FileKind::Tif) {
                // libtiff opens the file itself by name, so the handle is closed first; the null
                // probe also makes the common write and close below skip TIFF.
                std::fclose(probe);
                probe = nullptr;
                rc = writeTif(file, img, compression, &msg);
            } else if (kind == FileKind::Bmp) {
                bytes = encodeBmp(img);
                rc = 0;
            } else if (kind == FileKind::Gif) {
                rc = encodeGif(img, bytes, &msg);
            } else {
                unsigned char* buf = nullptr;
                unsigned long size = 0;
                rc = encodeJpeg(img, &buf, &size, &msg);
                if (rc == 0)
                    bytes.assign(buf, buf + size);
                std::free(buf);
            }
            if (rc == 0 && probe && std::fwrite(bytes.data(), 1, bytes.size(), probe) != bytes.size()) {
                rc = 1;
                msg = "write file error.";
            }
        } catch (const std::bad_alloc&) {
            rc = 1;
            msg = "error allocating memory .";
        }
    }
    // Buffered data may reach the disk only now, so a failed close counts as a write error. The
    // close comes before the test of rc so that the file is also closed after an earlier failure.
    if (probe && std::fclose(probe) != 0 && rc == 0) {
        rc = 1;
        msg = "write file error.";
    }
    if (rc != 0) {
        std::remove(file.c_str());
        setMsg(message, msg.c_str());
        plat::showMessage(msg);
    }
    return rc;
}

} // namespace corvane
