/*
 * Holds the one driver state and the small steps that the exports run on it. Settings are read
 * from the driver's folder and copied into the scan control block, so later changes to them reach
 * a scan only through applySettings. Kept records are looked up, and single boxes read, from the
 * page last stored in that state.
 */
#include "driver_state.h"

#include <cstring>

namespace corvane {

Driver& drv()
{
    static Driver* d = new Driver;  // lives as long as the process
    return *d;
}

void readSettings(Driver& d)
{
    d.settings = readSettingsFile(d.folder + kSettingsName);
    applySettings(d);
}

void applySettings(Driver& d)
{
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

void setScannerMode(Driver& d, int32_t mode)
{
    // Only the lowest bit counts, so 3 gives 1 and 2 gives 0; both copies must stay equal.
    d.scannerMode = mode & 1;
    d.control.scannerMode = mode & 1;
}

int cancelScanning(Driver& d)
{
    // Other scan paths have nothing to end here, and the result is 0 either way.
    if (d.settings.scanPath == ScanPath::DirectEndsSession && d.twain.ok())
        d.twain.scanEnd();
    return 0;
}

int twainSetup(Driver& d)
{
    if (d.twain.ok())
        runSetupScan(d);
    return 0;
}

int32_t findKeptRecord(const PageState& st, CharOcrInfo* info)
{
    if (!info)
        return 0;
    // The kept list is searched before the cipher list, so its record wins when both match.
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

int32_t readPageBox(Driver& d, int32_t area, int32_t index, int32_t cipherInk, CharBox* box, uint8_t** rows,
                    const AreaClasses& classes)
{
    RecogFunctions fn;
    // Without loaded libraries the functions keep their defaults.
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
    if (area >= 0 && area < kBlockCount)
        page.lineHeight = d.page.lineHeight[static_cast<size_t>(area)];
    return recogniseBox(fn, page, area, index, cipherInk, box, rows, classes);
}

} // namespace corvane
