// The driver's process-wide state and the steps that its exports run:
// loading the recognition libraries and getting a page by the scan path.
#pragma once

#include <string>

#include "charrecog.h"
#include "fpapi.h"
#include "pipeline.h"
#include "session.h"

#include "platform/dynlib.h"

#include "cboundary/cboundary.h"

// Exports that the driver also hands to its own components.
TARVIK_EXPORT int32_t CharRecog(int32_t area, int32_t index, int32_t cipherInk, CharBox* box, uint8_t** rows);
TARVIK_EXPORT int32_t FpCheckAreaOk();

namespace corvane {

struct Driver {
    // What tells one build of the driver from another: the segmentation
    // library's file, the page file a scan goes to, and the recogniser and
    // area check that the page's reading calls (the library's own exports).
    const char* latchetFile = LATCHET_FILE_NAME;
    const char* pageFile = kPageFile;
    CharRecogFn recogniser = nullptr;
    FpCheckAreaOkFn checkAreaOk = nullptr;

    std::string folder;  // the driver's own folder, with a trailing "/"
    Settings settings;
    bool librariesLoaded = false;
    bool loading = false;  // inside the library's own initialisation at load
    bool paperPending = true;
    int scannerMode = 0;

    // Bound when the library is loaded.
    TwainApi twain;
    plat::Library reco, english, form;
    LUMOCR_KernelInitFn kernelInit = nullptr;
    LUMOCR_SetSpeedFn setSpeed = nullptr;
    LUMOCR_SetRangeFn setRange = nullptr;
    LUMOCR_RecognizeFn recognize = nullptr;
    LUMOCR_KernelEndFn kernelEnd = nullptr;
    LoadEnglishLibraryFn loadEnglish = nullptr;
    FreeEnglishLibraryFn freeEnglish = nullptr;
    EraseLineFn eraseLine = nullptr;
    alignas(8) unsigned char engineState[LUMOCR_STATE_BYTES] = {};
    bool engineStarted = false;

    RecognitionLibs libs;
    ScanControl control;
    LScanner scanner{control, twain};
    BatchScanner batch;

    PageState page;  // the last page: its images, boxes and kept records
};

// The driver's state, made at first use.
Driver& drv();

// Reads the settings file beside the driver into the state and the scan
// thread's control block.
void readSettings(Driver& d);
// Hands the settings to the scan thread's control block.
void applySettings(Driver& d);

// Components bound at load: the TWAIN wrapper, the engine, the English
// library and the form-line eraser.
void bindAtLoad(Driver& d);
// Loads the recognition libraries unless they are loaded; false when one is
// missing (the operator is told which).
bool ensureLibraries(Driver& d);
void unloadLibraries(Driver& d);

// Session steps of the exports, by the configured scan path.
int initialize(Driver& d);
int terminate(Driver& d);
int getNewPage(Driver& d, FpPageResult* page);
// The page of a FpGetNewPage call as a file: the caller's image file
// (imagePath, imageSize bytes, not empty) or a scan by the configured scan
// path into d.pageFile, whose name then goes into imagePath. kFpOk with
// in.file set, else the call's result.
int acquirePage(Driver& d, char* imagePath, size_t imageSize, PageInput& in);
// Binds and starts the batch scanner library; false when it cannot be had.
bool startBatch(Driver& d);
// One scan with the source's own dialog into the page file.
void runSetupScan(Driver& d);

// Bodies of the exports that every build shares.
void setScannerMode(Driver& d, int32_t mode);
int cancelScanning(Driver& d);
int twainSetup(Driver& d);
// FpGetCharOCRInfo over the records kept for the last page.
int32_t findKeptRecord(const PageState& st, CharOcrInfo* info);
// CharRecog: one box of the current page read with the areas' classes.
int32_t readPageBox(Driver& d, int32_t area, int32_t index, int32_t cipherInk, CharBox* box, uint8_t** rows,
                    const AreaClasses& classes = {});

} // namespace corvane
