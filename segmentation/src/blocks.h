// Per-block working areas, the recognition cache and the recognition hook.
#pragma once

#include <cstdint>

#include "fpapi.h"

namespace latchet {

inline constexpr int kBlocks = 20;
inline constexpr int kMaxBoxes = 199;   // a slot holds 199 boxes and its end record
inline constexpr int kCacheSize = 319;

struct Window {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// One block's boxes in reading order; the record after the last box stays zero.
struct BlockArea {
    Window window;
    int32_t count = 0;
    CharBox boxes[kMaxBoxes + 1] = {};
    char text[kMaxBoxes + 1] = {};

    // Inserts at pos (0..count); false when the area is full or pos is out of range.
    bool insert(int pos, const CharBox& box);
    bool append(const CharBox& box) { return insert(count, box); }
    // Removes the box at pos; false when there is none.
    bool remove(int pos);
    // Text from the box codes.
    void updateText();
};

struct RecognitionCache {
    CharBox records[kCacheSize] = {};
    int count = 0;

    const CharBox* find(const CharBox& box) const;
    void add(const CharBox& box);
};

struct SegState {
    CharRecogFn recogniser = nullptr;
    BlockArea areas[kBlocks];
    RecognitionCache cache;
    int layout = 0;  // 0 unknown, 1 or 2
};

SegState& state();

// Clears the working areas, the cache and the page counters.
void resetPageState();

// Writes the invoice kind "0" and the layout digit into block 19.
void publishLayout(int layout);

// Copies the working areas into the caller's buffer (block 14's last code cleared).
void copyBlocks(BlockBuffer* buffer);

// Reads one box of a block: fixed decimal point and hyphen rules, the cache,
// the registered recogniser and its "$" corrections. Returns the recogniser's
// result, 1 for a fixed rule, 0 for a cache hit or no recogniser.
int recognizeBox(int block, int index, int inkTotal, CharBox* box);

} // namespace latchet
