/*
 * Converts between BMP files and page images. The reader checks the header, loads the palette and
 * picks a target depth before it allocates the image; it then converts uncompressed rows directly,
 * or first expands RLE8 into a plane of palette indices. The writer puts out header and palette,
 * then uncompressed rows from the bottom up. Both swap the file's B, G, R order with the image's
 * R, G, B, and both work with rows padded to 32 bits.
 */
#include <algorithm>
#include <cstring>

#include "codec.h"

namespace imaging::detail {

namespace {

// The top byte is widened before the shift, since a value of 128 or more would reach the sign bit
// of an int.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

} // namespace

int readBmp(const uint8_t* d, size_t n, Image& img, std::string* msg)
{
    const char* bad = "not valid BMP file.";
    // 54 bytes are the 14-byte file header and the smallest info header accepted, 40 bytes, so the
    // fixed fields read below lie inside the data.
    if (n < 54 || d[0] != 'B' || d[1] != 'M') {
        setMsg(msg, bad);
        return 1;
    }
    uint32_t dataOff = le32(d + 10);
    uint32_t hdr = le32(d + 14);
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
    bool topDown = hRaw < 0;
    // A negative height marks rows stored top down. Negating as long lets even the smallest 32-bit
    // height through without overflow where long has 64 bits.
    long h = topDown ? -static_cast<long>(hRaw) : hRaw;
    if (!sizeOk(w, h)) {
        setMsg(msg, bad);
        return 1;
    }
    if (comp == 2) {
        setMsg(msg, "RLE4 compression not supported .");
        return 1;
    }
    if (!(comp == 0 && (bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32)) &&
        !(comp == 1 && bits == 8)) {
        setMsg(msg, "compression method not supported .");
        return 1;
    }
    // Palette (B, G, R, reserved) turned into R, G, B.
    uint8_t pal[256 * 3] = {};
    int entries = 0;
    if (bits <= 8) {
        // A count of 0 means a full palette. The cap keeps pal from being overrun: 1000 entries
        // claimed at 8 bits are cut to 256.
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
    // Must come before the RLE8 size test, whose n - dataOff would wrap around for an offset past
    // the end.
    if (dataOff >= n) {
        setMsg(msg, bad);
        return 1;
    }
    // RLE8 sets at most 255 pixels with each 2 bytes (an encoded run): a
    // picture larger than the data can set is refused before any work.
    if (comp == 1 && size_t(w) * size_t(h) > (n - dataOff) / 2 * 255) {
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
    // Maps a row of the file to a row of the image: in a bottom-up picture 100 rows high, file row
    // 0 is image row 99.
    auto outRow = [&](long fileRow) { return static_cast<int>(topDown ? fileRow : h - 1 - fileRow); };

    if (comp == 0) {
        // Rows fill whole 32-bit words: 10 pixels at 24 bits are 240 bits, rounded up to 8 words
        // or 32 bytes.
        size_t stride = ((size_t(w) * bits + 31) / 32) * 4;
        // One test covers all the rows, so the loops below read without further bounds checks. The
        // image is already allocated here, so after a failure only the return value tells that it
        // holds no picture.
        if (dataOff + stride * size_t(h) > n) {
            setMsg(msg, bad);
            return 1;
        }
        for (long r = 0; r < h; ++r) {
            const uint8_t* src = d + dataOff + stride * size_t(r);
            int y = outRow(r);
            if (bits <= 8) {
                // Unpacks to one index a byte. With 4 bits the left pixel is in the high half:
                // 0x3A gives 3, then 10.
                for (int x = 0; x < w; ++x) {
                    if (bits == 8)
                        idx[x] = src[x];
                    else if (bits == 4)
                        idx[x] = (src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
                    else
                        idx[x] = getBit(src, x) ? 1 : 0;
                }
                putPaletteRow(img, y, idx.data(), pal, entries, target);
            } else {
                // The step is 3 or 4 bytes; the fourth byte of a 32-bit pixel is not used.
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
    // The position in file rows. It may run past the right or bottom edge; pixels there are
    // dropped, but x still advances.
    long x = 0, r = 0;
    bool done = false;
    while (!done) {
        if (p + 2 > n) {
            setMsg(msg, bad);
            return 1;
        }
        // A non-zero first byte is a run length: 05 07 sets five pixels to index 7. After a zero,
        // the second byte is a command (0 to 2) or a count of literal indices.
        uint8_t a = d[p], b = d[p + 1];
        p += 2;
        if (a > 0) {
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
            // Delta moves right and down without drawing; the pixels passed over keep index 0 from
            // the plane's initial fill.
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
            // Literal runs are padded to an even length, so 3 indices take 4 bytes. If the pad
            // byte is missing, p passes n and the test at the top of the loop fails the file.
            p += b + (b & 1);
        }
        // Leaving the last row ends the picture even without an end-of-bitmap code.
        if (r >= h)
            done = true;
    }
    for (long rr = 0; rr < h; ++rr)
        putPaletteRow(img, outRow(rr), plane.data() + size_t(rr) * w, pal, entries, target);
    return 0;
}

namespace {

// Writes the low byte first whatever the machine's byte order: 0x1234 becomes 34 12.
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

} // namespace

// Returns false on the first short write and leaves f open for the caller.
bool writeBmp(std::FILE* f, const Image& img)
{
    int entries = img.bpp == 1 ? 2 : img.bpp == 8 ? 256 : 0;
    size_t stride = ((size_t(img.width) * img.bpp + 31) / 32) * 4;
    // Pixels start after the 54 header bytes and 4 bytes for each palette entry: 62 for 1-bit,
    // 1078 for 8-bit, 54 for 24-bit.
    uint32_t dataOff = 54 + entries * 4;
    std::vector<uint8_t> v;
    v.reserve(dataOff);
    v.push_back('B');
    v.push_back('M');
    put32(v, static_cast<uint32_t>(dataOff + stride * img.height));
    put32(v, 0);
    put32(v, dataOff);
    put32(v, 40);
    put32(v, static_cast<uint32_t>(img.width));
    // The height is written as positive, which declares bottom-up rows and so fixes the order of
    // the row loop below.
    put32(v, static_cast<uint32_t>(img.height));
    put16(v, 1);
    put16(v, static_cast<uint32_t>(img.bpp));
    put32(v, 0);
    put32(v, static_cast<uint32_t>(stride * img.height));
    // Dots per inch as pixels per metre, rounded: 300 gives 11811.
    put32(v, static_cast<uint32_t>(img.xres / 0.0254 + 0.5));
    put32(v, static_cast<uint32_t>(img.yres / 0.0254 + 0.5));
    put32(v, static_cast<uint32_t>(entries));
    put32(v, 0);
    // 1-bit: entry 0 white, entry 1 black, so that 1 = ink.
    for (int i = 0; i < entries; ++i) {
        uint8_t g = img.bpp == 1 ? (i ? 0 : 255) : static_cast<uint8_t>(i);
        v.insert(v.end(), {g, g, g, 0});
    }
    if (std::fwrite(v.data(), 1, v.size(), f) != v.size())
        return false;
    // Rows bottom up, each padded with zeros to whole 32-bit words; written
    // one at a time rather than gathered into a copy of the page.
    std::vector<uint8_t> line(stride, 0);
    for (int y = img.height - 1; y >= 0; --y) {
        const uint8_t* src = img.row(y);
        if (img.bpp == 24) {
            for (int x = 0; x < img.width; ++x) {
                line[x * 3] = src[x * 3 + 2];
                line[x * 3 + 1] = src[x * 3 + 1];
                line[x * 3 + 2] = src[x * 3];
            }
        } else {
            // Copies the image's own row length, which must not exceed the padded stride; bytes
            // beyond it keep the zeros line was created with.
            std::memcpy(line.data(), src, static_cast<size_t>(img.stride));
        }
        if (std::fwrite(line.data(), 1, stride, f) != stride)
            return false;
    }
    return true;
}

} // namespace imaging::detail
