#include "imaging/image.h"

#include <sys/mman.h>

#include <cstring>
#include <new>

namespace imaging {

namespace {
// Below this a buffer is no page and the heap serves it well.
constexpr size_t kMappedFrom = 256 * 1024;
} // namespace

void* allocatePageBytes(size_t bytes)
{
    if (bytes < kMappedFrom)
        return ::operator new(bytes);
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    return p;
}

void freePageBytes(void* p, size_t bytes) noexcept
{
    if (!p)
        return;
    if (bytes < kMappedFrom)
        ::operator delete(p);
    else
        ::munmap(p, bytes);
}

void Image::allocate(int w, int h, int bits)
{
    width = w;
    height = h;
    bpp = bits;
    stride = bits == 1 ? (w + 7) / 8 : w * (bits / 8);
    pixels.assign(static_cast<size_t>(stride) * static_cast<size_t>(h), 0);
}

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
    auto put = [&](int off, uint32_t v) {
        out[off] = v & 255;
        out[off + 1] = (v >> 8) & 255;
        out[off + 2] = (v >> 16) & 255;
        out[off + 3] = (v >> 24) & 255;
    };
    put(2, imageFormatWord(img.bpp, compression));
    put(6, (static_cast<uint32_t>(img.width) & 0xffff) | (static_cast<uint32_t>(img.height) << 16));
    put(10, kUnitInch);
    put(14, static_cast<uint32_t>(img.xres));
    put(18, 1);
    put(22, static_cast<uint32_t>(img.yres));
    put(26, 1);
}

} // namespace imaging
