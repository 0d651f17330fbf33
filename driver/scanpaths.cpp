// The scan paths that leave a page in the page file, and the session steps
// of the exports around them.
#include <cstdio>
#include <cstring>

#include "amount.h"
#include "charrecog.h"
#include "driver_state.h"
#include "imaging/imagefile.h"

#include "platform/message.h"
#include "platform/paths.h"

namespace corvane {

namespace {

void deleteFile(const char* systemPath) { std::remove(plat::resolvePath(systemPath).c_str()); }

// takePage writes into this folder with a plain fopen, which fails when the folder does not exist.
void prepareWorkFolder(const Driver& d)
{
    plat::makeDirs(plat::folderOf(d.pageFile));
}

// Runs one open, scan and close in the calling thread. The old target goes first, so that a failed
// scan cannot leave an earlier page to be read as the new one.
bool scanDirect(Driver& d, const char* target, bool showDialog)
{
    const Settings& s = d.settings;
    deleteFile(target);
    d.twain.scanStart(nullptr, showDialog ? 1 : 0, s.pixelType, s.resolution, s.bright, s.contrast, s.left,
                      s.top, s.width, s.height, s.rotate, s.invert);
    d.twain.setAdv(0, 0, 0);
    bool ok = d.twain.scanImage(target) != 0;
    // Asked before scanEnd, while the source is still open; the answer decides whether the next
    // acquirePage scans or reports the end of the batch.
    d.paperPending = d.twain.havePaper() != 0;
    d.twain.scanEnd();
    return ok;
}

void setupScanDirect(Driver& d)
{
    const Settings& s = d.settings;
    deleteFile(d.pageFile);
    d.twain.scanStart(nullptr, 1, s.pixelType, s.resolution, s.bright, s.contrast, s.left, s.top, s.width,
                      s.height, s.rotate, s.invert);
    d.twain.scanImage(d.pageFile);
    d.twain.scanEnd();
}

// Loads the library once and keeps it while bound is set. After a failed lookup it is closed
// again, so a later call starts from the open.
bool bindBatch(Driver& d)
{
    BatchScanner& b = d.batch;
    if (!b.bound) {
        if (!b.lib.isOpen() && !b.lib.open(d.folder + "mscanv3.dll"))
            return false;
        b.probe = b.lib.get<MScanProbeFn>("ScannerProbe");
        b.initialize = b.lib.get<MScanInitializeFn>("InitializeScanner");
        b.mscan = b.lib.get<MScanScanFn>("MScan");
        b.end = b.lib.get<MScanEndFn>("EndScan");
        b.batchStart = b.lib.get<MScanBatchStartFn>("ADFBatchStart");
        b.batchGetImage = b.lib.get<MScanBatchGetImageFn>("ADFBatchGetImage");
        b.batchEnd = b.lib.get<MScanBatchEndFn>("ADFBatchEnd");
        b.adfScan = b.lib.get<MScanScanFn>("ADFScan");
        // adfScan is not part of the test: a library without ADFScan still binds, and a user of
        // that pointer has to check it.
        b.bound = b.probe && b.initialize && b.mscan && b.end && b.batchStart && b.batchGetImage && b.batchEnd;
        if (!b.bound) {
            b.lib.close();
            return false;
        }
    }
    return true;
}

} // namespace

bool startBatch(Driver& d)
{
    if (!bindBatch(d))
        return false;
    return d.batch.probe() >= 0 && d.batch.initialize() >= 0;
}

namespace {

void endBatch(Driver& d)
{
    if (d.batch.bound)
        d.batch.end();
    d.batch.bound = false;
    d.batch.lib.close();
}

// The batch scanner path. Returns 0 for a page, else the result for FpGetNewPage.
int scanBatch(Driver& d, const char* target)
{
    BatchScanner& b = d.batch;
    // A library that could not be had at initialisation gets one more try;
    // without it the scanner counts as not initialised.
    if (!b.bound && !startBatch(d)) {
        plat::showMessage("扫描仪初始化失败!", "提示");
        return kFpBatchInitFailed;
    }
    MScanParams p;
    std::string file = plat::resolvePath(target);
    fillMScanParams(p, d.settings, file);
    int r;
    bool feeder = d.settings.useFeeder != 0;
    if (feeder) {
        r = b.batchStart(nullptr, &p);
        // A 1 from batchStart lets the page be fetched, and r then holds the result of the fetch.
        // batchEnd runs after a failure too.
        if (r == 1)
            r = b.batchGetImage(&p);
        b.batchEnd();
    } else {
        const int res = d.settings.resolution;
        // The flatbed takes a fixed area instead of the one in the settings: at resolution 200,
        // right is 200 * 850 / 100 = 1700 and bottom 200 * 540 / 100 = 1080.
        p.batchMode = 0;
        p.left = 0;
        p.right = static_cast<int16_t>(res * 850 / 100);
        p.bottom = static_cast<int16_t>(res * 540 / 100);
        r = b.initialize();
        if (r >= 0) {
            r = b.mscan(0, &p);
            b.end();
        }
    }
    if (r == kMScanReinit) {
        b.end();
        b.initialize();
    }
    // The two paths read r differently: 1 is the flatbed's page, while for the feeder 0 is a page
    // with nothing behind it and 1 a page with more to come.
    if ((!feeder && r == 1) || (feeder && r == 0)) {
        d.paperPending = false;
        return 0;
    }
    if (feeder && r == 1) {
        d.paperPending = true;
        return 0;
    }
    if (r == kMScanInitFailed) {
        plat::showMessage("扫描仪初始化失败!", "提示");
        return kFpBatchInitFailed;
    }
    if (r == kMScanPaperOut) {
        plat::showMessage("扫描仪缺纸!", "提示");
        return kFpNoPage;
    }
    d.paperPending = true;
    // A flatbed scan that reports neither a page nor an error brought no image.
    return r == 0 ? kFpNoImage : r;
}

} // namespace

// Closes what the scan path holds before the libraries go. getNewPage also calls it after a
// recognised page, so a session spans one page and the next call loads the libraries again through
// ensureLibraries.
int terminate(Driver& d)
{
    switch (d.settings.scanPath) {
    case ScanPath::DirectEndsSession: d.twain.scanEnd(); break;
    case ScanPath::Thread: d.scanner.stop(); break;
    case ScanPath::Batch: endBatch(d); break;
    default: break;
    }
    unloadLibraries(d);
    return 0;
}

int initialize(Driver& d)
{
    d.paperPending = true;
    readSettings(d);
    if (!ensureLibraries(d))
        return kFpLibraryFailed;
    if (d.settings.scanPath == ScanPath::Thread && d.twain.ok())
        d.scanner.start();
    // The batch scanner opens devices through SANE, which loads backends: not
    // while the loader runs our own initialisation; the first page binds it.
    if (d.settings.scanPath == ScanPath::Batch && !d.loading)
        startBatch(d);
    return 0;
}

// A name already in imagePath is used as the page and nothing is scanned; an empty one leads to a
// scan, whose file name is written back. A caller that wants another scan must therefore empty the
// field first.
int acquirePage(Driver& d, char* imagePath, size_t imageSize, PageInput& in)
{
    in.binMethod = d.settings.binMethod;
    std::string input(imagePath, strnlen(imagePath, imageSize));
    if (!input.empty()) {
        FILE* f = std::fopen(plat::resolvePath(input).c_str(), "rb");
        if (!f)
            return kFpNoPage;
        std::fclose(f);
        in.file = input;
    } else {
        // With two sheets in a feeder, the first call leaves paperPending true and the second
        // false; the third returns kFpNoPage and sets it back, and the fourth scans again.
        if (!d.paperPending) {
            d.paperPending = true;  // end of the batch; the next call scans again
            return kFpNoPage;
        }
        if (!d.twain.ok() && d.settings.scanPath != ScanPath::Batch) {
            terminate(d);
            return kFpNoImage;
        }
        prepareWorkFolder(d);
        bool ok = true;
        switch (d.settings.scanPath) {
        case ScanPath::Thread:
            if (!d.scanner.started())
                d.scanner.start();
            {
                bool paper = false;
                ok = d.scanner.takePage(d.pageFile, paper);
                if (ok)
                    d.paperPending = paper;
            }
            // Stopping does not lose a page ordered ahead: the thread finishes that scan, and the
            // next start keeps its result.
            d.scanner.stop();
            in.fromScanThread = true;
            break;
        case ScanPath::Batch: {
            int r = scanBatch(d, d.pageFile);
            if (r != 0)
                return r;
            break;
        }
        default: ok = scanDirect(d, d.pageFile, d.settings.showSetup != 0); break;
        }
        if (!ok) {
            terminate(d);
            return kFpNoImage;
        }
        std::snprintf(imagePath, imageSize, "%s", d.pageFile);
        in.file = d.pageFile;
    }
    return kFpOk;
}

int getNewPage(Driver& d, FpPageResult* page)
{
    // Cleared before the checks, so a call that fails leaves nothing of the previous page.
    d.page.kept.clear();
    d.page.cipher.clear();
    if (!page)
        return kFpNoPage;
    if (!ensureLibraries(d))
        return kFpUnrecognised;
    PageInput in;
    if (int r = acquirePage(d, page->ImagePath, sizeof page->ImagePath, in); r != kFpOk)
        return r;
    in.keepImages = d.settings.sampleCollect == 1;
    // Filled anew for each page and after ensureLibraries, because the terminate that ended the
    // previous page unloaded the libraries.
    PipelineHooks hooks;
    hooks.setImage = d.libs.setImage;
    hooks.getBlock = d.libs.getBlock;
    hooks.eraseLine = d.eraseLine;
    hooks.charRecog = d.recogniser;
    hooks.checkAreaOk = d.checkAreaOk;
    hooks.cleanAmount = &cleanAmountArea;
    int r = runPagePipeline(d.page, in, hooks, *page);
    if (r != kFpOk)
        return r;
    terminate(d);
    return kFpOk;
}

// On the thread path the source is driven by the scan thread, so the setup scan is handed to it
// instead of opening a second session here; the other paths, batch included, scan directly.
void runSetupScan(Driver& d)
{
    prepareWorkFolder(d);
    if (d.settings.scanPath == ScanPath::Thread) {
        if (!d.scanner.started())
            d.scanner.start();
        d.scanner.setupScan();
    } else {
        setupScanDirect(d);
    }
}

} // namespace corvane
