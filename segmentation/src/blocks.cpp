/*
 * Holds the page's boxes, the readings already made and the registered recogniser in one shared
 * state, and copies the boxes out to the caller. A box to be read meets the shape rules first,
 * then the cache, then the recogniser, whose answer is corrected before it is cached. Inserting
 * and removing keep a zeroed record after the last box, but the text changes only when updateText
 * is called.
 */
#include "blocks.h"

#include <cstring>

#include "latchetpage/page.h"

namespace latchet {

bool BlockArea::insert(int pos, const CharBox& box)
{
    if (count < 0) count = 0;
    if (pos < 0 || pos > count || count >= kMaxBoxes) return false;
    // With count 5 and pos 2, boxes 2 to 4 move to 3 to 5, count becomes 6 and record 6 is cleared
    // as the new end.
    std::memmove(&boxes[pos + 1], &boxes[pos], sizeof(CharBox) * static_cast<size_t>(count - pos));
    boxes[pos] = box;
    ++count;
    boxes[count] = CharBox{};
    return true;
}

bool BlockArea::remove(int pos)
{
    if (pos < 0 || pos >= count) return false;
    std::memmove(&boxes[pos], &boxes[pos + 1], sizeof(CharBox) * static_cast<size_t>(count - pos - 1));
    --count;
    boxes[count] = CharBox{};
    return true;
}

void BlockArea::updateText()
{
    const int n = count < 0 ? 0 : count;
    for (int i = 0; i < n; ++i) text[i] = static_cast<char>(boxes[i].cand[0]);
    text[n] = 0;
}

const CharBox* RecognitionCache::find(const CharBox& box) const
{
    for (int i = 0; i < count; ++i) {
        const CharBox& r = records[i];
        if (r.left == box.left && r.top == box.top && r.right == box.right && r.bottom == box.bottom) return &r;
    }
    return nullptr;
}

void RecognitionCache::add(const CharBox& box)
{
    // A full cache drops further boxes silently; they go to the recogniser again each time.
    if (count < kCacheSize) records[count++] = box;
}

SegState& state()
{
    static SegState s;
    return s;
}

// The registered recogniser is kept across pages.
void resetPageState()
{
    SegState& s = state();
    for (BlockArea& a : s.areas) a = BlockArea{};
    s.cache = RecognitionCache{};
    s.layout = 0;
}

void publishLayout(int layout)
{
    SegState& s = state();
    s.layout = layout;
    BlockArea& a = s.areas[19];
    a = BlockArea{};
    CharBox kind{};
    kind.bottom = 1;
    kind.cand[0] = '0';
    a.append(kind);
    kind.cand[0] = static_cast<uint8_t>(layout == 2 ? '2' : '1');
    a.append(kind);
    a.updateText();
}

void copyBlocks(BlockBuffer* buffer)
{
    SegState& s = state();
    for (int b = 0; b < kBlocks; ++b) {
        BlockArea& a = s.areas[b];
        int n = a.count < 0 ? 0 : a.count;
        if (n > kMaxBoxes) n = kMaxBoxes;
        a.boxes[n] = CharBox{};
        if (b == 14 && n > 0) a.boxes[n - 1].cand[0] = 0;
        std::memcpy(buffer->box[b], a.boxes, sizeof(CharBox) * static_cast<size_t>(n + 1));
    }
}

namespace {

int height(const CharBox& b) { return b.bottom - b.top; }
int width(const CharBox& b) { return b.right - b.left; }

// Confidence 0 with no second candidate is how the pitch re-cut tells a mark fixed by its shape
// from one that was read.
void setFixed(CharBox* box, char code)
{
    box->cand[0] = static_cast<uint8_t>(code);
    box->cand[1] = 0;
    box->conf = 0;
}

} // namespace

int recognizeBox(int block, int index, int inkTotal, CharBox* box)
{
    SegState& s = state();
    if (!s.recogniser || !box) return 0;
    const bool amount = block == 5 || block == 6 || block == 11;
    if (amount && height(*box) < 15 && width(*box) < 15) {
        setFixed(box, '.');
        return 1;
    }
    const BlockArea* area = (block >= 0 && block < kBlocks) ? &s.areas[block] : nullptr;
    if ((block == 4 || block == 7) && index > 10 && height(*box) < 10 && width(*box) > 15 && area &&
        index - 1 < area->count && box->top > area->boxes[index - 1].top + 10) {
        setFixed(box, '-');
        return 1;
    }
    // The key is the four edges alone, so the same rectangle under another block or index gets the
    // stored reading, corrections included.
    if (const CharBox* hit = s.cache.find(*box)) {
        *box = *hit;
        return 0;
    }
    const int result = s.recogniser(block, index, inkTotal, box, page().rows);

    const bool money = block == 5 || block == 6;
    if ((box->conf >= 8 && money && height(*box) < 18) || (index > 2 && box->cand[0] == '$' && box->conf >= 9))
        box->conf = 6;
    // A narrow "$" after a leading "$" becomes a 6. Confidence 11 makes it a sure box for the
    // pitch re-cut, replacing any 6 set just above.
    if (box->cand[0] == '$' && money && index != 0 && width(*box) < 25 && area && area->count > 0 &&
        area->boxes[0].cand[0] == '$') {
        box->cand[0] = '6';
        box->conf = 11;
    }
    s.cache.add(*box);
    return result;
}

} // namespace latchet
