// Glyph records of "YSFPType.pnt", read when the library is loaded and kept
// until it is unloaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace latchet {

struct GlyphEntry {
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t code = 0;
    size_t offset = 0;  // of the bitmap in GlyphStore::bitmaps
};

struct GlyphStore {
    std::vector<GlyphEntry> index;
    std::vector<uint8_t> bitmaps;
};

GlyphStore& glyphs();

// Reads every complete record of the file into the store; false when the
// file cannot be opened or read.
bool loadGlyphFile(const std::string& path, GlyphStore& store);

} // namespace latchet
