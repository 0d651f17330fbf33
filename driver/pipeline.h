// Page pipeline: from the page file to the binary, grey and working pages,
// the segmentation's boxes, their reading in one or two passes and the copy
// of the areas into the page record.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fpapi.h"
#include "form.h"
#include "imaging/imagefile.h"
#include "segapi.h"

namespace corvane {

// Page images and their files come from the imaging library.
using namespace imaging;

// Working files at fixed paths, written on every page that gets that far.
inline constexpr const char* kReadCopyFile = "c:\\aaa.bmp";
inline constexpr const char* kErasedFile = "c:\\temp2.tif";
inline constexpr const char* kSecondPassFile = "c:\\11.bmp";
inline constexpr const char* kFinalFile = "c:\\test.tif";
inline constexpr const char* kArchiveFolder = "c:\\TaxImage";
inline constexpr const char* kArchiveCounter = "c:\\TaxImage\\pageNo.txt";

// Boxes of an area read by the driver, and the box size limits of a read.
inline constexpr int kReadBoxes = 180;
inline constexpr int kMaxBoxWidth = 60;
inline constexpr int kMaxBoxHeight = 80;

// Keeps a copy of a page from the scan thread in the archive folder, under a
// counter that runs from 0 to 99 and then starts over.
void archivePage(const Image& page);

// Row pointers of an image, top row first.
std::vector<uint8_t*> rowPointers(Image& img);

// Ink pixels of a 1-bit page inside [left, right) x [top, bottom), clipped to
// the page.
long inkInRect(const Image& page, int left, int top, int right, int bottom);

// The functions the pipeline calls outside itself.
struct PipelineHooks {
    SetImageFn setImage = nullptr;
    GetBlockFn getBlock = nullptr;
    EraseLineFn eraseLine = nullptr;  // no line erasing without it
    CharRecogFn charRecog = nullptr;
    FpCheckAreaOkFn checkAreaOk = nullptr;
    void (*cleanAmount)(BlockBuffer& blocks, int area, const Image& working) = nullptr;
};

// Per-area copies of what was copied into the record: the first three
// candidates, the confidence and the box of each character.
struct AreaReading {
    std::string cand[3];
    std::vector<int> conf;
    std::vector<int> box;   // index of each character's box in its area
    int pass = 0;           // the pass whose boxes `box` points at
    bool unpaired = false;  // corrected to a text that its boxes cannot carry
};

// State of the current page, kept between the exports.
struct PageState {
    Image binary, grey, working;
    std::vector<uint8_t*> workingRows, binaryRows;
    BlockBuffer blocks{};
    int passNumber = 0;
    bool cipherAccepted = false;
    bool cipherFromFirstPass = false;
    float slope = 0;
    int width = 0, height = 0;  // of the working page after line erasing
    long cipherInk = 0;
    // Height of each area's digits, measured on its boxes while the pipeline
    // reads them (0 otherwise: the segmentation's own reads go without it).
    std::array<int, kBlockCount> lineHeight{};
    std::vector<CharOcrInfo> kept;   // one per character copied outside the cipher
    std::vector<CharOcrInfo> cipher; // summary of the cipher boxes, by slot
    std::array<AreaReading, kBlockCount> readings;
    std::string pageFile;  // page file of the last page, as the caller named it

    bool hasGrey() const { return grey.width > 0; }
    void releaseImages();
};

struct PageInput {
    std::string file;          // page file (system or Linux path)
    bool fromScanThread = false;
    int binMethod = 0;
    bool keepImages = false;   // the finished page keeps its images (sample collection)
};

// The boxes of a page as a segmentation library hands them: `areas` areas
// of `perArea` boxes each, area n starting at box n x perArea.
struct BoxAreas {
    CharBox* first = nullptr;
    int areas = 0;
    int perArea = 0;
    CharBox* area(int a) const { return first + static_cast<std::ptrdiff_t>(a) * perArea; }
};
inline BoxAreas boxAreas(BlockBuffer& b) { return {&b.box[0][0], kBlockCount, kBoxesPerBlock}; }

// How a page is made ready for segmentation: the file the binarised page
// replaces, the file the page after line erasing goes to (none when null),
// the working page's accepted size (inclusive) and what to do with the page
// as it was read.
struct PreparePlan {
    const char* pageFile = "c:\\temp1.tif";
    const char* erasedFile = kErasedFile;
    int minWidth = 2100, maxWidth = 3000;
    int minHeight = 2000, maxHeight = 2400;
    std::function<void(const Image&)> onPageRead;
};

// Reads the page file, makes the grey, binary and working pages, erases the
// form lines and checks the size. kFpOk, kFpNoPage or kFpBadSize (with its
// message; the images are released).
int preparePage(PageState& st, const PageInput& in, const PipelineHooks& hooks, const PreparePlan& plan);
// Hands the working page to the segmentation library (setImage) and has
// fill() fill the box buffer; returns fill's result.
int32_t segmentPage(PageState& st, SetImageFn setImage, const std::function<int32_t()>& fill);
// Reads the boxes that the segmentation left empty, area by area (skipArea
// is not read), with the digit height of each area known to the reader.
void readAreaBoxes(PageState& st, const PipelineHooks& hooks, const BoxAreas& areas, int skipArea = -1);
// Before a second segmentation: re-binarises the boxes of the areas in mask
// from the grey page, deskews beyond a slope of 0.01 and writes the page.
void prepareSecondPass(PageState& st, uint32_t mask, const BoxAreas& areas);
// Keeps the per-character record of a box copied into a field.
void keepCharacter(PageState& st, int area, int position, const CharBox& b);
// Ink of the working page inside the first kReadBoxes boxes of a cipher
// area, 0 when its first box already carries a reading.
long cipherInkOf(const PageState& st, const CharBox* cipher, int perArea);

// Runs one page. Returns kFpOk, kFpNoPage (page image unreadable or of a
// depth the pipeline cannot use) or kFpBadSize (with its message).
int runPagePipeline(PageState& st, const PageInput& in, const PipelineHooks& hooks, FpPageResult& out);

// The pipeline's parts, for the exports and tests.
long cipherInkCount(const PageState& st);
// Height of the digits of a line of boxes: the trimmed height that a
// quarter of the boxes reach or exceed (the shorter signs lie below it), or
// 0 for fewer than 6 boxes.
int digitHeight(const PageState& st, const CharBox* boxes, int count);
void readBoxes(PageState& st, const PipelineHooks& hooks);
void copyArea(PageState& st, int area, FpPageResult& out);
void recordCipherSummary(PageState& st);
void recordCipherSummaryOf(PageState& st, const CharBox* boxes, int perArea);

// Record field of an area (nullptr for areas without one) and its size.
char* areaField(FpPageResult& out, int area, size_t* size);
// Characters copied at most from an area; the cipher's depends on the kind.
int areaLimit(const BlockBuffer& blocks, int area);

} // namespace corvane
