/*
 * Reads the driver's settings from a profile file, fills the batch scanner's parameter block and
 * runs the thread that scans for the threaded path. Caller and thread share b_: the caller posts a
 * command (1 scan, 2 end, 3 setup scan) and the thread answers through state (3 busy, 1 page
 * ready, 2 failed; 0 is idle). start must come before takePage and setupScan, which poll until
 * state leaves 3. A page travels as the file kThreadPageFile, which takePage copies to its target
 * before it may order the next one.
 */
#include "session.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/message.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace corvane {

// A key absent from the section keeps the value of base, so one section can be laid over another.
// Contrast, feeder, binarisation, setup and sample settings are not read here and come from base
// unchanged.
Settings readScanSection(const std::string& file, const char* section, const Settings& base)
{
    Settings s = base;
    auto scan = [&](const char* key, int def) { return plat::getProfileInt(section, key, def, file); };
    s.scanPath = static_cast<ScanPath>(scan("Dorrel", static_cast<int>(base.scanPath)));
    s.pixelType = scan("ScanImageType", base.pixelType);
    s.resolution = scan("ScanImageRes", base.resolution);
    s.invert = scan("ScanImageInvert", base.invert);
    s.rotate = scan("ScanImageRotate", base.rotate);
    s.filter = scan("ScanImageFilter", base.filter);
    s.left = scan("ScanImageLeft", base.left);
    s.top = scan("ScanImageTop", base.top);
    s.width = scan("ScanImageWidth", base.width);
    s.height = scan("ScanImageHeight", base.height);
    s.bright = scan("ScanImageBright", base.bright);
    return s;
}

Settings readSettingsFile(const std::string& file)
{
    Settings s = readScanSection(file, "Scan", Settings{});
    auto scan = [&](const char* key, int def) { return plat::getProfileInt("Scan", key, def, file); };
    s.contrast = scan("ScanImageContrast", 0);
    s.useFeeder = scan("ScanWithADF", 0);
    s.binMethod = scan("BinMethod", 0);
    // Out of range goes to block adaptive, so -1 and 9 both give 6; binarise itself would fall
    // back to the histogram method.
    if (s.binMethod < 0 || s.binMethod > 6)
        s.binMethod = 6;
    s.showSetup = plat::getProfileInt("Twain", "ShowSetup", 0, file);
    s.sampleCollect = plat::getProfileInt("Recognize", "SampleCollect", 0, file);
    return s;
}

bool TwainApi::ok() const
{
    return scanStart && scanImage && scanEnd && havePaper && setAdv && setAdf && getDsInfo && selectSource;
}

void fillMScanParams(MScanParams& p, const Settings& s, const std::string& target)
{
    std::memset(&p, 0, sizeof p);
    p.size = sizeof(MScanParams);
    // Pixel types count the other way round here: 0 gives 2, 1 gives 1 and 2 gives 0, while 5
    // gives -3, which is raised to 0.
    int mode = 2 - s.pixelType;
    p.pixelMode = mode < 0 ? 0 : mode > 2 ? 2 : mode;
    p.resolution = s.resolution;
    p.brightness = s.bright;
    p.brightness2 = s.bright;
    // The division truncates: 850 at resolution 300 gives 2550. Right and bottom convert the sum,
    // so the loss is not taken twice: left 33 and width 33 at 150 give 49 and 99, not 98.
    auto px = [&](int hundredths) { return static_cast<int16_t>(static_cast<int64_t>(hundredths) * s.resolution / 100); };
    p.left = px(s.left);
    p.top = px(s.top);
    p.right = px(s.left + s.width);
    p.bottom = px(s.top + s.height);
    p.batchMode = 3;
    std::snprintf(p.title, sizeof p.title, "%s", "FP Scan");
    std::snprintf(p.path, sizeof p.path, "%s", target.c_str());
    p.useFeeder = s.useFeeder ? 1 : 0;
}

// ------------------------------------------------------------ LScanner

namespace {
void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
void removeFile(const char* systemPath) { std::remove(plat::resolvePath(systemPath).c_str()); }
} // namespace

LScanner::~LScanner()
{
    // A thread still running at unload is asked once more and left detached
    // rather than blocking the process.
    if (thread_.joinable()) {
        b_.stopRequested = 1;
        int idle = 0;
        // Replaces only an idle 0: a pending scan command stays, and the thread then ends through
        // stopRequested. The wait below is about 15 * 70 = 1050 ms at most.
        b_.command.compare_exchange_strong(idle, 2);
        for (int i = 0; i < 15 && b_.running; ++i)
            sleepMs(70);
        if (b_.running)
            thread_.detach();
        else
            thread_.join();
    }
}

void LScanner::start()
{
    if (started_)
        return;
    if (thread_.joinable())
        thread_.join();  // a thread finishing its last scan after a stop
    // A page scanned ahead before the last stop stays ready for the next take.
    if (b_.state != 1) {
        b_.state = 0;
        b_.paper = 0;
    }
    b_.command = 0;
    b_.stopRequested = 0;
    b_.running = 1;
    thread_ = std::thread([this] { run(); });
    started_ = true;
}

void LScanner::run()
{
    auto open = [&](bool dialog) {
        twain_.scanStart(nullptr, dialog ? 1 : 0, b_.pixelType, b_.resolution, b_.brightness, b_.contrast,
                         b_.left, b_.top, b_.width, b_.height, b_.rotation, b_.invert);
        twain_.setAdv(0, b_.filter, 0);
        twain_.setAdf(b_.useFeeder);
    };
    open(b_.showDialog != 0);
    for (;;) {
        // A requested scan is carried out before a stop is honoured, so that
        // a page asked for ahead is never left half taken.
        int cmd = b_.command;
        if (cmd == 1) {
            b_.state = 3;
            removeFile(kThreadPageFile);
            if (!twain_.scanImage(kThreadPageFile)) {
                b_.paper = 0;
                b_.state = 2;
            } else {
                if (b_.sourceName[0] == 0) {
                    char info[76] = {};
                    twain_.getDsInfo(info);
                    std::memcpy(b_.sourceName, info + 8, sizeof b_.sourceName - 1);
                }
                // The file and paper are complete before state becomes 1, because takePage reads
                // both as soon as state leaves 3.
                b_.paper = twain_.havePaper() ? 1 : 0;
                b_.state = 1;
            }
            int expected = 1;
            b_.command.compare_exchange_strong(expected, 0);
        } else if (cmd == 3) {
            b_.state = 3;
            twain_.scanEnd();
            open(true);
            removeFile(kThreadPageFile);
            twain_.scanImage(kThreadPageFile);
            open(b_.showDialog != 0);
            b_.state = 1;
            int expected = 3;
            b_.command.compare_exchange_strong(expected, 0);
        } else if (cmd == 2 || b_.stopRequested) {
            break;
        }
        if (b_.command == 0 && b_.stopRequested)
            break;
        sleepMs(50);
    }
    // The source is closed before running falls to 0, since stop then joins the thread and its
    // caller may go on to unload the libraries.
    twain_.scanEnd();
    b_.command = 0;
    b_.running = 0;
}

bool LScanner::takePage(const std::string& target, bool& paperPending)
{
    if (b_.state == 0) {
        // state goes to 3 before the command is posted; the other way round, the result of a quick
        // scan could be overwritten by 3 and the loop below would never end.
        b_.state = 3;
        b_.command = 1;
    }
    while (b_.state == 3)
        sleepMs(25);
    if (b_.state == 2) {
        b_.state = 0;
        return false;
    }
    if (b_.state == 1) {
        std::string from = plat::resolvePath(kThreadPageFile);
        std::string to = plat::resolvePath(target);
        FILE* in = std::fopen(from.c_str(), "rb");
        FILE* out = in ? std::fopen(to.c_str(), "wb") : nullptr;
        bool ok = in && out;
        char buf[65536];
        size_t k;
        while (ok && (k = std::fread(buf, 1, sizeof buf, in)) > 0)
            ok = std::fwrite(buf, 1, k, out) == k;
        if (in)
            std::fclose(in);
        if (out && std::fclose(out) != 0)
            ok = false;
        b_.state = 0;
        if (!ok)
            return false;
    }
    paperPending = b_.paper == 1;
    // Orders the next page ahead. This comes after the copy is closed, since the thread deletes
    // kThreadPageFile first, and after paper is read, since the scan rewrites it.
    if (b_.scannerMode == 0 && b_.paper == 1) {
        b_.state = 3;
        b_.command = 1;
    }
    return true;
}

// Gives the thread about a second to end. On a timeout outside a scan started_ stays set, so start
// does not launch a second thread beside the first.
void LScanner::stop()
{
    if (!started_)
        return;
    b_.stopRequested = 1;
    int idle = 0;
    b_.command.compare_exchange_strong(idle, 2);
    for (int i = 0; i < 15 && b_.running; ++i)
        sleepMs(70);
    if (!b_.running) {
        thread_.join();
        started_ = false;
        return;
    }
    if (b_.state == 3) {
        // Inside a scan: the thread ends by itself when the scan is done; the
        // next start waits for it and takes the page it scanned.
        started_ = false;
        return;
    }
    plat::showMessage("等待超时，扫描线程无法退出!", "LScanner");
}

void LScanner::setupScan()
{
    if (b_.state == 0) {
        b_.state = 3;
        b_.command = 3;
    }
    while (b_.state == 3)
        sleepMs(25);
    // Back to 0 rather than 1, so the setup page is not handed out and the next takePage orders a
    // scan of its own.
    b_.state = 0;
}

} // namespace corvane
