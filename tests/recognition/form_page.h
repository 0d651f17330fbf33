// A 1-bit page for the line eraser's tests: rows of whole bytes, most
// significant bit first, 1 = ink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct Page {
    int w, h, stride;
    std::vector<uint8_t> data;
    Page(int width, int height) : w(width), h(height), stride((width + 7) / 8), data(static_cast<std::size_t>(stride) * height, 0) {}
    void set(int x, int y)
    {
        if (x >= 0 && y >= 0 && x < w && y < h) data[static_cast<std::size_t>(y) * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    bool get(int x, int y) const
    {
        return x >= 0 && y >= 0 && x < w && y < h && (data[static_cast<std::size_t>(y) * stride + x / 8] & (0x80 >> (x & 7)));
    }
    std::vector<uint8_t*> rows()
    {
        std::vector<uint8_t*> r(h);
        for (int y = 0; y < h; ++y) r[y] = data.data() + static_cast<std::size_t>(y) * stride;
        return r;
    }
};
