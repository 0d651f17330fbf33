/*
 * Decodes JPEG bytes to an 8-bit grey or 24-bit colour Image and encodes such images at quality
 * 85, through libjpeg. A libjpeg error does not return: jpegFail jumps back to the setjmp point of
 * the running function, which destroys the codec state and returns 1. Each function therefore
 * installs its handlers and calls setjmp before it creates that state.
 */
#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include <jerror.h>

#include "codec.h"

namespace imaging::detail {

namespace {

// mgr must stay the first member: libjpeg hands back a pointer to it, and jpegFail casts that to
// the whole struct.
struct JpegErr {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

void jpegFail(j_common_ptr c)
{
    longjmp(reinterpret_cast<JpegErr*>(c->err)->jump, 1);
}
void jpegQuiet(j_common_ptr, int) {}

// A warning that image data was lost (the file ends early, or a damaged
// segment was skipped) fails the read: the decoder would pad the page.
void jpegLostData(j_common_ptr c, int level)
{
    // Warnings come with level -1; levels from 0 up are trace messages.
    if (level >= 0)
        return;
    switch (c->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
        jpegFail(c);
        break;
    default:
        break;
    }
}

} // namespace

// Plain C state only between setjmp and longjmp.
int readJpeg(const uint8_t* d, size_t n, Image& img, std::string* msg)
{
    jpeg_decompress_struct cinfo;
    JpegErr jerr;
    cinfo.err = jpeg_std_error(&jerr.mgr);
    jerr.mgr.error_exit = jpegFail;
    jerr.mgr.emit_message = jpegLostData;
    if (setjmp(jerr.jump)) {
        jpeg_destroy_decompress(&cinfo);
        setMsg(msg, "Error read jpeg file.");
        return 1;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, d, static_cast<unsigned long>(n));
    jpeg_read_header(&cinfo, TRUE);
    bool grey = cinfo.num_components == 1;
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // Checked before decompression starts and the pixels are allocated; the direct call to
    // jpegFail shares the cleanup above.
    if (!sizeOk(cinfo.image_width, cinfo.image_height))
        jpegFail(reinterpret_cast<j_common_ptr>(&cinfo));
    jpeg_start_decompress(&cinfo);
    img.allocate(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), grey ? 8 : 24);
    // Densities per centimetre are converted: 118 becomes 299.72 and is stored as 300 dpi.
    int unit = cinfo.density_unit == 1 ? kUnitInch : cinfo.density_unit == 2 ? kUnitCentimetre : 0;
    img.xres = dpiFromUnit(unit, cinfo.X_density, 1);
    img.yres = dpiFromUnit(unit, cinfo.Y_density, 1);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW r = img.row(static_cast<int>(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

// libjpeg allocates the output and stores it in *buf. The caller passes in a null pointer and size
// 0, and releases the buffer with free.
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
    // Needs in_color_space set beforehand, and resets the density fields, so those are filled in
    // afterwards.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    cinfo.density_unit = 1;
    // The file's density fields hold 16 bits, hence the upper limit.
    cinfo.X_density = static_cast<UINT16>(std::clamp(img.xres, 1, 65535));
    cinfo.Y_density = static_cast<UINT16>(std::clamp(img.yres, 1, 65535));
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW r = const_cast<uint8_t*>(img.row(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 0;
}

} // namespace imaging::detail
