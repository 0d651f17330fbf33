// A page image in memory and the 80-byte image header that describes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imaging {

// Page-sized buffers come straight from the system and go back to it when
// freed: through the C heap, pages of changing sizes one after another leave
// the heap holding the largest of them several times over.
template <class T> struct PageAllocator {
    using value_type = T;
    PageAllocator() = default;
    template <class U> PageAllocator(const PageAllocator<U>&) noexcept {}
    T* allocate(size_t n);
    void deallocate(T* p, size_t n) noexcept;
    template <class U> bool operator==(const PageAllocator<U>&) const noexcept { return true; }
};

void* allocatePageBytes(size_t bytes);
void freePageBytes(void* p, size_t bytes) noexcept;

template <class T> T* PageAllocator<T>::allocate(size_t n) { return static_cast<T*>(allocatePageBytes(n * sizeof(T))); }
template <class T> void PageAllocator<T>::deallocate(T* p, size_t n) noexcept { freePageBytes(p, n * sizeof(T)); }

using PageBytes = std::vector<uint8_t, PageAllocator<uint8_t>>;

// 1-bit rows are packed most significant bit first with 1 = ink; 8-bit rows
// are grey levels (0 black); 24-bit rows are R, G, B.
struct Image {
    int width = 0;
    int height = 0;
    int bpp = 0;       // 1, 8 or 24
    int xres = 300;    // dots per inch
    int yres = 300;
    int stride = 0;    // bytes a row
    PageBytes pixels;

    void allocate(int w, int h, int bits);
    uint8_t* row(int y) { return pixels.data() + static_cast<size_t>(y) * stride; }
    const uint8_t* row(int y) const { return pixels.data() + static_cast<size_t>(y) * stride; }
};

// Compression choice of the image header: what a writer uses.
enum Compression : int { kCompNone = 1, kCompLzw = 2, kCompG4 = 3, kCompPackBits = 4 };

// Resolution units of the image header.
enum ResUnit : int { kUnitRatio = 2, kUnitCentimetre = 3, kUnitInch = 4, kUnitInch2 = 6, kUnitMetre = 5 };

// Dots per inch for a resolution given as value / divisor in a unit.
int dpiFromUnit(int unit, double value, double divisor);

// The 80-byte header that starts every page image's memory block.
constexpr int kImageHeaderBytes = 80;
void buildImageHeader(const Image& img, int compression, uint8_t out[kImageHeaderBytes]);
// Format word of the header: samples, bits per pixel, colour kind, compression.
uint32_t imageFormatWord(int bpp, int compression);

} // namespace imaging
