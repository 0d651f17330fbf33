// The driver's process-wide state and the steps that its exports run:
// loading the recognition libraries and getting a page by the scan path.
#pragma once

#include <string>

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
// One scan with the source's own dialog into the page file.
void runSetupScan(Driver& d);

} // namespace corvane
