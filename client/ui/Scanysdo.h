// The recognition driver bound by the client, and the scan thread that asks
// it for one page after another.
#pragma once

#include <QThread>
#include <string>

#include "fpapi.h"
#include "platform/dynlib.h"

namespace tarvik {

class PageCycle;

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

// One scan run on a thread of its own: the per-page cycle's run, whose
// steps the window runs synchronously on its own thread.
class scanYSdo : public QThread {
    Q_OBJECT
public:
    explicit scanYSdo(PageCycle& cycle);

protected:
    void run() override;

private:
    PageCycle& cycle_;
};

} // namespace tarvik
