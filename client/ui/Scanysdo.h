// The recognition driver bound by the client, and the scan thread that asks
// it for one page after another.
#pragma once

#include <QThread>
#include <string>

#include "fpapi.h"
#include "platform/dynlib.h"

namespace tarvik {

class TYSScanForm;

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

// Message for a page result code the operator must hear of; null for codes
// that end the run (2) or carry a page.
const char* PageCodeMessage(int code);

// One scan run: pages until the driver reports that none follows. Every step
// that touches the window, the driver or the database runs synchronously on
// the window's thread; this thread only waits for the operator and submits
// invoices.
class scanYSdo : public QThread {
    Q_OBJECT
public:
    explicit scanYSdo(TYSScanForm* form);

protected:
    void run() override;

private:
    // Runs fn on the window's thread and waits for it; false when the
    // window is closing, in which case the run ends.
    template <typename F> bool onWindow(F&& fn);

    TYSScanForm* form_;
};

} // namespace tarvik
