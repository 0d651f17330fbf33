// Batch scanner library stand-in: the same sources as the TWAIN wrapper
// (SANE devices and the folder feeder), with the batch scanner's results.
#include "mscan.h"

#include <cstring>
#include <string>

#include "twscan.h"

#include "cboundary/cboundary.h"

namespace {

bool g_ready = false;

// Pixel edges to hundredths of an inch at the block's resolution.
int hundredths(int pixels, int resolution) { return resolution > 0 ? pixels * 100 / resolution : 0; }

int scanInto(MScanParams* p, bool feeder)
{
    if (!p || p->size < static_cast<int32_t>(sizeof(MScanParams)) || p->resolution <= 0)
        return kMScanReinit;
    if (!g_ready)
        return kMScanInitFailed;
    int pixelType = 2 - p->pixelMode;  // the block holds 2 minus the pixel type
    int res = p->resolution;
    int left = hundredths(p->left, res), top = hundredths(p->top, res);
    TwainScanStart(nullptr, 0, pixelType, res, p->brightness, 0, left, top, hundredths(p->right, res) - left,
                   hundredths(p->bottom, res) - top, 0, 0);
    TwainSetADFconfig(feeder ? 1 : 0);
    char path[sizeof p->path + 1] = {};
    std::memcpy(path, p->path, sizeof p->path);
    int ok = TwainScanImage(path);
    if (ok)
        return 1;
    switch (TwainGetLastError()) {
    case twscan::kScanNoDocs: return kMScanPaperOut;
    case twscan::kScanNoSource: return kMScanInitFailed;
    default: return kMScanReinit;
    }
}

} // namespace

TARVIK_EXPORT int ScannerProbe()
{
    return TwainOpenSource() ? 0 : kMScanInitFailed;
}

TARVIK_EXPORT int InitializeScanner()
{
    g_ready = TwainOpenSource() != 0;
    return g_ready ? 0 : kMScanInitFailed;
}

TARVIK_EXPORT int EndScan()
{
    TwainScanEnd();
    return 0;
}

TARVIK_EXPORT int MScan(int, MScanParams* p)
{
    int r = scanInto(p, false);
    TwainScanEnd();
    return r;
}

TARVIK_EXPORT int ADFScan(int, MScanParams* p)
{
    int r = scanInto(p, true);
    TwainScanEnd();
    return r;
}

TARVIK_EXPORT int ADFBatchStart(void*, MScanParams* p)
{
    if (!p)
        return kMScanReinit;
    return g_ready ? 1 : kMScanInitFailed;
}

TARVIK_EXPORT int ADFBatchGetImage(MScanParams* p)
{
    int r = scanInto(p, true);
    if (r != 1)
        return r;
    return TwainHavePaper() ? 1 : 0;
}

TARVIK_EXPORT int ADFBatchEnd()
{
    TwainScanEnd();
    return 0;
}
