// TIFF (libtiff), BMP, GIF (giflib), JPEG (libjpeg) and PNG (zlib) output.
#include <gif_lib.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <csetjmp>

extern "C" {
#include <jpeglib.h>
}

#include "jpeg_io.h"

namespace invoicegen {
namespace {

// ---- TIFF to memory ----
struct MemFile {
    // Stands in for a file: the callbacks below get it as their handle. The position may lie past
    // the end of the data; a read there returns 0 bytes and a write fills the gap with zeros.
    std::vector<uint8_t> data;
    toff_t pos = 0;
};

tsize_t memRead(thandle_t h, tdata_t buf, tsize_t n) {
    auto* m = static_cast<MemFile*>(h);
    const toff_t avail = m->pos < m->data.size() ? m->data.size() - m->pos : 0;
    // Near the end the count is cut to what is left: 10 bytes asked for with 4 remaining copies 4
    // and returns 4.
    const tsize_t k = static_cast<tsize_t>(std::min<toff_t>(avail, static_cast<toff_t>(n)));
    if (k > 0) std::memcpy(buf, m->data.data() + m->pos, static_cast<size_t>(k));
    m->pos += static_cast<toff_t>(k);
    return k;
}
tsize_t memWrite(thandle_t h, tdata_t buf, tsize_t n) {
    auto* m = static_cast<MemFile*>(h);
    // The buffer grows only when the write passes its end. After a seek back, bytes are
    // overwritten in place, which libtiff needs to fill in offsets it learns later.
    if (m->pos + static_cast<toff_t>(n) > m->data.size()) m->data.resize(static_cast<size_t>(m->pos + static_cast<toff_t>(n)));
    std::memcpy(m->data.data() + m->pos, buf, static_cast<size_t>(n));
    m->pos += static_cast<toff_t>(n);
    return n;
}
toff_t memSeek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<MemFile*>(h);
    // A whence value other than SEEK_SET or SEEK_CUR counts from the end. The data is not resized
    // by a seek.
    toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->data.size();
    m->pos = base + off;
    return m->pos;
}
// Nothing is released here, because the MemFile belongs to encodeTiff, which still reads its data
// after TIFFClose.
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemFile*>(h)->data.size(); }
// Returning 0 tells libtiff that the data cannot be mapped, so it goes through memRead instead.
int memMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void memUnmap(thandle_t, tdata_t, toff_t) {}

// Low byte first, as BMP wants it: 0x1234 is stored as 34 12.
void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}
// High byte first, the order PNG uses for lengths, sizes and checksums.
void put32be(std::vector<uint8_t>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}

// mgr must stay the first member: libjpeg only knows the address of mgr, and jpegErrorExit casts
// that address back to the whole struct.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg does not expect error_exit to return, so this jumps back to the setjmp in the encoder or
// decoder, which cleans up and throws. Throwing from here would have to unwind through C code.
void jpegErrorExit(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<JpegError*>(cinfo->err);
    std::longjmp(e->jump, 1);
}

}  // namespace

// Builds the file in memory through the callbacks above. g4 matters only for 1-bit pages; grey and
// colour are stored uncompressed.
std::vector<uint8_t> encodeTiff(const Image& img, bool g4) {
    MemFile mf;
    TIFF* tif = TIFFClientOpen("page", "w", &mf, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap);
    if (!tif) throw GenError("TIFF encoder could not start");
    const int spp = img.depth == PixelDepth::Colour24 ? 3 : 1;
    const int bps = img.depth == PixelDepth::Bit1 ? 1 : 8;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(img.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(img.height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(img.dpi));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(img.dpi));
    if (img.depth == PixelDepth::Bit1) {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);  // 1 = black
        TIFFSetField(tif, TIFFTAG_COMPRESSION, g4 ? COMPRESSION_CCITTFAX4 : COMPRESSION_NONE);
        // A Group 4 page goes into one strip, since each strip is coded on its own and starts
        // again from a blank reference line. Uncompressed pages use strips of 64 rows.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(g4 ? img.height : 64));
    } else {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16u);
    }
    // TIFFWriteScanline takes a writable buffer, so each row of the const image is copied here
    // first.
    std::vector<uint8_t> row(static_cast<size_t>(img.stride));
    for (int y = 0; y < img.height; ++y) {
        std::memcpy(row.data(), img.row(y), row.size());
        if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) < 0) {
            // The handle is closed before the throw so that libtiff frees it; mf is still alive
            // then for the final writes.
            TIFFClose(tif);
            throw GenError("TIFF encoder failed");
        }
    }
    // Closing flushes the last strip and writes the directory, so mf.data is complete only after
    // this call.
    TIFFClose(tif);
    return mf.data;
}

std::vector<uint8_t> encodeBmp(const Image& img) {
    // The numeric value of PixelDepth is used directly as the bit count, so the enumerators must
    // keep the values 1, 8 and 24.
    const int bits = static_cast<int>(img.depth);
    const int colours = bits == 1 ? 2 : bits == 8 ? 256 : 0;
    // Rows are padded to a multiple of four bytes. Ten colour pixels take 240 bits: (240 + 31) /
    // 32 is 8 words, so 32 bytes, two of them padding.
    const uint32_t stride = static_cast<uint32_t>(((img.width * bits + 31) / 32) * 4);
    // File header, info header and four bytes for each palette entry: pixels start at 62 for
    // 1-bit, 1078 for grey and 54 for colour pages.
    const uint32_t offset = 14 + 40 + 4 * static_cast<uint32_t>(colours);
    const uint32_t size = offset + stride * static_cast<uint32_t>(img.height);
    std::vector<uint8_t> v;
    v.reserve(size);
    v.push_back('B');
    v.push_back('M');
    put32(v, size);
    put32(v, 0);
    put32(v, offset);
    put32(v, 40);
    put32(v, static_cast<uint32_t>(img.width));
    put32(v, static_cast<uint32_t>(img.height));  // bottom-up rows
    put16(v, 1);
    put16(v, static_cast<uint32_t>(bits));
    put32(v, 0);
    put32(v, stride * static_cast<uint32_t>(img.height));
    // Pixels per metre, rounded down: 300 dpi gives 3000000 / 254 = 11811.
    const uint32_t ppm = static_cast<uint32_t>(img.dpi * 10000 / 254);
    put32(v, ppm);
    put32(v, ppm);
    put32(v, static_cast<uint32_t>(colours));
    put32(v, 0);
    if (bits == 1) {
        put32(v, 0x00FFFFFF);  // index 0: paper
        put32(v, 0x00000000);  // index 1: ink
    } else if (bits == 8) {
        for (uint32_t i = 0; i < 256; ++i) put32(v, i | (i << 8) | (i << 16));
    }
    std::vector<uint8_t> row(stride, 0);
    for (int y = img.height - 1; y >= 0; --y) {
        // Clearing the row keeps the padding bytes at zero. The plain copy below takes img.stride
        // bytes, so that stride must not exceed the padded BMP row.
        std::fill(row.begin(), row.end(), 0);
        const uint8_t* src = img.row(y);
        if (bits == 24)
            for (int x = 0; x < img.width; ++x) {
                // The image keeps red first and BMP keeps blue first, so the outer two bytes
                // change places.
                row[static_cast<size_t>(3 * x)] = src[3 * x + 2];
                row[static_cast<size_t>(3 * x + 1)] = src[3 * x + 1];
                row[static_cast<size_t>(3 * x + 2)] = src[3 * x];
            }
        else
            std::memcpy(row.data(), src, static_cast<size_t>(img.stride));
        v.insert(v.end(), row.begin(), row.end());
    }
    return v;
}

namespace {
// Appends to the vector that encodeGif hands to EGifOpen as user data. Returning n reports that
// every byte was taken.
int gifWrite(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}
}  // namespace

std::vector<uint8_t> encodeGif(const Image& img) {
    if (img.depth == PixelDepth::Colour24) throw GenError("GIF holds 1-bit or grey pages, not colour");
    std::vector<uint8_t> out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, gifWrite, &err);
    if (!gif) throw GenError("GIF encoder could not start");
    const bool bit = img.depth == PixelDepth::Bit1;
    const int colours = bit ? 2 : 256;
    GifColorType palette[256];
    // A 1-bit page maps index 0 to white and 1 to black, so pixel bits serve as palette indices.
    // For grey pages the index is the grey value itself.
    for (int i = 0; i < colours; ++i) {
        const uint8_t g = bit ? (i == 0 ? 255 : 0) : static_cast<uint8_t>(i);
        palette[i] = {g, g, g};
    }
    ColorMapObject* map = GifMakeMapObject(colours, palette);
    // The calls are chained so that the first failure skips the rest, yet control still reaches
    // the clean-up below instead of throwing with gif and map open.
    bool ok = map && EGifPutScreenDesc(gif, img.width, img.height, bit ? 1 : 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, img.width, img.height, false, nullptr) == GIF_OK;
    std::vector<GifPixelType> line(static_cast<size_t>(img.width));
    for (int y = 0; ok && y < img.height; ++y) {
        const uint8_t* r = img.row(y);
        // GIF lines take one byte per pixel, so bits are unpacked from the highest down: pixel 10
        // is bit 5 of byte 1.
        for (int x = 0; x < img.width; ++x) line[static_cast<size_t>(x)] = bit ? ((r[x >> 3] >> (7 - (x & 7))) & 1) : r[x];
        ok = EGifPutLine(gif, line.data(), img.width) == GIF_OK;
    }
    if (map) GifFreeMapObject(map);
    // Closing writes the trailer and releases the encoder, so it runs after a failed line too, and
    // out is complete only afterwards.
    if (EGifCloseFile(gif, &err) != GIF_OK) ok = false;
    if (!ok) throw GenError("GIF encoder failed");
    return out;
}

std::vector<uint8_t> encodeJpeg(const Image& img, int quality) {
    if (img.depth == PixelDepth::Bit1) throw GenError("JPEG holds grey or colour pages, not 1-bit");
    jpeg_compress_struct c{};
    JpegError err{};
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegErrorExit;
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    // Errors raised by the libjpeg calls below land here. It must come before the first of them,
    // and c is zeroed above so that destroying it works even if creation itself failed.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        std::free(buf);
        throw GenError("JPEG encoder failed");
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = static_cast<JDIMENSION>(img.width);
    c.image_height = static_cast<JDIMENSION>(img.height);
    c.input_components = img.depth == PixelDepth::Colour24 ? 3 : 1;
    c.in_color_space = img.depth == PixelDepth::Colour24 ? JCS_RGB : JCS_GRAYSCALE;
    // The defaults depend on in_color_space, so that is set first. Quality follows, because this
    // call would reset it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    // Unit 1 means dots per inch, which is what img.dpi holds.
    c.density_unit = 1;
    c.X_density = c.Y_density = static_cast<UINT16>(img.dpi);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(img.row(static_cast<int>(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    // buf and size are final only after jpeg_finish_compress. The bytes are copied out because the
    // buffer comes from malloc and must be freed here.
    std::vector<uint8_t> out(buf, buf + size);
    jpeg_destroy_compress(&c);
    std::free(buf);
    return out;
}

// Decodes from memory using the same setjmp scheme as encodeJpeg. Corrupt data that libjpeg treats
// as fatal ends in a GenError.
Image decodeJpeg(const std::vector<uint8_t>& bytes) {
    jpeg_decompress_struct d{};
    JpegError err{};
    Image img;  // before setjmp: nothing with a destructor is created after it
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegErrorExit;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        throw GenError("JPEG data could not be decoded");
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    // The output size and component count are settled by jpeg_start_decompress, so they are read
    // only after it.
    img.width = static_cast<int>(d.output_width);
    img.height = static_cast<int>(d.output_height);
    img.depth = d.output_components == 3 ? PixelDepth::Colour24 : PixelDepth::Grey8;
    // A file without a density, stored as 0, is taken as 300 dpi.
    img.dpi = d.X_density > 0 ? d.X_density : 300;
    // Rows are packed without padding, so the stride here can differ from that of an image that
    // was encoded.
    img.stride = img.width * d.output_components;
    img.data.resize(static_cast<size_t>(img.stride) * static_cast<size_t>(img.height));
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = img.row(static_cast<int>(d.output_scanline));
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return img;
}

Image jpegRoundTrip(const Image& img, int quality) {
    Image out = decodeJpeg(encodeJpeg(img, quality));
    // Takes the resolution from the source image instead of relying on the density read back from
    // the JPEG header.
    out.dpi = img.dpi;
    return out;
}

std::string fileExtension(FileFormat f) {
    switch (f) {
    case FileFormat::Tiff: return ".tif";
    case FileFormat::Bmp: return ".bmp";
    case FileFormat::Gif: return ".gif";
    case FileFormat::Jpeg: return ".jpg";
    }
    // Reached only by a value that is not one of the enumerators; encodeImage gives empty data for
    // the same case.
    return ".bin";
}

std::vector<uint8_t> encodeImage(const Image& image, const PageOptions& o) {
    switch (o.format) {
    case FileFormat::Tiff: return encodeTiff(image, o.tiffG4);
    case FileFormat::Bmp: return encodeBmp(image);
    case FileFormat::Gif: return encodeGif(image);
    case FileFormat::Jpeg: return encodeJpeg(image, o.jpegQuality);
    }
    return {};
}

std::vector<uint8_t> encodePage(const Page& page) { return encodeImage(page.image, page.options); }

Image contactSheet(const std::vector<const Image*>& pages, int cellWidth) {
    Image sheet;
    sheet.depth = PixelDepth::Grey8;
    int cellHeight = 0;
    // Each page is scaled to the cell width with its proportions kept, and the tallest result sets
    // the sheet's height. Pages must have a width above zero.
    for (const Image* p : pages) cellHeight = std::max(cellHeight, p->height * cellWidth / p->width);
    const int gap = 8;
    // One gap before each cell and one at the end: three pages in cells of 200 give 3 * 208 + 8 =
    // 632.
    sheet.width = static_cast<int>(pages.size()) * (cellWidth + gap) + gap;
    sheet.height = cellHeight + 2 * gap;
    sheet.stride = sheet.width;
    // Everything starts as mid grey, which stays visible in the gaps and below pages shorter than
    // the tallest.
    sheet.data.assign(static_cast<size_t>(sheet.width) * static_cast<size_t>(sheet.height), 96);
    for (size_t i = 0; i < pages.size(); ++i) {
        const Image& p = *pages[i];
        const int h = p.height * cellWidth / p.width;
        const int x0 = gap + static_cast<int>(i) * (cellWidth + gap);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < cellWidth; ++x) {
                // box filter over the source pixels of this cell pixel
                const int sx0 = x * p.width / cellWidth, sx1 = std::max(sx0 + 1, (x + 1) * p.width / cellWidth);
                // The max keeps at least one source row, and likewise a column, when a page is
                // enlarged, so n cannot be 0 in the division below. With 3300 rows shrunk to 258,
                // cell row 1 averages source rows 12 to 24.
                const int sy0 = y * p.height / h, sy1 = std::max(sy0 + 1, (y + 1) * p.height / h);
                long sum = 0, n = 0;
                for (int sy = sy0; sy < sy1; ++sy)
                    for (int sx = sx0; sx < sx1; ++sx) sum += p.grey(sx, sy), ++n;
                sheet.row(gap + y)[x0 + x] = static_cast<uint8_t>(sum / n);
            }
    }
    return sheet;
}

void writePng(const Image& img, const std::string& path) {
    const int channels = img.depth == PixelDepth::Colour24 ? 3 : 1;
    std::vector<uint8_t> raw;
    // Each row takes one byte more than its pixels, for the filter type PNG puts in front of it.
    raw.reserve(static_cast<size_t>(img.height) * static_cast<size_t>(img.width * channels + 1));
    for (int y = 0; y < img.height; ++y) {
        // Filter type 0: the row's bytes are stored as they are.
        raw.push_back(0);
        // 1-bit pages are widened to 8-bit grey, so the header below needs only two colour types.
        if (img.depth == PixelDepth::Bit1)
            for (int x = 0; x < img.width; ++x) raw.push_back(static_cast<uint8_t>(img.grey(x, y)));
        else
            raw.insert(raw.end(), img.row(y), img.row(y) + img.width * channels);
    }
    // compressBound gives the worst case. compress2 then sets zlen to the real length, and the
    // buffer is cut to it before it becomes a chunk.
    uLongf zlen = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> z(zlen);
    if (compress2(z.data(), &zlen, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) throw GenError("PNG compression failed");
    z.resize(zlen);
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Writes length, type, data and checksum. The length counts the data alone, while the checksum
    // covers type and data, which is why start is taken after the length.
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        put32be(out, static_cast<uint32_t>(data.size()));
        const size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        const uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
        put32be(out, static_cast<uint32_t>(crc));
    };
    std::vector<uint8_t> ihdr;
    put32be(ihdr, static_cast<uint32_t>(img.width));
    put32be(ihdr, static_cast<uint32_t>(img.height));
    ihdr.push_back(8);
    // Colour type 2 is RGB and 0 is grey. The three zeros after it select the standard
    // compression, the standard filtering and no interlacing.
    ihdr.push_back(channels == 3 ? 2 : 0);
    ihdr.push_back(0), ihdr.push_back(0), ihdr.push_back(0);
    chunk("IHDR", ihdr);
    chunk("IDAT", z);
    chunk("IEND", {});
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // A failed open also leaves the stream in a failed state, so this one test covers both opening
    // and writing.
    if (!f) throw GenError("cannot write " + path);
}

}  // namespace invoicegen
