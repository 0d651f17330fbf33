// The SANE device of the wrapper: opening it, setting its options for a
// session and reading a frame. Worker thread only.
#pragma once

#include <sane/sane.h>

#include <string>
#include <vector>

#include "imaging/image.h"
#include "wrapper.h"

namespace twscan {

void closeDevice(State& st);
std::vector<std::string> listDevices(State& st, bool network);
bool openDevice(State& st, const Stored& stored);

struct Configured {
    bool deviceBrightness = false;
    bool deviceContrast = false;
};

// The settings a started page was scanned with: a pending page is kept only
// while they stay the same.
std::string sessionKey(const Session& s, bool feeder, const Stored& stored);
Configured configure(SANE_Handle h, const Session& s, bool feeder, const Stored& stored, LastScan& last);
// Reads one frame of a started scan; the status that ended it on failure.
SANE_Status readFrame(SANE_Handle h, imaging::Image& img, int dpi);

} // namespace twscan
