/*
 * Reads page images into one-bit bitmaps and writes them out as the stored picture of an invoice.
 * TIFF and BMP go through filter libraries bound at run time and chosen by file extension; JPEG
 * and GIF are read through the image library and reduced to black and white. In a PageBitmap a set
 * bit is white, and its rows are handed to the filters as a table of pointers. StorePageImage ties
 * this to the page record: it copies the picture under the invoice id and then redirects
 * ImagePath.
 */
#include "pageimage.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "fill.h"
#include "imaging/imagefile.h"
#include "platform/message.h"
#include "platform/paths.h"
#include "record.h"
#include "twfilter.h"

namespace tarvik {

using namespace twfilter;

namespace {

bool Bind(ImageFilter& f, const std::string& name) {
    // True says only that the library opened. A missing symbol stays null, and forFile then
    // refuses the filter through bound().
    if (!f.lib.open(name)) return false;
    f.GetFilterInfo = f.lib.symbol("GetFilterInfo");
    f.OpenImage = f.lib.symbol("OpenImage");
    f.CloseImage = f.lib.symbol("CloseImage");
    f.ReadImage = f.lib.symbol("ReadImage");
    f.CreateImage = f.lib.symbol("CreateImage");
    f.WriteImage = f.lib.symbol("WriteImage");
    return true;
}

// Nothing checks the type here; the caller must name the one that belongs to the symbol.
template <typename Fn> Fn As(void* p) { return reinterpret_cast<Fn>(p); }

void FilterInfoCall(const ImageFilter& f) {
    // The call gets a zeroed buffer of 256 bytes, whose content is not used afterwards.
    alignas(8) unsigned char scratch[256] = {};
    As<GetFilterInfoFn>(f.GetFilterInfo)(scratch);
}

// Ignores case in ext, but want must be lower-case: "TIF" matches "tif", while "tiff" fails on its
// length. The cast matters because tolower is undefined for negative char values.
bool Lower(std::string_view ext, const char* want) {
    if (ext.size() != std::strlen(want)) return false;
    for (size_t i = 0; i < ext.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(ext[i])) != want[i]) return false;
    return true;
}

// A JPEG or GIF page through the image library; light from luminance 128 on.
bool ReadLibraryImage(const std::string& file, PageBitmap& out) {
    const imaging::FileKind kind = imaging::fileKindOf(file);
    if (kind != imaging::FileKind::Jpg && kind != imaging::FileKind::Gif) return false;
    imaging::Image img;
    if (imaging::readImageFile(file, img) != 0 || !out.allocate(img.width, img.height)) return false;
    std::vector<uint8_t> light(static_cast<size_t>(img.width));
    for (int y = 0; y < img.height; ++y) {
        const uint8_t* src = img.row(y);
        unsigned char* row = out.row(y);
        if (img.bpp == 1) {
            // 1 = ink there, 1 = white here; the padding bits stay white.
            for (int i = 0; i < (img.width + 7) / 8; ++i) row[i] = static_cast<unsigned char>(~src[i]);
            // With a width of 10 the second byte holds two pixels, and 0xFF >> 2 = 0x3F sets its
            // six padding bits.
            if (img.width % 8) row[img.width / 8] |= static_cast<unsigned char>(0xFF >> (img.width % 8));
            continue;
        }
        // Depths other than 1 and 8 are read as three bytes per pixel. The weights sum to 1000, so
        // (128, 128, 128) gives exactly 128 and is light, while (255, 0, 0) gives 76 and is dark.
        if (img.bpp == 8)
            for (int x = 0; x < img.width; ++x) light[x] = src[x] >= 128;
        else
            for (int x = 0; x < img.width; ++x)
                light[x] = (src[3 * x] * 299 + src[3 * x + 1] * 587 + src[3 * x + 2] * 114) / 1000 >= 128;
        // Packs whole groups of eight with the leftmost pixel in the top bit: light, six dark,
        // light gives 0x81.
        for (int x = 0; x + 8 <= img.width; x += 8) {
            unsigned bits = 0;
            for (int b = 0; b < 8; ++b) bits = bits << 1 | light[x + b];
            row[x / 8] = static_cast<unsigned char>(bits);
        }
        // The last width % 8 pixels only clear bits, relying on allocate having filled the row
        // with 0xFF. At a width of 10, x = 8 clears 0x80 and x = 9 clears 0x40 when dark.
        for (int x = img.width / 8 * 8; x < img.width; ++x)
            if (!light[x]) row[x >> 3] &= static_cast<unsigned char>(~(0x80 >> (x & 7)));
    }
    return true;
}

} // namespace

bool ImageFilter::bound() const {
    return GetFilterInfo && OpenImage && CloseImage && ReadImage && CreateImage && WriteImage;
}

bool ImageFilters::bind(const std::string& tiffLibrary, const std::string& bmpLibrary) {
    // Two separate statements, so the BMP library is loaded even when the TIFF one succeeded; one
    // of them is enough.
    const bool tiff = Bind(tiff_, tiffLibrary);
    const bool bmp = Bind(bmp_, bmpLibrary);
    return tiff || bmp;
}

const ImageFilter* ImageFilters::forFile(std::string_view fileName) const {
    const size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return nullptr;
    const std::string_view ext = fileName.substr(dot + 1);
    // Null for an unknown extension or an incompletely bound filter. ReadPageImage then tries the
    // image library, while CopyPageImage gives up on such a destination.
    const ImageFilter* f = Lower(ext, "tif") ? &tiff_ : Lower(ext, "bmp") ? &bmp_ : nullptr;
    return f && f->bound() ? f : nullptr;
}

bool BindImageFilters(ImageFilters& filters, const std::string& tiffLibrary, const std::string& bmpLibrary) {
    if (filters.bind(tiffLibrary, bmpLibrary)) return true;
    plat::showMessage("No BMP or TIFF file filter Loaded!");
    return false;
}

const ImageFilters& ProgramImageFilters() {
    // The static is initialised once, on the first call, so the message about missing filters
    // appears at most once from here.
    static const ImageFilters filters = [] {
        ImageFilters f;
        BindImageFilters(f);
        return f;
    }();
    return filters;
}

bool PageBitmap::allocate(int32_t width, int32_t height) {
    // Released first, so a refused size leaves an empty bitmap. The sides are checked before the
    // 64-bit product.
    release();
    if (width <= 0 || height <= 0 || width > kMaxPageImageSide || height > kMaxPageImageSide ||
        static_cast<int64_t>(width) * height > kMaxPageImagePixels)
        return false;
    width_ = width;
    height_ = height;
    // Rows are padded to 16 bits: widths 1 to 16 take 2 bytes, 17 takes 4. The 0xFF fill makes the
    // page white.
    rowBytes_ = ((width + 15) / 16) * 2;
    bits_.assign(static_cast<size_t>(rowBytes_) * height, 0xFF);
    return true;
}

void PageBitmap::release() {
    width_ = height_ = rowBytes_ = 0;
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<unsigned char>().swap(bits_);
}

std::vector<unsigned char*> PageBitmap::rowTable() {
    // The pointers lead into bits_ and are valid only until the next allocate or release.
    std::vector<unsigned char*> t(static_cast<size_t>(height_));
    for (int32_t y = 0; y < height_; ++y) t[y] = row(y);
    return t;
}

bool ReadPageImage(const ImageFilters& filters, const std::string& file, PageBitmap& out) {
    out.release();
    const ImageFilter* f = filters.forFile(file);
    if (!f) return ReadLibraryImage(file, out);
    FilterInfoCall(*f);
    ImageDesc d{};
    if (As<OpenImageFn>(f->OpenImage)(&d, file.c_str()) != 0) return false;
    bool ok = out.allocate(d.width, d.height);
    if (ok) {
        std::vector<unsigned char*> rows = out.rowTable();
        // A file that ends early or is corrupt is not shown half read.
        ok = As<ReadImageFn>(f->ReadImage)(&d, rows.data()) == 0;
    }
    // Once opened, the image is closed even when the allocation or the read failed.
    As<CloseImageFn>(f->CloseImage)(&d);
    if (!ok) out.release();
    return ok;
}

bool ApplyPolarity(PageBitmap& page) {
    const int w = page.width(), h = page.height();
    long zero = 0, other = 0;
    // Samples every eighth byte from 28 on, in the rows between a third and half of the height. At
    // a width of 2480 a row has 310 bytes, so offsets 28 to 276 give 32 samples. A zero byte is
    // eight dark pixels; the page is inverted only when these outnumber the rest. Below a width of
    // 472 there are no samples and the page stays as it is.
    for (int y = h / 3; y < h / 2; ++y) {
        const unsigned char* r = page.row(y);
        for (int off = 28; off < w / 8 - 30; off += 8) (r[off] == 0 ? zero : other)++;
    }
    if (zero <= other) return false;
    const int bytes = (w / 32) * 4;
    for (int y = 0; y < h; ++y) {
        unsigned char* r = page.row(y);
        for (int i = 0; i < bytes; ++i) r[i] = static_cast<unsigned char>(~r[i]);
    }
    return true;
}

bool LoadPageImage(const ImageFilters& filters, const std::string& file, PageBitmap& out) {
    if (!ReadPageImage(filters, file, out)) return false;
    ApplyPolarity(out);
    return true;
}

bool CopyPageImage(const ImageFilters& filters, const std::string& source, const std::string& destination) {
    PageBitmap page;
    // Reads without ApplyPolarity, unlike LoadPageImage, so the copy keeps the polarity of the
    // source.
    if (!ReadPageImage(filters, source, page)) return false;
    const ImageFilter* f = filters.forFile(destination);
    if (!f) return false;
    ImageDesc d{};
    d.width = page.width();
    d.height = page.height();
    d.handle = 0;
    const size_t dot = destination.rfind('.');
    if (dot != std::string::npos && Lower(std::string_view(destination).substr(dot + 1), "tif"))
        d.compression = kCompressCcitt;
    FilterInfoCall(*f);
    if (As<CreateImageFn>(f->CreateImage)(&d, destination.c_str()) != 0) return false;
    std::vector<unsigned char*> rows = page.rowTable();
    return As<WriteImageFn>(f->WriteImage)(&d, rows.data()) == 0;
}

bool StorePageImage(const ImageFilters& filters, FpPageResult& block) {
    const std::string id = slot(block.ysfpid);
    // Checked before the id becomes part of a file name.
    if (!IsPlainInvoiceId(id)) return false;
    const std::string destination = InvoiceImagePath(id);
    plat::makeDirs(plat::folderOf(destination));  // the copy is attempted even when this fails
    if (!CopyPageImage(filters, slot(block.ImagePath), destination)) return false;
    // Changed only after a successful copy; on failure FillPage still needs the source path here.
    setSlot(block.ImagePath, destination);
    return true;
}

std::string PageImageNotStoredMessage(const std::string& destination) {
    return "发票扫描图像未能保存到 " + destination + "，请检查磁盘和图像过滤库。";
}

} // namespace tarvik
