/*
 * Decides from a palette which depth an indexed picture gets, and converts its rows to that depth.
 * The reader calls choosePaletteTarget once, allocates the image with the bpp it returns, then
 * calls putPaletteRow for each row.
 */
#include "codec.h"

namespace imaging::detail {

namespace {

bool isGreyPalette(const uint8_t* rgb, int entries, int stride)
{
    for (int i = 0; i < entries; ++i) {
        const uint8_t* e = rgb + i * stride;
        if (e[0] != e[1] || e[1] != e[2])
            return false;
    }
    return true;
}

} // namespace

PaletteTarget choosePaletteTarget(const uint8_t* pal, int entries)
{
    PaletteTarget t;
    bool grey = isGreyPalette(pal, entries, 3);
    if (grey && entries <= 2) {
        bool bw = true;
        // Black and white may come in either order; a palette of 0 and 128 fails here and becomes
        // 8-bit grey.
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

void putPaletteRow(Image& img, int y, const uint8_t* idx, const uint8_t* pal, int entries,
                   const PaletteTarget& t)
{
    uint8_t* out = img.row(y);
    for (int x = 0; x < img.width; ++x) {
        // An index beyond the palette takes entry 0.
        int i = idx[x] < entries ? idx[x] : 0;
        const uint8_t* e = pal + i * 3;
        if (t.bpp == 1) {
            // Bits are only ever set, so the row must start zeroed, as Image::allocate leaves it.
            if (t.inkOf[i])
                setBit(out, x);
        } else if (t.bpp == 8) {
            out[x] = e[0];
        } else {
            out[x * 3] = e[0];
            out[x * 3 + 1] = e[1];
            out[x * 3 + 2] = e[2];
        }
    }
}

} // namespace imaging::detail
