/*
 * Loads the recognition library and takes over its seven entry points all together or not at all,
 * so bound() stays false when a first bind fails.
 */
#include "driverbinding.h"

#include "platform/message.h"

namespace tarvik {

bool DriverBinding::bind(const std::string& programFolder) {
    if (!lib.open(programFolder + "Brindle.dll")) {
        plat::showMessage("载入识别软件时出错！", {}, plat::MsgIcon::Warning);
        return false;
    }
    // The symbols go into locals first; a single missing one leaves the members as they were.
    auto init = lib.get<FpScannerInitializeFn>("FpScannerInitialize");
    auto term = lib.get<FpScannerTerminateFn>("FpScannerTerminate");
    auto page = lib.get<FpGetNewPageFn>("FpGetNewPage");
    auto setMode = lib.get<FpSetScannerModeFn>("FpSetScannerMode");
    auto getMode = lib.get<FpGetScannerModeFn>("FpGetScannerMode");
    auto source = lib.get<FpSelectSourceFn>("FpSelectSource");
    auto setting = lib.get<FpScanerSettingFn>("FpScanerSetting");
    if (!init || !term || !page || !setMode || !getMode || !source || !setting) {
        plat::showMessage("初始化识别软件时出错！", {}, plat::MsgIcon::Warning);
        return false;
    }
    FpScannerInitialize = init;
    FpScannerTerminate = term;
    FpGetNewPage = page;
    FpSetScannerMode = setMode;
    FpGetScannerMode = getMode;
    FpSelectSource = source;
    FpScanerSetting = setting;
    // Comes last, so a library that lacks one of the entry points is not initialised.
    FpScannerInitialize();
    return true;
}

} // namespace tarvik
