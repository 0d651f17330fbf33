// The wrapper's entry points.
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "adjust.h"
#include "cboundary/cboundary.h"
#include "imaging/imagefile.h"
#include "platform/paths.h"
#include "sane_device.h"
#include "wrapper.h"

namespace fs = std::filesystem;

using namespace twscan;

// A fresh Session replaces the shared one and just the filter is carried over, so a
// TwainSetADFconfig call has to come after this one to count.
TARVIK_EXPORT int TwainScanStart(void*, int showDialog, int pixelType, int resolution, int brightness, int contrast,
                                 int left, int top, int width, int height, int rotation, int invert)
{
    Session s;
    s.showDialog = showDialog;
    s.pixelType = pixelType;
    s.resolution = resolution > 0 ? resolution : 300;
    s.brightness = brightness;
    s.contrast = contrast;
    s.left = left;
    s.top = top;
    s.width = width;
    s.height = height;
    s.rotation = rotation;
    s.invert = invert;
    SelectSink sink;
    {
        // The lock covers just the two copies: the dialog and the worker call below can take long
        // and must not hold up the other entry points.
        std::lock_guard lock(g_mutex);
        s.filter = g_session.filter;
        sink = g_sink;
    }
    if (showDialog && sink) {
        // The source's own dialog: the operator may change source, mode,
        // resolution, area and feeder for this session (kept for the session
        // even when it cannot be saved). Messages go where the dialog goes.
        std::string readError;
        Stored stored = readStored(&readError);
        reportStoredError(readError);
        SourceSettings io;
        io.source = stored.source;
        io.pixelType = s.pixelType;
        io.resolution = s.resolution;
        io.left = s.left;
        io.top = s.top;
        io.width = s.width;
        io.height = s.height;
        io.useFeeder = stored.feeder;
        auto devices = worker().call([&] { return listDevices(g_state, stored.network); });
        // A declined dialog keeps the settings passed in, and the call still returns 1.
        if (sink(devices, io, true)) {
            s.pixelType = io.pixelType;
            s.resolution = io.resolution;
            s.left = io.left;
            s.top = io.top;
            s.width = io.width;
            s.height = io.height;
            s.feeder = io.useFeeder ? 1 : 0;
            storeChoice(io);
        }
    }
    std::lock_guard lock(g_mutex);
    g_session = s;
    return 1;
}

TARVIK_EXPORT int TwainSetADVParameter(int, int filter, int)
{
    std::lock_guard lock(g_mutex);
    g_session.filter = filter;
    return 1;
}

// Overrides the stored feeder choice until TwainScanEnd puts back -1 or TwainScanStart replaces
// the session.
TARVIK_EXPORT int TwainSetADFconfig(int useFeeder)
{
    std::lock_guard lock(g_mutex);
    g_session.feeder = useFeeder ? 1 : 0;
    return 1;
}

TARVIK_EXPORT int TwainScanImage(const char* path)
{
    if (!path || !*path)
        return 0;
    return cboundary::guarded(0, [&] {
        Session s;
        {
            // Works on a copy, so a session changed meanwhile does not affect the page being
            // scanned.
            std::lock_guard lock(g_mutex);
            s = g_session;
        }
        imaging::Image img;
        bool devBright = false, devContrast = false;
        // Just the scan runs on the worker; adjusting, turning and writing stay on the calling
        // thread.
        bool ok = worker().call([&] { return scanPage(s, img, devBright, devContrast); });
        if (!ok)
            return 0;
        // A value the device has taken over is passed as 0, otherwise it would be applied twice.
        adjust(img, devBright ? 0 : s.brightness, devContrast ? 0 : s.contrast, s.invert != 0);
        rotate(img, s.rotation);
        plat::makeDirs(plat::folderOf(path));
        // scanPage has already succeeded by now, so a failed write must record its own error.
        if (imaging::writeImageFile(path, img) != 0) {
            g_lastError = kScanFailed;
            return 0;
        }
        return 1;
    });
}

TARVIK_EXPORT int TwainScanEnd()
{
    // The device stays open and a page started ahead stays pending, so that
    // the next session goes on with the same batch.
    std::lock_guard lock(g_mutex);
    g_session.feeder = -1;
    return 1;
}

TARVIK_EXPORT int TwainHavePaper()
{
    return cboundary::guarded(0, [] { return worker().call([] { return havePaper(); }) ? 1 : 0; });
}

// info must point to at least 76 writable bytes, which are cleared before the name goes in at
// offset 8.
TARVIK_EXPORT int TwainGetDSInfo(void* info)
{
    if (!info)
        return 0;
    auto* p = static_cast<char*>(info);
    std::memset(p, 0, 76);
    std::string name;
    {
        std::lock_guard lock(g_mutex);
        name = g_last.source;
    }
    // Before the first scan there is no last source, so the stored one is named.
    if (name.empty())
        name = readStored().source;
    // At most 31 characters go into bytes 8 to 38; byte 39 stays 0 from the memset and ends a name
    // that was cut.
    std::strncpy(p + 8, name.c_str(), 31);
    return 1;
}

// Null counts as an empty name. The result says whether a mapped source came out, not whether a
// device could be opened.
TARVIK_EXPORT int TwainSetSourceName(const char* name)
{
    return cboundary::guarded(0, [&] {
        setSourceName(name ? name : "");
        return mappedSource().empty() ? 0 : 1;
    });
}

TARVIK_EXPORT int TwainSelectSource(void*)
{
    return cboundary::guarded(0, [&] {
        std::string readError;
        Stored stored = readStored(&readError);
        reportStoredError(readError);
        auto devices = worker().call([&] { return listDevices(g_state, stored.network); });
        SourceSettings io;
        io.source = stored.source;
        io.useFeeder = stored.feeder;
        SelectSink sink;
        {
            std::lock_guard lock(g_mutex);
            sink = g_sink;
        }
        if (sink) {
            // Declining leaves before storeChoice, so the stored source stays.
            if (!sink(devices, io, false))
                return 0;
        } else if (io.source.empty()) {
            // Headless: the stored choice stands; without one, the first device.
            if (devices.empty())
                return 0;
            io.source = devices.front();
        }
        // A choice that is not saved is no choice: the next scan would not use it.
        return storeChoice(io) ? 1 : 0;
    });
}

TARVIK_EXPORT int TwainGetLastError()
{
    return g_lastError;
}

TARVIK_EXPORT int TwainOpenSource()
{
    return cboundary::guarded(0, [&] {
        Stored stored = readStored();
        if (isFolder(stored.source)) {
            // A folder needs no device, just an existing directory. "folder:" has 7 characters, so
            // substr(7) is the path, and the error_code form answers false instead of throwing.
            std::error_code ec;
            return fs::is_directory(plat::resolvePath(stored.source.substr(7)), ec) ? 1 : 0;
        }
        return worker().call([&] { return openDevice(g_state, stored); }) ? 1 : 0;
    });
}

// A null sink brings back the headless way: TwainScanStart shows no dialog and TwainSelectSource
// decides by itself.
TARVIK_EXPORT void TwainSetSelectSink(SelectSink sink)
{
    std::lock_guard lock(g_mutex);
    g_sink = sink;
}

TARVIK_EXPORT void TwainGetLastScan(LastScan* out)
{
    if (!out)
        return;
    // Copied under the lock so that the fields belong to one scan, not to a mix of two.
    std::lock_guard lock(g_mutex);
    *out = g_last;
}
