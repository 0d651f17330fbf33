/*
 * Parses a glyph file into one shared store: each record's header becomes an index entry, and its
 * bitmap is appended to a single byte vector that the entry refers to by offset.
 */
#include "glyphs.h"

#include <fstream>
#include <iterator>

#include "segapi.h"

namespace latchet {

GlyphStore& glyphs()
{
    static GlyphStore g;
    return g;
}

bool loadGlyphFile(const std::string& path, GlyphStore& store)
{
    // Emptied first, so a failed open leaves no earlier glyphs behind.
    store = GlyphStore{};
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    size_t pos = 0;
    while (pos + sizeof(PntGlyphHeader) <= data.size()) {
        const uint8_t* h = data.data() + pos;
        GlyphEntry e;
        e.code = static_cast<uint16_t>(h[2] | h[3] << 8);
        e.height = h[4];
        e.width = h[5];
        // Each row takes whole bytes: width 17 and height 10 need 3 * 10 = 30 bytes.
        const size_t bytes = static_cast<size_t>(e.height) * ((e.width + 7u) / 8u);
        pos += sizeof(PntGlyphHeader);
        if (pos + bytes > data.size()) break;  // a cut-off last record is left out
        e.offset = store.bitmaps.size();
        store.bitmaps.insert(store.bitmaps.end(), data.begin() + static_cast<std::ptrdiff_t>(pos),
                             data.begin() + static_cast<std::ptrdiff_t>(pos + bytes));
        store.index.push_back(e);
        pos += bytes;
    }
    return true;
}

} // namespace latchet
