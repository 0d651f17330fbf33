/*
 * Turns one page file into the text fields of an FpPageResult. The page is read, made 1-bit,
 * cleared of ruled lines and checked for size; the hooks then split it into areas of character
 * boxes and recognise each box. Areas that pass the check are copied to the result, and if any
 * fail, a second pass re-binarises them from the grey page, deskews, segments and reads once more.
 * PageState carries the images, row pointers, boxes and pass number between the steps, so their
 * order matters: the second pass needs the first pass's boxes before segmentation clears them. A
 * box whose bottom is 0 ends its area throughout.
 */
#include "pipeline.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "charrecog.h"
#include "preprocess.h"

#include "platform/message.h"
#include "platform/paths.h"

namespace corvane {

namespace {

constexpr const char* kPageFileName = "c:\\temp1.tif";

// Page size accepted after line erasing.
constexpr int kMinWidth = 2100, kMaxWidth = 3000;
// Both ends of each range are accepted: a page 2000 high passes, one 2401 high does not.
constexpr int kMinHeight = 2000, kMaxHeight = 2400;

// Grey pages narrower than this are enlarged: by 2 up to kDoubleUpTo, else by 3/2.
constexpr int kEnlargeBelow = 2500;
// Inclusive: a page 1200 wide is doubled to 2400, while one 1700 wide grows by half to 2550.
constexpr int kDoubleUpTo = 1650;

// Twenty low bits, one for each area from 0 to 19; a set bit marks an area that failed its check.
constexpr uint32_t kAllAreas = 0xFFFFF;

// An area read with digits alone (the header's code).
constexpr int kDigitArea = 1;

bool isAmount(int area) { return area == 5 || area == 6; }

// Second character of the kind code (area 19, box 1), 0 when not read.
int kindSecond(const BlockBuffer& b)
{
    const CharBox* kind = b.box[19];
    // Both boxes must exist, so a kind code of a single character counts as not read.
    if (kind[0].bottom == 0 || kind[1].bottom == 0)
        return 0;
    return kind[1].cand[0];
}

} // namespace

// The row pointers point into the images' pixels, so they are dropped together with them.
void PageState::releaseImages()
{
    binary = Image{};
    grey = Image{};
    working = Image{};
    workingRows.clear();
    binaryRows.clear();
}

// The pointers hold only while img.pixels keeps its buffer; replacing or resizing the image calls
// for a new set.
std::vector<uint8_t*> rowPointers(Image& img)
{
    std::vector<uint8_t*> rows(static_cast<size_t>(img.height));
    for (int y = 0; y < img.height; ++y)
        rows[static_cast<size_t>(y)] = img.row(y);
    return rows;
}

// Right and bottom are exclusive. The rectangle is clipped to the page, and an empty one or a page
// that is not 1-bit gives 0.
long inkInRect(const Image& page, int left, int top, int right, int bottom)
{
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, page.width);
    bottom = std::min(bottom, page.height);
    if (left >= right || top >= bottom || page.bpp != 1)
        return 0;
    const int firstByte = left >> 3, lastByte = (right - 1) >> 3;
    // The masks cut the end bytes to the rectangle. For left 3 and right 13 the bytes are 0 and 1,
    // with masks 0x1F (pixels 3 to 7) and 0xF8 (pixels 8 to 12).
    const uint8_t firstMask = static_cast<uint8_t>(0xFF >> (left & 7));
    const uint8_t lastMask = static_cast<uint8_t>(0xFF << (7 - ((right - 1) & 7)));
    long sum = 0;
    for (int y = top; y < bottom; ++y) {
        const uint8_t* r = page.row(y);
        // Within a single byte both masks apply at once; counting it as first and last byte would
        // add its ink twice.
        if (firstByte == lastByte) {
            sum += std::popcount(static_cast<unsigned>(r[firstByte] & firstMask & lastMask));
            continue;
        }
        sum += std::popcount(static_cast<unsigned>(r[firstByte] & firstMask));
        for (int x = firstByte + 1; x < lastByte; ++x)
            sum += std::popcount(static_cast<unsigned>(r[x]));
        sum += std::popcount(static_cast<unsigned>(r[lastByte] & lastMask));
    }
    return sum;
}

// Keeps the latest pages in a ring of 100 files, 00.jpg to 99.jpg. The counter file holds the
// number to write next.
void archivePage(const Image& page)
{
    const std::string folder = plat::resolvePath(kArchiveFolder);
    std::error_code ec;
    // The form with an error code does not throw; a folder that cannot be examined is treated as
    // absent. A counter is read only if the folder was already there.
    const bool existed = std::filesystem::is_directory(folder, ec);
    if (!existed && !plat::makeDirs(kArchiveFolder))
        return;
    const std::string counterFile = plat::resolvePath(kArchiveCounter);
    int number = 0;
    bool counted = false;
    if (existed) {
        if (FILE* f = std::fopen(counterFile.c_str(), "rb")) {
            // One byte more than is read, so the text has room for its terminator.
            char text[11] = {};
            size_t n = std::fread(text, 1, 10, f);
            std::fclose(f);
            text[n] = 0;
            char* end = nullptr;
            long v = std::strtol(text, &end, 10);
            // A damaged counter starts over rather than naming a file outside the ring.
            if (end != text && v >= 0 && v <= 99) {
                number = static_cast<int>(v);
                counted = true;
            }
        }
    }
    char name[300];
    std::snprintf(name, sizeof name, "%s\\%02d.jpg", kArchiveFolder, number);
    writeImageFile(name, page);
    // A counter of 7 writes 07.jpg and stores 8; 99 wraps to 0; with no usable counter 00.jpg is
    // written and 1 stored. The counter moves on even when the image could not be written.
    const int next = counted ? (number >= 99 ? 0 : number + 1) : 1;
    if (FILE* f = std::fopen(counterFile.c_str(), "wb")) {
        std::fprintf(f, "%d", next);
        std::fclose(f);
    }
}

// Gives null and size 0 for an area without a field in the record. The size is that of the whole
// array, so the caller must leave room for the terminator. Areas 14 and 16 share SID, and copyArea
// decides which of them may fill it.
char* areaField(FpPageResult& out, int area, size_t* size)
{
    char* f = nullptr;
    size_t n = 0;
    switch (area) {
    case 0: f = out.Mw; n = sizeof out.Mw; break;
    case 2: f = out.RQ; n = sizeof out.RQ; break;
    case 3: f = out.DM; n = sizeof out.DM; break;
    case 4: f = out.BID; n = sizeof out.BID; break;
    case 5: f = out.YF; n = sizeof out.YF; break;
    case 6: f = out.Tax; n = sizeof out.Tax; break;
    case 7: f = out.CYR; n = sizeof out.CYR; break;
    case 12: f = out.HM; n = sizeof out.HM; break;
    case 13: f = out.SWJG; n = sizeof out.SWJG; break;
    case 14:
    case 16: f = out.SID; n = sizeof out.SID; break;
    case 15: f = out.dkdm; n = sizeof out.dkdm; break;
    case 17: f = out.BH; n = sizeof out.BH; break;
    case 19: f = out.FpKind; n = sizeof out.FpKind; break;
    default: break;
    }
    if (size)
        *size = n;
    return f;
}

int areaLimit(const BlockBuffer& blocks, int area)
{
    static constexpr int kLimit[kBlockCount] = {0, 10, 10, 12, 21, 20, 20, 21, 12, 20,
                                                25, 10, 8, 11, 10, 21, 21, 12, 0, 2};
    // The length of area 0 follows the kind code, so area 19 has to be read before this is asked.
    // An unread code gives the longest limit, 190.
    if (area == 0) {
        int second = kindSecond(blocks);
        return second == '1' ? 144 : second == '2' ? 180 : 190;
    }
    return area >= 0 && area < kBlockCount ? kLimit[area] : 0;
}

long cipherInkCount(const PageState& st) { return cipherInkOf(st, st.blocks.box[0], kBoxesPerBlock); }

long cipherInkOf(const PageState& st, const CharBox* cipher, int perArea)
{
    // A first box that already has a candidate gives 0, so the ink has to be measured before area
    // 0 is read.
    if (cipher[0].cand[0] != 0)
        return 0;
    long sum = 0;
    // No stop at the end of the boxes is needed: a cleared box is an empty rectangle and adds
    // nothing.
    for (int i = 0; i < std::min(kReadBoxes, perArea); ++i) {
        const CharBox& b = cipher[i];
        sum += inkInRect(st.working, b.left, b.top, b.right, b.bottom);
    }
    return sum;
}

// Takes the upper quartile of the trimmed heights, so that small marks do not pull the figure down
// and a lone tall box does not set it. With 8 heights, q is 6 and the seventh smallest is
// returned. Fewer than 6 usable heights give 0.
int digitHeight(const PageState& st, const CharBox* boxes, int count)
{
    std::vector<int> heights;
    for (int i = 0; i < count; ++i) {
        const int h = trimmedHeight(st.workingRows.data(), st.width, st.height, boxes[i]);
        if (h > 0)
            heights.push_back(h);
    }
    if (heights.size() < 6)
        return 0;
    const size_t q = heights.size() * 3 / 4;
    std::nth_element(heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>(q), heights.end());
    return heights[q];
}

void readBoxes(PageState& st, const PipelineHooks& hooks)
{
    // Area 14 is not passed to the recogniser; its boxes keep the candidates that segmentation
    // gave them.
    readAreaBoxes(st, hooks, boxAreas(st.blocks), 14);
    // The invoice code is read with the date's characters, whose marks it
    // never prints: a box read as a mark is read again as a digit.
    if (!hooks.charRecog || st.workingRows.empty())
        return;
    for (CharBox* b = st.blocks.box[3]; b < st.blocks.box[3] + kReadBoxes && b->bottom != 0; ++b) {
        if (b->cand[0] != 'Y' && b->cand[0] != 'M' && b->cand[0] != 'D')
            continue;
        // Works on a copy with the candidates cleared, and puts it back only if a digit came out;
        // otherwise the box keeps its mark.
        CharBox digit = *b;
        std::memset(digit.cand, 0, sizeof digit.cand);
        digit.conf = 0;
        // kReadBoxes as the position is one past the highest index readAreaBoxes can pass. The ink
        // count is capped because long may be wider than the hook's 32-bit argument.
        hooks.charRecog(kDigitArea, kReadBoxes, static_cast<int32_t>(std::min<long>(st.cipherInk, INT32_MAX)), &digit,
                        st.workingRows.data());
        if (std::isdigit(digit.cand[0]))
            *b = digit;
    }
}

void readAreaBoxes(PageState& st, const PipelineHooks& hooks, const BoxAreas& areas, int skipArea)
{
    const int limit = std::min(kReadBoxes, areas.perArea);
    // Measured before the loop, since once area 0 has candidates cipherInkOf returns 0.
    st.cipherInk = cipherInkOf(st, areas.area(0), areas.perArea);
    for (int area = 0; area < std::min<int>(areas.areas, kBlockCount); ++area) {
        if (area == skipArea)
            continue;
        CharBox* boxes = areas.area(area);
        int count = 0;
        while (count < limit && boxes[count].bottom != 0)
            ++count;
        // Taken from the whole line before its first box is read, so that the height is in the
        // state during the recogniser's calls. The array is zeroed again after the last area.
        st.lineHeight[static_cast<size_t>(area)] = digitHeight(st, boxes, count);
        for (int i = 0; i < limit && boxes[i].bottom != 0; ++i) {
            CharBox& b = boxes[i];
            bool sane = b.left >= 0 && b.top >= 0 && b.right >= b.left && b.bottom >= b.top &&
                        static_cast<int64_t>(b.bottom) - b.top <= kMaxBoxHeight &&
                        static_cast<int64_t>(b.right) - b.left <= kMaxBoxWidth;
            // Clearing the box sets its bottom to 0, which ends the area here: the boxes behind it
            // are neither read nor copied later.
            if (!sane) {
                b = CharBox{};
                break;
            }
            // Boxes that already have a candidate are left as they are.
            if (b.cand[0] == 0 && hooks.charRecog)
                hooks.charRecog(area, i, static_cast<int32_t>(std::min<long>(st.cipherInk, INT32_MAX)), &b,
                                st.workingRows.data());
        }
    }
    st.lineHeight.fill(0);
}

namespace {

// The box's pixels from the working page, when they fit in 1000 bytes.
void boxPixels(const Image& page, const CharBox& b, CharOcrInfo& info)
{
    // Area 14's boxes are copied without the reading's size check.
    const int64_t w = static_cast<int64_t>(b.right) - b.left, h = static_cast<int64_t>(b.bottom) - b.top;
    info.width = static_cast<int16_t>(w);
    info.height = static_cast<int16_t>(h);
    if (w <= 0 || h <= 0)
        return;
    // Rows are rounded up to whole bytes: a box 100 wide takes 13 bytes a row, so 76 rows (988
    // bytes) fit and 77 (1001) do not. A box that is too large keeps its size in the record but no
    // pixels.
    const int64_t bpr = (w + 7) / 8;
    if (h * bpr > 1000 || page.bpp != 1)
        return;
    for (int y = 0; y < h; ++y) {
        const int64_t py = static_cast<int64_t>(b.top) + y;
        // Parts of the box off the page are skipped and stay 0, as the record was zeroed by
        // keepCharacter.
        if (py < 0 || py >= page.height)
            continue;
        const uint8_t* src = page.row(static_cast<int>(py));
        uint8_t* dst = info.bits + y * bpr;
        for (int x = 0; x < w; ++x) {
            const int64_t px = static_cast<int64_t>(b.left) + x;
            if (px < 0 || px >= page.width)
                continue;
            if (src[px >> 3] & (0x80 >> (px & 7)))
                dst[x >> 3] = static_cast<uint8_t>(dst[x >> 3] | (0x80 >> (x & 7)));
        }
    }
}

} // namespace

void keepCharacter(PageState& st, int area, int position, const CharBox& b)
{
    CharOcrInfo info{};
    info.area = area;
    info.position = position;
    info.sure = b.conf > 8 ? 1 : 0;
    // Candidate in the low byte, confidence in the high byte: '5' (0x35) with confidence 9 gives
    // 0x0935.
    info.best = static_cast<int16_t>(b.cand[0] | ((b.conf & 0xFF) << 8));
    info.second = static_cast<int16_t>(b.cand[1]);
    boxPixels(st.working, b, info);
    st.kept.push_back(info);
}

// Moves one area's reading from the boxes to its field, and records the candidates, confidences
// and box indexes beside it. The early returns come before anything is cleared, so an area turned
// away keeps what its field held.
void copyArea(PageState& st, int area, FpPageResult& out)
{
    size_t size = 0;
    char* field = areaField(out, area, &size);
    if (!field)
        return;
    if (area == 0) {
        // Area 0 is taken from the first pass only if it was accepted, and a second pass then does
        // not replace it.
        if (st.passNumber == 1) {
            if (!st.cipherAccepted)
                return;
            st.cipherFromFirstPass = true;
        } else if (st.cipherFromFirstPass) {
            return;
        }
    }
    // Both areas write to SID: area 14 counts when the kind's second character is '4', area 16
    // otherwise. Without this test the one copied last would win.
    if (area == 14 || area == 16) {
        bool four = kindSecond(st.blocks) == '4';
        if ((area == 14) != four)
            return;
    }
    CharBox* boxes = st.blocks.box[area];
    // A second reading that found nothing in the area keeps the first one.
    if (st.passNumber == 2 && boxes[0].bottom == 0 && field[0] != 0)
        return;
    // A first character of an amount with confidence under 10 is taken as the currency sign. The
    // change is made in the box itself, and the loop below leaves the sign out of the field.
    if (isAmount(area) && boxes[0].bottom != 0 && boxes[0].conf < 10)
        boxes[0].cand[0] = '$';

    // A field is copied whole each time: the record and the kept records
    // then always show the same reading.
    std::memset(field, 0, size);
    // Records from an earlier copy of this area go first, or a second pass would list its
    // characters twice. Area 0 has its own list in st.cipher.
    if (area != 0)
        std::erase_if(st.kept, [area](const CharOcrInfo& k) { return k.area == area; });
    AreaReading& reading = st.readings[static_cast<size_t>(area)];
    reading = AreaReading{};
    reading.pass = st.passNumber;

    // One byte of the field is held back; the memset above has already made it the terminator.
    const int limit = std::min<int>(areaLimit(st.blocks, area), static_cast<int>(size) - 1);
    int n = 0;
    for (int i = 0; i < kBoxesPerBlock && n < limit; ++i) {
        const CharBox& b = boxes[i];
        if (b.bottom == 0)
            break;
        const uint8_t c = b.cand[0];
        // The first unread or doubtful character ends the field; what follows is dropped, so that
        // no later character moves into its place.
        if (c == 0 || c == '?')
            break;
        // Skips without advancing n. For the boxes "$12" the '1' lands at position 0 of the field,
        // while reading.box records its index 1.
        if (isAmount(area) && i == 0 && c == '$')
            continue;
        field[n] = static_cast<char>(c);
        for (int k = 0; k < 3; ++k)
            reading.cand[k].push_back(static_cast<char>(b.cand[k]));
        reading.conf.push_back(b.conf);
        reading.box.push_back(i);
        if (area != 0)
            keepCharacter(st, area, n, b);
        ++n;
    }
}

void recordCipherSummary(PageState& st) { recordCipherSummaryOf(st, st.blocks.box[0], kBoxesPerBlock); }

// Rebuilds the list straight from the boxes, so it also covers characters that copyArea turned
// away or cut off. Confidence is capped at 9: '5' with confidence 12 is stored as 0x0935 and
// marked sure.
void recordCipherSummaryOf(PageState& st, const CharBox* boxes, int perArea)
{
    st.cipher.clear();
    for (int i = 0; i < std::min(kReadBoxes, perArea) && boxes[i].bottom != 0; ++i) {
        CharOcrInfo info{};
        info.area = 0;
        info.position = i;
        info.sure = boxes[i].conf >= 9 ? 1 : 0;
        const int conf = std::min(boxes[i].conf, 9);
        info.best = static_cast<int16_t>(boxes[i].cand[0] | ((conf & 0xFF) << 8));
        st.cipher.push_back(info);
    }
}

namespace {

// The blocks are zeroed just before they are filled, so that no box of an earlier pass survives
// behind a shorter new list.
void segment(PageState& st, const PipelineHooks& hooks, int32_t* result)
{
    int32_t r = segmentPage(st, hooks.setImage, [&] {
        std::memset(&st.blocks, 0, sizeof st.blocks);
        return hooks.getBlock(&st.blocks);
    });
    if (result)
        *result = r;
}

// Second pass: re-binarise the failed areas, deskew, segment and read again.
void secondPass(PageState& st, const PipelineHooks& hooks, uint32_t mask)
{
    // Must come before segment, which wipes the first-pass boxes that tell where the failed areas
    // lie.
    prepareSecondPass(st, mask, boxAreas(st.blocks));
    segment(st, hooks, nullptr);
    // Every area is read again, not only the failed ones, because segmentation has replaced all
    // the boxes. copyArea goes by this pass number.
    st.passNumber = 2;
    readBoxes(st, hooks);
}

} // namespace

int32_t segmentPage(PageState& st, SetImageFn setImage, const std::function<int32_t()>& fill)
{
    // Rebuilt on each call, since the images may have been replaced since the last one. The width
    // and height passed on are those left by the line eraser and can be smaller than the images'.
    st.workingRows = rowPointers(st.working);
    st.binaryRows = rowPointers(st.binary);
    setImage(st.width, st.height, st.workingRows.data(), st.binaryRows.data());
    return fill();
}

void prepareSecondPass(PageState& st, uint32_t mask, const BoxAreas& areas)
{
    const int limit = std::min(kReadBoxes, areas.perArea);
    if (st.hasGrey()) {
        // The mask has 32 bits, and a shift by 32 or more would be undefined.
        for (int area = 0; area < std::min(areas.areas, 32); ++area) {
            if (!(mask & (1u << area)))
                continue;
            const CharBox* boxes = areas.area(area);
            int left = INT32_MAX, right = INT32_MIN, top = INT32_MAX, bottom = INT32_MIN;
            for (int i = 0; i < limit && boxes[i].bottom != 0; ++i) {
                left = std::min(left, boxes[i].left);
                right = std::max(right, boxes[i].right);
                top = std::min(top, boxes[i].top);
                bottom = std::max(bottom, boxes[i].bottom);
            }
            // With no boxes left is still INT32_MAX and right INT32_MIN, so the area is passed
            // over.
            if (left >= right)
                continue;
            const int w = std::min(st.grey.width, st.binary.width);
            const int h = std::min(st.grey.height, st.binary.height);
            // The boxes' outline is widened by 5 pixels at the sides and 1 above and below, then
            // held within the size both images share. Boxes from 100 to 400 across give 95 to 405.
            int l = std::clamp(left - 5, 0, w), r = std::clamp(right + 5, 0, w);
            int t = std::clamp(top - 1, 0, h), b = std::clamp(bottom + 1, 0, h);
            if (l < r && t < b)
                rebinariseRect(st.grey, st.binary, l, t, r, b);
        }
    }
    if (st.slope > 0.01f || st.slope < -0.01f) {
        if (st.hasGrey())
            deskew(st.grey, st.slope);
        deskew(st.working, st.slope);
    }
    writeImageFile(kSecondPassFile, st.working);
}

int preparePage(PageState& st, const PageInput& in, const PipelineHooks& hooks, const PreparePlan& plan)
{
    st.releaseImages();

    Image page;
    if (readImageFile(in.file, page) != 0)
        return kFpNoPage;
    writeImageFile(kReadCopyFile, page);
    if (plan.onPageRead)
        plan.onPageRead(page);

    switch (page.bpp) {
    case 1:
        st.binary = std::move(page);
        break;
    case 8:
    case 24: {
        Image grey = page.bpp == 24 ? colourToGrey(page) : std::move(page);
        if (grey.width < kEnlargeBelow)
            grey = grey.width <= kDoubleUpTo ? enlargeBy2(grey) : enlargeBy3Half(grey);
        st.binary = binarise(grey, in.binMethod);
        // Kept after binarising because prepareSecondPass takes the failed areas from it; a page
        // that came as 1-bit has no grey image and skips that step.
        st.grey = std::move(grey);
        break;
    }
    default:
        // No binary page can be made from another depth: the page is unusable.
        return kFpNoPage;
    }

    // The binarised page replaces the page file and is read back.
    if (writeImageFile(plan.pageFile, st.binary) != 0 || readImageFile(plan.pageFile, st.working) != 0 ||
        st.working.bpp != 1 || st.working.width != st.binary.width || st.working.height != st.binary.height)
        st.working = st.binary;
    // Only for pages that arrived as 1-bit; those made by binarise are left as they are.
    if (!st.hasGrey())
        fixPolarity(st.working);

    st.width = st.working.width;
    st.height = st.working.height;
    if (hooks.eraseLine) {
        st.workingRows = rowPointers(st.working);
        int32_t rules = 0;
        float slope = 0;
        // The eraser gets copies, so the page's size and slope change only when it reports success
        // with a non-zero result.
        int w = st.width, h = st.height;
        if (hooks.eraseLine(st.workingRows.data(), &w, &h, &rules, &slope)) {
            // The eraser may trim the page; it never grows it.
            st.width = std::clamp(w, 0, st.working.width);
            st.height = std::clamp(h, 0, st.working.height);
            st.slope = std::isfinite(slope) ? slope : 0.0f;
        }
    }
    if (plan.erasedFile)
        writeImageFile(plan.erasedFile, st.working);

    // Tested on the size after trimming, so a page can fail through what the eraser cut off. The
    // images are released at once.
    if (st.width < plan.minWidth || st.width > plan.maxWidth || st.height < plan.minHeight ||
        st.height > plan.maxHeight) {
        plat::showMessage("扫描图像大小异常!", "");
        st.releaseImages();
        return kFpBadSize;
    }
    return kFpOk;
}

// Clears what the previous page left in st, but not out: a field that no copyArea call fills keeps
// the caller's content.
int runPagePipeline(PageState& st, const PageInput& in, const PipelineHooks& hooks, FpPageResult& out)
{
    st.passNumber = 0;
    st.cipherAccepted = false;
    st.cipherFromFirstPass = false;
    st.slope = 0;
    st.cipherInk = 0;
    st.lineHeight.fill(0);
    st.kept.clear();
    st.cipher.clear();
    for (auto& r : st.readings)
        r = AreaReading{};
    st.pageFile = in.file;
    PreparePlan plan;
    plan.pageFile = kPageFileName;
    plan.minWidth = kMinWidth;
    plan.maxWidth = kMaxWidth;
    plan.minHeight = kMinHeight;
    plan.maxHeight = kMaxHeight;
    if (in.fromScanThread)
        plan.onPageRead = &archivePage;
    if (int r = preparePage(st, in, hooks, plan); r != kFpOk)
        return r;

    int32_t first = 0;
    segment(st, hooks, &first);
    st.passNumber = 1;
    readBoxes(st, hooks);
    if (hooks.cleanAmount) {
        // The amounts are cleaned before checkAreaOk, so that the check and the copy both see the
        // cleaned boxes.
        hooks.cleanAmount(st.blocks, 5, st.working);
        hooks.cleanAmount(st.blocks, 6, st.working);
    }
    uint32_t mask = static_cast<uint32_t>(hooks.checkAreaOk()) & kAllAreas;
    // A page segmented out of tolerance copies nothing from the first pass, and all twenty areas
    // go to the second.
    if (first == kSegOutOfTolerance) {
        mask = kAllAreas;
    } else {
        for (int area = 0; area < kBlockCount; ++area)
            if (!(mask & (1u << area)))
                copyArea(st, area, out);
    }
    if (mask != 0)
        secondPass(st, hooks, mask);

    // Asked again because a second pass has replaced the boxes. If none was needed, the areas are
    // simply copied once more from the same boxes.
    mask = static_cast<uint32_t>(hooks.checkAreaOk()) & kAllAreas;
    recordCipherSummary(st);
    // A leading '8' in area 3 with confidence under 10 is taken as '0'. This must come before the
    // copy below to reach the field.
    CharBox& dm = st.blocks.box[3][0];
    if (dm.bottom != 0 && dm.cand[0] == '8' && dm.conf < 10)
        dm.cand[0] = '0';
    // Area 0 is tried whatever its bit says, as copyArea has its own rules for it. Another area
    // that fails again keeps its first-pass text, if it had any.
    for (int area = 0; area < kBlockCount; ++area)
        if (area == 0 || !(mask & (1u << area)))
            copyArea(st, area, out);
    writeImageFile(kFinalFile, st.working);
    // With sample collection the samples are written after the page, from
    // these images; the next page or the sample writing releases them.
    if (!in.keepImages)
        st.releaseImages();
    return kFpOk;
}

} // namespace corvane
