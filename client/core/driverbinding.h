// The recognition driver bound by the client from its driver slot.
#pragma once

#include <string>

#include "fpapi.h"
#include "platform/dynlib.h"

namespace tarvik {

// The driver library under the driver slot name and its seven entry points.
struct DriverBinding {
    plat::Library lib;
    FpScannerInitializeFn FpScannerInitialize = nullptr;
    FpScannerTerminateFn FpScannerTerminate = nullptr;
    FpGetNewPageFn FpGetNewPage = nullptr;
    FpSetScannerModeFn FpSetScannerMode = nullptr;
    FpGetScannerModeFn FpGetScannerMode = nullptr;
    FpSelectSourceFn FpSelectSource = nullptr;
    FpScanerSettingFn FpScanerSetting = nullptr;

    // Loads programFolder + "Brindle.dll", binds the entry points and
    // initialises the driver; shows the binding messages on failure.
    bool bind(const std::string& programFolder);
    bool bound() const { return FpGetNewPage != nullptr; }
};

} // namespace tarvik
