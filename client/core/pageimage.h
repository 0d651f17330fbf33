// Page image files through the image filter libraries "twtiff32.dll" and
// "twbmp32.dll": binding, load for display, copy to the page store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fpapi.h"
#include "platform/dynlib.h"

namespace tarvik {

// Largest page image accepted: each side at most 32000 pixels and at most
// 200 million pixels in all (25 MB of 1-bit rows).
constexpr int32_t kMaxPageImageSide = 32000;
constexpr int64_t kMaxPageImagePixels = 200'000'000;

// One filter library and its six functions.
struct ImageFilter {
    plat::Library lib;
    void* GetFilterInfo = nullptr;
    void* OpenImage = nullptr;
    void* CloseImage = nullptr;
    void* ReadImage = nullptr;
    void* CreateImage = nullptr;
    void* WriteImage = nullptr;
    bool bound() const;
};

class ImageFilters {
public:
    // Loads both libraries (a bare name from the program folder first, then
    // the library search path) and looks up the six functions of each.
    // False when neither library loads. A library lacking a function is
    // left unbound.
    bool bind(const std::string& tiffLibrary = "twtiff32.dll", const std::string& bmpLibrary = "twbmp32.dll");
    // The filter for a file by the text after the last "." of its name
    // ("tif" or "bmp", any case); null when none fits or it is not bound.
    const ImageFilter* forFile(std::string_view fileName) const;
    bool tiffBound() const { return tiff_.bound(); }
    bool bmpBound() const { return bmp_.bound(); }

private:
    ImageFilter tiff_, bmp_;
};

// Binds the filters and shows "No BMP or TIFF file filter Loaded!" when
// neither library loads; false then.
bool BindImageFilters(ImageFilters& filters, const std::string& tiffLibrary = "twtiff32.dll",
                      const std::string& bmpLibrary = "twbmp32.dll");

// The program's filters, bound on the first call (at program start).
const ImageFilters& ProgramImageFilters();

// A 1-bit page: rows of ((width + 15) / 16) * 2 bytes, most significant bit
// first, set bit white.
class PageBitmap {
public:
    // False (and empty) beyond the size limits above.
    bool allocate(int32_t width, int32_t height);
    void release();
    bool empty() const { return width_ == 0; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int rowBytes() const { return rowBytes_; }
    unsigned char* row(int32_t y) { return bits_.data() + static_cast<size_t>(y) * rowBytes_; }
    const unsigned char* row(int32_t y) const { return bits_.data() + static_cast<size_t>(y) * rowBytes_; }
    // Row address table in row order.
    std::vector<unsigned char*> rowTable();

private:
    int32_t width_ = 0, height_ = 0;
    int rowBytes_ = 0;
    std::vector<unsigned char> bits_;
};

// Reads an image file through its filter into out (released first). JPEG
// and GIF files, which no filter takes (pages filed from a folder of scans),
// are read by the image library and reduced to 1 bit by the TIFF filter's
// rule: luminance 128 or more is white. False without a message when no
// reader fits, the file cannot be opened, is too large or cannot be read
// completely.
bool ReadPageImage(const ImageFilters& filters, const std::string& file, PageBitmap& out);

// A page that is mostly black in its middle band (rows height/3 to height/2,
// every eighth byte from offset 28) is inverted over its first
// (width / 32) * 4 bytes of every row. True when it was inverted.
bool ApplyPolarity(PageBitmap& page);

// Read and polarity: the bitmap the image panel shows.
bool LoadPageImage(const ImageFilters& filters, const std::string& file, PageBitmap& out);

// Copies an image file to another, both chosen by name; the destination is
// written 1-bit (TIFF with compression selector 2). False when nothing was written.
bool CopyPageImage(const ImageFilters& filters, const std::string& source, const std::string& destination);

// Stores the page's image under its invoice id: creates the folders of
// "C:\KOVA\FPIMG\<id>.tif", copies the block's ImagePath there and, when the
// copy succeeded, sets ImagePath to that file. A failed copy keeps ImagePath
// on the image the driver left, so that the record never names a missing
// file. An id that is not plain letters and digits stores nothing and keeps
// ImagePath.
bool StorePageImage(const ImageFilters& filters, FpPageResult& block);

// The operator's message for a page image that could not be stored.
std::string PageImageNotStoredMessage(const std::string& destination);

} // namespace tarvik
