// Batch scanner library "mscanv3.dll": parameter block and entry points.
// MScan, ADFBatchStart and ADFBatchGetImage return 1 for a page (for
// ADFBatchGetImage: 1 while the feeder holds more paper, 0 after the last
// sheet); -80 out of paper, -68 the device failed and wants a restart, -63
// no scanner could be opened.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct MScanParams {
    int32_t size;          // 392
    int32_t unused0;
    int32_t pixelMode;     // 2 minus the pixel type, limited to 0..2
    int32_t resolution;
    int32_t brightness;
    int32_t zero;
    int32_t brightness2;
    int16_t left, top, right, bottom;  // pixels
    uint8_t unused1[4];
    int32_t batchMode;     // 3 feeder batch, 0 single flatbed scan
    char title[80];
    char path[260];
    int32_t zero2;
    int32_t useFeeder;
};

typedef int (*MScanProbeFn)();
typedef int (*MScanInitializeFn)();
typedef int (*MScanScanFn)(int, MScanParams*);
typedef int (*MScanEndFn)();
typedef int (*MScanBatchStartFn)(void* owner, MScanParams*);
typedef int (*MScanBatchGetImageFn)(MScanParams*);
typedef int (*MScanBatchEndFn)();

} // extern "C"

// Batch scanner results.
enum : int { kMScanPage = 1, kMScanPaperOut = -80, kMScanReinit = -68, kMScanInitFailed = -63 };

static_assert(sizeof(MScanParams) == 392);
static_assert(offsetof(MScanParams, pixelMode) == 8);
static_assert(offsetof(MScanParams, brightness2) == 24);
static_assert(offsetof(MScanParams, left) == 28);
static_assert(offsetof(MScanParams, bottom) == 34);
static_assert(offsetof(MScanParams, batchMode) == 40);
static_assert(offsetof(MScanParams, title) == 44);
static_assert(offsetof(MScanParams, path) == 124);
static_assert(offsetof(MScanParams, zero2) == 384);
static_assert(offsetof(MScanParams, useFeeder) == 388);
