#include "imaging/image.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace imaging {

namespace {

// Below this a buffer is no page and the heap serves it well.
constexpr size_t kMappedFrom = 256 * 1024;
// Each mapped block starts with its own length.
constexpr size_t kHeader = 64;
// Blocks of a huge page or more start on one and ask to be backed by them:
// one fault for 2 MB in place of 512.
constexpr size_t kHuge = size_t(2) << 20;
// Freed blocks kept for the next page, which mostly asks for the same sizes
// again (a fresh mapping costs a fault and a cleared page every 4 KB): at
// most this many bytes, the oldest given back first.
constexpr size_t kKeptBytes = size_t(12) << 20;

struct Kept {
    uint8_t* base;
    size_t bytes;
};

std::mutex g_keptMutex;
std::vector<Kept> g_kept;
size_t g_keptBytes = 0;

} // namespace

void* allocatePageBytes(size_t bytes)
{
    if (bytes < kMappedFrom)
        return ::operator new(bytes);
    const size_t need = (bytes + kHeader + 4095) & ~size_t(4095);
    {
        std::lock_guard lock(g_keptMutex);
        // The smallest kept block that fits without wasting a fifth of it.
        auto best = g_kept.end();
        for (auto it = g_kept.begin(); it != g_kept.end(); ++it)
            if (it->bytes >= need && it->bytes - need <= it->bytes / 5 && (best == g_kept.end() || it->bytes < best->bytes))
                best = it;
        if (best != g_kept.end()) {
            uint8_t* base = best->base;
            g_keptBytes -= best->bytes;
            g_kept.erase(best);
            return base + kHeader;
        }
    }
    uint8_t* base = nullptr;
    if (need >= kHuge) {
        void* p = ::mmap(nullptr, need + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        auto* raw = static_cast<uint8_t*>(p);
        base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + kHuge - 1) & ~uintptr_t(kHuge - 1));
        // The mapping's ends beyond the aligned block go back.
        const size_t before = static_cast<size_t>(base - raw);
        if (before > 0) ::munmap(raw, before);
        ::munmap(base + need, kHuge - before);
        ::madvise(base, need, MADV_HUGEPAGE);
    } else {
        void* p = ::mmap(nullptr, need, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        base = static_cast<uint8_t*>(p);
    }
    std::memcpy(base, &need, sizeof need);
    return base + kHeader;
}

void freePageBytes(void* p, size_t bytes) noexcept
{
    if (!p)
        return;
    if (bytes < kMappedFrom) {
        ::operator delete(p);
        return;
    }
    uint8_t* base = static_cast<uint8_t*>(p) - kHeader;
    size_t size = 0;
    std::memcpy(&size, base, sizeof size);
    std::vector<Kept> dropped;
    {
        std::lock_guard lock(g_keptMutex);
        if (size <= kKeptBytes) {
            g_kept.push_back({base, size});
            g_keptBytes += size;
        } else {
            dropped.push_back({base, size});
        }
        while (g_keptBytes > kKeptBytes) {
            dropped.push_back(g_kept.front());
            g_keptBytes -= g_kept.front().bytes;
            g_kept.erase(g_kept.begin());
        }
    }
    for (const Kept& k : dropped)
        ::munmap(k.base, k.bytes);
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
