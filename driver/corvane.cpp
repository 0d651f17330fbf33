// Transport invoice recognition driver: the exports of the Fp family, their
// ordinal table and the process-wide driver state.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "amount.h"
#include "charrecog.h"
#include "corvane.h"
#include "imaging/imagefile.h"
#include "pipeline.h"
#include "session.h"

#include "platform/message.h"
#include "platform/paths.h"

// C linkage keeps the exported names unmangled, and default visibility lets a host find them by
// name.
#define CORVANE_EXPORT extern "C" __attribute__((visibility("default")))

// Declared ahead because loadLibraries and getNewPage hand out the addresses of these two exports
// as callbacks before their definitions.
CORVANE_EXPORT int32_t CharRecog(int32_t area, int32_t index, int32_t cipherInk, CharBox* box, uint8_t** rows);
CORVANE_EXPORT int32_t FpCheckAreaOk();

namespace corvane {

namespace {

struct Driver {
    std::string folder;  // the driver's own folder, with a trailing "/"
    Settings settings;
    // Set as the last step of loadLibraries and cleared by unloadLibraries. While it is false,
    // CharRecog passes on no function pointers at all.
    bool librariesLoaded = false;
    bool loading = false;  // inside the library's own initialisation at load
    // False once the last sheet has been taken. The next call of getNewPage without a file then
    // reports kFpNoPage and sets it back to true.
    bool paperPending = true;
    int scannerMode = 0;

    // Bound when the library is loaded.
    TwainApi twain;
    // Opened once by bindAtLoad and kept open: unloadLibraries closes the libraries in libs but
    // not these three.
    plat::Library reco, english, form;
    LUMOCR_KernelInitFn kernelInit = nullptr;
    LUMOCR_SetSpeedFn setSpeed = nullptr;
    LUMOCR_SetRangeFn setRange = nullptr;
    LUMOCR_RecognizeFn recognize = nullptr;
    LUMOCR_KernelEndFn kernelEnd = nullptr;
    LoadEnglishLibraryFn loadEnglish = nullptr;
    FreeEnglishLibraryFn freeEnglish = nullptr;
    EraseLineFn eraseLine = nullptr;
    // Working memory of the engine, owned here; every engine call gets this same block.
    alignas(8) unsigned char engineState[LUMOCR_STATE_BYTES] = {};
    bool engineStarted = false;

    // Loaded and released again and again: a page that is read successfully ends with terminate,
    // and the next call that needs the libraries loads them anew.
    RecognitionLibs libs;
    ScanControl control;
    // Must stay below control and twain, which its constructor takes; members are constructed in
    // the order of declaration.
    LScanner scanner{control, twain};
    BatchScanner batch;

    PageState page;  // the last page: its images, boxes and kept records
};

Driver& drv()
{
    // Built on the first call, so it is ready even when that call comes from the load-time
    // constructor. It is never deleted, so no destructor of its members runs at process exit.
    static Driver* d = new Driver;  // lives as long as the process
    return *d;
}

void sayNotFound(const char* file)
{
    plat::showMessage(std::string(file) + " not found!", "Error");
}

std::string ownFolder()
{
    return plat::moduleFolder(reinterpret_cast<const void*>(&ownFolder));
}

// Components bound at load: the TWAIN wrapper, the engine, the English
// library and the form-line eraser.
void bindAtLoad(Driver& d)
{
    // Comes first because the paths below are built from it. A component that does not open is
    // passed over without a message here; its pointers stay null, and loadLibraries tests those of
    // the engine and the English library later.
    d.folder = ownFolder();
    if (d.twain.lib.open(d.folder + "twscanYS.dll")) {
        auto& t = d.twain;
        t.scanStart = t.lib.get<TwainScanStartFn>("TwainScanStart");
        t.scanImage = t.lib.get<TwainScanImageFn>("TwainScanImage");
        t.scanEnd = t.lib.get<TwainScanEndFn>("TwainScanEnd");
        t.havePaper = t.lib.get<TwainHavePaperFn>("TwainHavePaper");
        t.setAdv = t.lib.get<TwainSetADVParameterFn>("TwainSetADVParameter");
        t.setAdf = t.lib.get<TwainSetADFconfigFn>("TwainSetADFconfig");
        t.getDsInfo = t.lib.get<TwainGetDSInfoFn>("TwainGetDSInfo");
        t.selectSource = t.lib.get<TwainSelectSourceFn>("TwainSelectSource");
    }
    if (d.reco.open(d.folder + "RecoCore.dll")) {
        d.kernelInit = d.reco.get<LUMOCR_KernelInitFn>("LUMOCR_KernelInit");
        d.setSpeed = d.reco.get<LUMOCR_SetSpeedFn>("LUMOCR_SetSpeed");
        d.setRange = d.reco.get<LUMOCR_SetRangeFn>("LUMOCR_SetRange");
        d.recognize = d.reco.get<LUMOCR_RecognizeFn>("LUMOCR_Recognize");
        d.kernelEnd = d.reco.get<LUMOCR_KernelEndFn>("LUMOCR_KernelEnd");
    }
    if (d.english.open(d.folder + "TWRECE.dll")) {
        d.loadEnglish = d.english.get<LoadEnglishLibraryFn>("LoadEnglishLibrary");
        d.freeEnglish = d.english.get<FreeEnglishLibraryFn>("FreeEnglishLibrary");
    }
    if (d.form.open(d.folder + "Form.dll"))
        d.eraseLine = d.form.get<EraseLineFn>("EraseLine");
}

void readSettings(Driver& d)
{
    // Reads the settings file afresh on each initialisation and copies the scan values into
    // control, which the scanner object was built with. A scan value added to Settings must be
    // copied here too if the scanner is to see it.
    d.settings = readSettingsFile(d.folder + kSettingsName);
    const Settings& s = d.settings;
    ScanControl& b = d.control;
    b.showDialog = s.showSetup;
    b.resolution = s.resolution;
    b.brightness = s.bright;
    b.contrast = s.contrast;
    b.width = s.width;
    b.height = s.height;
    b.rotation = s.rotate;
    b.pixelType = s.pixelType;
    b.invert = s.invert;
    b.filter = s.filter;
    b.useFeeder = s.useFeeder;
    b.left = s.left;
    b.top = s.top;
}

void unloadLibraries(Driver& d)
{
    // Can be called when nothing or only a part is loaded, since each step tests what it needs.
    // Pointers into a closed library are set to null so that none is left pointing at unmapped
    // code.
    RecognitionLibs& l = d.libs;
    l.latchet.close();
    l.setImageFile = nullptr;
    l.setImage = nullptr;
    l.getBlock = nullptr;
    l.segInit = nullptr;
    l.latchetEnd = nullptr;
    // The failing exits of loadLibraries call freeEnglish themselves, so it is called here only
    // after a complete load; otherwise one load could be released twice.
    if (d.freeEnglish && d.librariesLoaded)
        d.freeEnglish();
    // The recognisers give back what OffhandAllocMem took before they go.
    if (l.twrecbill.isOpen()) {
        if (l.billFree)
            l.billFree();
        l.twrecbill.close();
    }
    if (l.twrech.isOpen()) {
        if (l.hFree)
            l.hFree();
        l.twrech.close();
    }
    l.billAlloc = nullptr;
    l.billFree = nullptr;
    l.billRecog = nullptr;
    l.hAlloc = nullptr;
    l.hFree = nullptr;
    l.hRecog = nullptr;
    // The engine ends before the dictionary goes, because kernelInit was given a pointer into that
    // string.
    if (d.engineStarted && d.kernelEnd)
        d.kernelEnd(d.engineState);
    d.engineStarted = false;
    // Swapping with an empty string gives the memory back; clear() would normally keep the
    // capacity.
    std::string().swap(l.dictionary);
    d.librariesLoaded = false;
}

bool loadLibraries(Driver& d)
{
    // Can be repeated after a failure: libraries already open are kept and skipped, and
    // librariesLoaded becomes true only when every step has succeeded. A missing library is
    // reported by a message box.
    RecognitionLibs& l = d.libs;
    if (!l.latchet.isOpen()) {
        if (!l.latchet.open(d.folder + LATCHET_FILE_NAME)) {
            sayNotFound("Latchet.dll");
            return false;
        }
        l.setImageFile = l.latchet.get<SetImageFileFn>(LATCHET_SETIMAGEFILE);
        l.setImage = l.latchet.get<SetImageFn>(LATCHET_SETIMAGE);
        l.getBlock = l.latchet.get<GetBlockFn>(LATCHET_GETBLOCK);
        l.segInit = l.latchet.get<SegInitFn>(LATCHET_SEGINIT);
        l.latchetEnd = l.latchet.get<LatchetEndFn>(LATCHET_END);
        // All five entries are needed. Closing the library when one is missing means that an open
        // latchet is a fully bound one, which the isOpen test above relies on at the next try.
        if (!l.setImageFile || !l.setImage || !l.getBlock || !l.segInit || !l.latchetEnd) {
            l.latchet.close();
            sayNotFound("Latchet.dll");
            return false;
        }
        // Hands our CharRecog to the segmentation library as its callback and keeps the returned
        // value with the other library data.
        l.convertIdCodes = l.segInit(&CharRecog);
    }
    if (!d.loadEnglish || !d.freeEnglish) {
        sayNotFound("TWRECE.dll");
        return false;
    }
    // The engine is opened only when this driver is loaded, so a missing entry cannot be made good
    // here; further calls fail the same way.
    if (!d.kernelInit || !d.setSpeed || !d.setRange || !d.recognize || !d.kernelEnd) {
        sayNotFound("RecoCore.dll");
        return false;
    }
    // From here on each failing exit must call freeEnglish, because unloadLibraries does so only
    // when librariesLoaded is set.
    d.loadEnglish();
    if (!l.twrecbill.isOpen()) {
        if (!l.twrecbill.open(d.folder + "twrecbill.dll")) {
            d.freeEnglish();
            sayNotFound("twrecbill.dll");
            return false;
        }
        l.billAlloc = l.twrecbill.get<TwrecbillAllocFn>("OffhandAllocMem");
        l.billFree = l.twrecbill.get<TwrecbillFreeFn>("OffhandFreeMem");
        l.billRecog = l.twrecbill.get<TwrecbillRecogFn>("OffhandRecog");
    }
    if (!l.twrech.isOpen()) {
        if (!l.twrech.open(d.folder + "twrech.dll")) {
            d.freeEnglish();
            sayNotFound("twrech.dll");
            return false;
        }
        l.hAlloc = l.twrech.get<TwrechAllocFn>("OffhandAllocMem");
        l.hFree = l.twrech.get<TwrechFreeFn>("OffhandFreeMem");
        l.hRecog = l.twrech.get<TwrechRecogFn>("OffhandRecog");
    }
    // The two free functions are not required, which is why unloadLibraries tests them before
    // calling.
    if (!l.billAlloc || !l.billRecog || !l.hAlloc || !l.hRecog) {
        d.freeEnglish();
        sayNotFound(!l.billAlloc || !l.billRecog ? "twrecbill.dll" : "twrech.dll");
        return false;
    }
    l.billAlloc(d.folder.c_str());
    l.hAlloc(d.folder.c_str());
    // Dictionary of the engine, read whole.
    std::string dict;
    if (FILE* f = std::fopen((d.folder + "qzpenpda.lib").c_str(), "rb")) {
        char buf[65536];
        size_t k;
        while ((k = std::fread(buf, 1, sizeof buf, f)) > 0)
            dict.append(buf, k);
        // A zero from fread means either the end of the file or an error. After an error the part
        // already read is dropped, so a truncated dictionary counts as a missing one.
        bool err = std::ferror(f);
        std::fclose(f);
        if (err)
            dict.clear();
    }
    // This failure shows no message, unlike those above; the caller sees only the result.
    if (dict.empty()) {
        d.freeEnglish();
        return false;
    }
    // Moved into libs before kernelInit, so that the pointer given to the engine refers to the
    // string that lives until unloadLibraries and not to the local one.
    l.dictionary = std::move(dict);
    d.kernelInit(d.engineState, LUMOCR_STATE_BYTES, l.dictionary.data());
    d.setSpeed(0, d.engineState);
    d.engineStarted = true;
    d.librariesLoaded = true;
    return true;
}

bool ensureLibraries(Driver& d)
{
    return d.librariesLoaded || loadLibraries(d);
}

// ---------------------------------------------------------------- scanning

void deleteFile(const char* systemPath) { std::remove(plat::resolvePath(systemPath).c_str()); }

void prepareWorkFolder()
{
    plat::makeDirs(plat::folderOf(kPageFile));
}

bool scanDirect(Driver& d, const char* target, bool showDialog)
{
    const Settings& s = d.settings;
    // The old image goes first, so a scan that writes nothing cannot leave the previous page to be
    // read as the new one.
    deleteFile(target);
    d.twain.scanStart(nullptr, showDialog ? 1 : 0, s.pixelType, s.resolution, s.bright, s.contrast, s.left,
                      s.top, s.width, s.height, s.rotate, s.invert);
    d.twain.setAdv(0, 0, 0);
    bool ok = d.twain.scanImage(target) != 0;
    // Asked before scanEnd, while the scan session is still open. The answer decides whether the
    // next call scans or reports the end of the batch.
    d.paperPending = d.twain.havePaper() != 0;
    d.twain.scanEnd();
    return ok;
}

void setupScanDirect(Driver& d)
{
    // Differs from scanDirect in that the dialog is always shown, the scan's result is ignored and
    // paperPending is left alone.
    const Settings& s = d.settings;
    deleteFile(kPageFile);
    d.twain.scanStart(nullptr, 1, s.pixelType, s.resolution, s.bright, s.contrast, s.left, s.top, s.width,
                      s.height, s.rotate, s.invert);
    d.twain.scanImage(kPageFile);
    d.twain.scanEnd();
}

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
        // adfScan is left out of the test, so it may be null even when bound is true. If any other
        // entry is missing the library is closed, and a later call opens it from the start.
        b.bound = b.probe && b.initialize && b.mscan && b.end && b.batchStart && b.batchGetImage && b.batchEnd;
        if (!b.bound) {
            b.lib.close();
            return false;
        }
    }
    return true;
}

bool startBatch(Driver& d)
{
    if (!bindBatch(d))
        return false;
    // The scanner is initialised only when the probe succeeds. A refusal by either returns false
    // but leaves bound true, since bound speaks of the library and not of the device.
    return d.batch.probe() >= 0 && d.batch.initialize() >= 0;
}

void endBatch(Driver& d)
{
    if (d.batch.bound)
        d.batch.end();
    // Cleared together with the close, so the next bindBatch opens the library and fetches its
    // entries again instead of using stale pointers.
    d.batch.bound = false;
    d.batch.lib.close();
}

// Scan path 3. Returns 0 for a page, else the result for FpGetNewPage.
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
        // An image is fetched only when batchStart answered 1, but batchEnd follows in both cases.
        if (r == 1)
            r = b.batchGetImage(&p);
        b.batchEnd();
    } else {
        const int res = d.settings.resolution;
        p.batchMode = 0;
        p.left = 0;
        // Multiplying before dividing keeps the fraction: resolution 300 gives 300 * 850 / 100 =
        // 2550 across and 300 * 540 / 100 = 1620 down. The 16-bit field holds the width up to a
        // resolution of 3855.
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
    // The codes differ by path. On the flatbed 1 is a page, and the batch ends with it; on the
    // feeder 0 ends the batch with this page and 1 says that more paper waits.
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
    // With paper still pending, the next call tries a scan again instead of reporting the end of
    // the batch.
    d.paperPending = true;
    // A flatbed scan that reports neither a page nor an error brought no image.
    return r == 0 ? kFpNoImage : r;
}

int terminate(Driver& d)
{
    // Ends only the scan path named in the current settings, then releases the recognition
    // libraries. It runs after single pages too, so everything it stops must be able to start
    // again on demand.
    switch (d.settings.scanPath) {
    case 1: d.twain.scanEnd(); break;
    case 2: d.scanner.stop(); break;
    case 3: endBatch(d); break;
    default: break;
    }
    unloadLibraries(d);
    return 0;
}

int initialize(Driver& d)
{
    d.paperPending = true;
    // Read before anything is started, because scanPath decides which scanner is set up below.
    readSettings(d);
    if (!ensureLibraries(d))
        return kFpLibraryFailed;
    if (d.settings.scanPath == 2 && d.twain.ok())
        d.scanner.start();
    // The batch scanner opens devices through SANE, which loads backends: not
    // while the loader runs our own initialisation; the first page binds it.
    if (d.settings.scanPath == 3 && !d.loading)
        startBatch(d);
    return 0;
}

int getNewPage(Driver& d, FpPageResult* page)
{
    // Emptied before any exit, so FpGetCharOCRInfo cannot return records of the previous page
    // after a call that fails.
    d.page.kept.clear();
    d.page.cipher.clear();
    if (!page)
        return kFpNoPage;
    if (!ensureLibraries(d))
        return kFpUnrecognised;
    PageInput in;
    in.binMethod = d.settings.binMethod;
    // strnlen stops at the end of the field, so a path that fills it without a terminating zero is
    // not read past.
    std::string input(page->ImagePath, strnlen(page->ImagePath, sizeof page->ImagePath));
    if (!input.empty()) {
        // Opened only to find out whether the file can be read; the pipeline is given the path,
        // not this handle.
        FILE* f = std::fopen(plat::resolvePath(input).c_str(), "rb");
        if (!f)
            return kFpNoPage;
        std::fclose(f);
        in.file = input;
    } else {
        if (!d.paperPending) {
            d.paperPending = true;  // end of the batch; the next call scans again
            return kFpNoPage;
        }
        if (!d.twain.ok() && d.settings.scanPath != 3) {
            terminate(d);
            return kFpNoImage;
        }
        prepareWorkFolder();
        bool ok = true;
        switch (d.settings.scanPath) {
        case 2:
            if (!d.scanner.started())
                d.scanner.start();
            {
                // Taken over only with a page. After a failed take paperPending keeps the value
                // true that the test above ensured, so the next call scans again.
                bool paper = false;
                ok = d.scanner.takePage(kPageFile, paper);
                if (ok)
                    d.paperPending = paper;
            }
            d.scanner.stop();
            in.fromScanThread = true;
            break;
        case 3: {
            // Its results go straight to the caller without terminate, so the libraries stay
            // loaded for the next attempt.
            int r = scanBatch(d, kPageFile);
            if (r != 0)
                return r;
            break;
        }
        default: ok = scanDirect(d, kPageFile, d.settings.showSetup != 0); break;
        }
        if (!ok) {
            terminate(d);
            return kFpNoImage;
        }
        // Tells the caller where the scanned page lies. A caller that reuses the structure must
        // empty ImagePath first, or the next call reads this file again instead of scanning.
        std::snprintf(page->ImagePath, sizeof page->ImagePath, "%s", kPageFile);
        in.file = kPageFile;
    }
    // Filled only now, since terminate sets the library pointers to null and a reload fetches them
    // anew. CharRecog and FpCheckAreaOk take no context and find the page through drv(), which is
    // the same d.page the pipeline works on.
    PipelineHooks hooks;
    hooks.setImage = d.libs.setImage;
    hooks.getBlock = d.libs.getBlock;
    hooks.eraseLine = d.eraseLine;
    hooks.charRecog = &CharRecog;
    hooks.checkAreaOk = &FpCheckAreaOk;
    hooks.cleanAmount = &cleanAmountArea;
    int r = runPagePipeline(d.page, in, hooks, *page);
    // Any other result leaves the libraries loaded; only a page read to the end releases them.
    if (r != kFpOk)
        return r;
    terminate(d);
    return kFpOk;
}

int checkCipher(Driver& d)
{
    // Only ever sets cipherAccepted: a later failing check does not take it back. The mask goes to
    // the caller, with 0 for a pass.
    int mask = checkCipherArea(d.page.blocks);
    if (mask == 0)
        d.page.cipherAccepted = true;
    return mask;
}

// Turns any C++ exception into the given result, because none may travel into a host that calls
// through the C interface.
template <typename F> int32_t guarded(int32_t onFailure, F&& f)
{
    try {
        return f();
    } catch (...) {
        return onFailure;
    }
}

} // namespace

} // namespace corvane

using namespace corvane;

CORVANE_EXPORT int32_t FpScannerInitialize()
{
    return guarded(kFpLibraryFailed, [] { return initialize(drv()); });
}

CORVANE_EXPORT int32_t FpScannerTerminate(int32_t)
{
    return guarded(0, [] { return terminate(drv()); });
}

CORVANE_EXPORT int32_t FpSetScannerMode(int32_t mode)
{
    // Only the lowest bit counts: 3 is stored as 1 and 2 as 0. This copy answers FpGetScannerMode,
    // the one in control is for the scanner.
    drv().scannerMode = mode & 1;
    drv().control.scannerMode = mode & 1;
    return 1;
}

CORVANE_EXPORT int32_t FpGetScannerMode()
{
    return drv().scannerMode;
}

CORVANE_EXPORT int32_t FpGetNewPage(FpPageResult* page)
{
    return guarded(kFpNoPage, [&] { return getNewPage(drv(), page); });
}

CORVANE_EXPORT int32_t FpGetPageChoice(FpPageResult*, uint8_t* flags)
{
    // Sample collection (the only use of the operator's corrections) is not
    // part of this build: the page choice changes nothing.
    (void)flags;
    return 1;
}

CORVANE_EXPORT int32_t FpCancelScanning()
{
    return guarded(0, [] {
        // Acts on scan path 1 only; on the others the call does nothing and still returns 0.
        if (drv().settings.scanPath == 1 && drv().twain.ok())
            drv().twain.scanEnd();
        return 0;
    });
}

CORVANE_EXPORT int32_t FpGetCharOCRInfo(CharOcrInfo* info)
{
    if (!info)
        return 0;
    const PageState& st = drv().page;
    // The caller's area and position are the key. kept is searched before cipher, so its record
    // wins if both lists hold the same key; without a match the caller's structure stays
    // unchanged.
    for (const auto* list : {&st.kept, &st.cipher}) {
        for (const CharOcrInfo& k : *list) {
            if (k.area == info->area && k.position == info->position) {
                std::memcpy(info, &k, sizeof k);
                return 1;
            }
        }
    }
    return 0;
}

CORVANE_EXPORT int32_t CharRecog(int32_t area, int32_t index, int32_t cipherInk, CharBox* box, uint8_t** rows)
{
    return guarded(-1, [&] {
        Driver& d = drv();
        // Until the libraries are loaded all pointers stay null, and recogniseBox has to cope with
        // that.
        RecogFunctions fn;
        if (d.librariesLoaded) {
            fn.setRange = d.setRange;
            fn.recognize = d.recognize;
            fn.engineState = d.engineState;
            fn.first = d.libs.billRecog;
            fn.second = d.libs.hRecog;
        }
        RecogPage page;
        page.width = d.page.width;
        page.height = d.page.height;
        page.grey = d.page.hasGrey() ? &d.page.grey : nullptr;
        // An area outside the table keeps lineHeight at 0, which stands for unknown, instead of
        // indexing past the array.
        if (area >= 0 && area < kBlockCount)
            page.lineHeight = d.page.lineHeight[static_cast<size_t>(area)];
        return recogniseBox(fn, page, area, index, cipherInk, box, rows);
    });
}

CORVANE_EXPORT int32_t FpCheckAreaOk()
{
    // An exception gives 1, the same as a failed cipher line, so an error is never taken for an
    // accepted cipher.
    return guarded(1, [] { return checkCipher(drv()); });
}

CORVANE_EXPORT int32_t FpTwainSetup()
{
    // Returns 0 whether or not a setup scan took place, so the result tells a host nothing about
    // it.
    return guarded(0, [] {
        Driver& d = drv();
        if (!d.twain.ok())
            return 0;
        prepareWorkFolder();
        if (d.settings.scanPath == 2) {
            if (!d.scanner.started())
                d.scanner.start();
            d.scanner.setupScan();
        } else {
            setupScanDirect(d);
        }
        return 0;
    });
}

CORVANE_EXPORT int32_t FpSelectSource()
{
    return guarded(0, [] {
        Driver& d = drv();
        if (!ensureLibraries(d))
            return 0;
        // Without the TWAIN wrapper the result is 0. The libraries are released afterwards in
        // either case.
        int r = d.twain.ok() ? d.twain.selectSource(nullptr) : 0;
        terminate(d);
        return r;
    });
}

CORVANE_EXPORT int32_t FpScanerSetting(const char*)
{
    // Unlike FpTwainSetup this needs the recognition libraries and releases them at the end. The 1
    // says that they loaded, not that a scan was made: it is returned without TWAIN as well.
    return guarded(0, [] {
        Driver& d = drv();
        if (!ensureLibraries(d))
            return 0;
        if (d.twain.ok()) {
            prepareWorkFolder();
            if (d.settings.scanPath == 2) {
                if (!d.scanner.started())
                    d.scanner.start();
                d.scanner.setupScan();
            } else {
                setupScanDirect(d);
            }
        }
        terminate(d);
        return 1;
    });
}

// Entry addresses by ordinal; slot 11 is not used by this driver.
CORVANE_EXPORT void* const OrdinalTable[16] = {
    nullptr,
    nullptr,
    reinterpret_cast<void*>(&FpScannerInitialize),
    reinterpret_cast<void*>(&FpScannerTerminate),
    reinterpret_cast<void*>(&FpSetScannerMode),
    reinterpret_cast<void*>(&FpGetScannerMode),
    reinterpret_cast<void*>(&FpGetNewPage),
    reinterpret_cast<void*>(&FpGetPageChoice),
    reinterpret_cast<void*>(&FpCancelScanning),
    reinterpret_cast<void*>(&FpGetCharOCRInfo),
    reinterpret_cast<void*>(&CharRecog),
    nullptr,
    reinterpret_cast<void*>(&FpCheckAreaOk),
    reinterpret_cast<void*>(&FpTwainSetup),
    reinterpret_cast<void*>(&FpSelectSource),
    reinterpret_cast<void*>(&FpScanerSetting),
};
// Must equal the size of OrdinalTable. Unused slots are null, so a host has to test an entry
// before calling it.
CORVANE_EXPORT const int OrdinalCount = 16;

namespace {
// The library initialises itself once while it is being loaded.
__attribute__((constructor)) void corvaneOnLoad()
{
    // Binding comes before FpScannerInitialize, whose loadLibraries tests the pointers bound here.
    // An exception is swallowed because it must not leave a load-time constructor; whatever was
    // not bound by then stays null.
    corvane::Driver& d = corvane::drv();
    try {
        corvane::bindAtLoad(d);
    } catch (...) {
    }
    // Holds only around this one call, so that initialize leaves the batch scanner alone while the
    // loader is at work. The result is not used; ensureLibraries tries again on later calls.
    d.loading = true;
    FpScannerInitialize();
    d.loading = false;
}
} // namespace
