/*
 * Sets and releases the one shared page, either from the caller's rows or from a mapped bitmap
 * file. Both setters call endImage first, so at most one mapping is held and row pointers taken
 * from an earlier file page become invalid. A file page is filled in only after its size checks
 * pass.
 */
#include "latchetpage/page.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/paths.h"

namespace latchet {

void endImage()
{
    PageImage& p = page();
    if (p.map) munmap(p.map, p.mapSize);
    p.map = nullptr;
    p.mapSize = 0;
    p.fileRows.clear();
    p.rows = nullptr;
    p.width = p.height = 0;
    p.videoFrame = false;
    p.mode = ImageMode::None;
    p.path[0] = 0;
}

int32_t setMemoryImage(int32_t width, int32_t height, uint8_t** rows)
{
    endImage();
    PageImage& p = page();
    p.width = width;
    p.height = height;
    p.rows = rows;
    p.videoFrame = width == 768 && height == 576;
    p.mode = ImageMode::Memory;
    return 1;
}

namespace {

constexpr size_t kPixelOffset = 62;

// Built byte by byte, because the fields read need not be aligned.
int32_t le32(const uint8_t* b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

bool sizeAccepted(int32_t w, int32_t h)
{
    // Sizes of zero or less fail both alternatives below, so an accepted height can be cast to
    // size_t.
    if (h > 4096) return false;
    return (w == 768 && h == 576) || (w >= 2500 && h >= 1500);
}

} // namespace

int32_t setFileImage(const char* path)
{
    // Runs before the path is checked, so a refused file also leaves no page set.
    endImage();
    if (!path || !*path) return 0;
    const std::string file = plat::resolvePath(path);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st {};
    void* map = MAP_FAILED;
    // The minimum size keeps the header reads at 18 and 22 inside the mapping.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= static_cast<off_t>(kPixelOffset))
        map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return 0;
    const size_t size = static_cast<size_t>(st.st_size);
    const auto* bytes = static_cast<const uint8_t*>(map);
    const int32_t w = le32(bytes + 18), h = le32(bytes + 22);
    // Rows are padded to four bytes: width 2500 gives 2531 / 32 = 79 words, or 316 bytes.
    const size_t stride = (static_cast<size_t>(w > 0 ? w : 0) + 31) / 32 * 4;
    // A file shorter than its rows is refused rather than read past its end.
    if (!sizeAccepted(w, h) || kPixelOffset + stride * static_cast<size_t>(h) > size) {
        munmap(map, size);
        return 0;
    }
    PageImage& p = page();
    p.map = map;
    p.mapSize = size;
    p.fileRows.resize(static_cast<size_t>(h));
    // The file stores its bottom row first, so row 0 points at the last stored row. The mapping is
    // read-only despite the const_cast: writing through these pointers faults.
    for (int32_t y = 0; y < h; ++y)
        p.fileRows[static_cast<size_t>(y)] =
            const_cast<uint8_t*>(bytes + kPixelOffset + static_cast<size_t>(h - 1 - y) * stride);
    p.rows = p.fileRows.data();
    p.width = w;
    p.height = h;
    p.videoFrame = w == 768 && h == 576;
    p.mode = ImageMode::File;
    // Keeps the path as given, not the resolved one, cut to 259 characters.
    std::strncpy(p.path, path, sizeof p.path - 1);
    p.path[sizeof p.path - 1] = 0;
    return 1;
}

} // namespace latchet
