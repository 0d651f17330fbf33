#include "driver_state.h"

namespace corvane {

Driver& drv()
{
    static Driver* d = new Driver;  // lives as long as the process
    return *d;
}

void readSettings(Driver& d)
{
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

} // namespace corvane
