/*
 * Turns GIF bytes in memory into an Image and an Image into GIF bytes, with giflib calling back
 * here in place of doing file I/O. Reading gathers the first picture as one palette index per
 * pixel over the whole screen area, and only then picks the depth from the palette and converts
 * row by row. Writing goes the other way: a grey or two-entry palette is built, and each row is
 * expanded to one index per byte. Both directions return 0 on success, or 1 with a message.
 */
#include <algorithm>
#include <cstring>
#include <memory>

#include <gif_lib.h>

#include "codec.h"

namespace imaging::detail {

namespace {

// Borrowed bytes and a read position; it must outlive the giflib handle that points to it. The
// position stays at or below n because gifRead clamps every step.
struct MemReader {
    const uint8_t* d;
    size_t n;
    size_t pos;
};

// At the end of the data it returns fewer bytes than asked, which giflib takes as a read error.
int gifRead(GifFileType* gif, GifByteType* buf, int len)
{
    auto* m = static_cast<MemReader*>(gif->UserData);
    size_t k = std::min(static_cast<size_t>(len), m->n - m->pos);
    std::memcpy(buf, m->d + m->pos, k);
    m->pos += k;
    return static_cast<int>(k);
}

} // namespace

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
    // Closes the handle on every return below. It is declared after m, so it runs while m still
    // exists.
    std::unique_ptr<GifFileType, void (*)(GifFileType*)> guard(gif, [](GifFileType* g) {
        int e = 0;
        DGifCloseFile(g, &e);
    });
    // An LZW code of at least 3 bits stands for at most 4096 pixels: a
    // picture larger than the file can hold is refused before any work.
    constexpr size_t kMaxPixelsPerByte = 4096 * 8 / 3;
    // The factor is 10922, so a file of 1000 bytes may claim at most 10,922,000 pixels.
    if (!sizeOk(gif->SWidth, gif->SHeight) ||
        static_cast<size_t>(gif->SWidth) * static_cast<size_t>(gif->SHeight) > n * kMaxPixelsPerByte) {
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
            // An extension is a chain of sub-blocks that has to be read to its end, where ext
            // becomes null, before the next record can be asked for.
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
    // The picture's own colour map goes before the one shared by the screen.
    ColorMapObject* cmap = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    int w = gif->SWidth, h = gif->SHeight;
    // The picture must lie within the screen: the line reads below write straight into the plane
    // at these offsets.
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
    int bg = gif->SBackGroundColor < entries ? gif->SBackGroundColor : 0;
    // Pixels the picture does not cover keep the background index.
    std::vector<uint8_t> plane(size_t(w) * size_t(h), static_cast<uint8_t>(bg));
    std::vector<int> order;
    // Interlaced rows are stored in four passes. For a height of 10 the order is 0, 8, 4, 2, 6, 1,
    // 3, 5, 7, 9.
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

namespace {

// Appends to the caller's vector, which grows as needed, so the full length is reported as
// written.
int gifWrite(GifFileType* gif, const GifByteType* buf, int len)
{
    auto* v = static_cast<std::vector<uint8_t>*>(gif->UserData);
    v->insert(v->end(), buf, buf + len);
    return len;
}

} // namespace

int encodeGif(const Image& img, std::vector<uint8_t>& out, std::string* msg)
{
    if (img.bpp == 24) {
        setMsg(msg, "gif not support 24_bits color .");
        return 1;
    }
    int entries = img.bpp == 1 ? 2 : 256;
    std::vector<GifColorType> colours(static_cast<size_t>(entries));
    for (int i = 0; i < entries; ++i) {
        // For 1-bit images entry 0 is white and entry 1 black, so an ink bit is its own index; for
        // 8-bit ones each index is its own grey level.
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
    // The chain stops at the first failure, and ok then keeps the row loop from running.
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
    // Closing writes the trailer, so its failure counts as a failed write; it has to come after
    // the last row.
    if (EGifCloseFile(gif, &err) == GIF_ERROR)
        ok = false;
    if (!ok) {
        setMsg(msg, "write file error.");
        return 1;
    }
    return 0;
}

} // namespace imaging::detail
