// Scanner session: the settings file, the recognition libraries and the four
// scan paths that leave a page in a file.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "fpapi.h"
#include "segapi.h"
#include "platform/dynlib.h"

#include "twscan.h"
#include "mscan.h"
#include "recocore.h"
#include "twrecbill.h"
#include "twrech.h"
#include "twrece.h"
#include "form.h"

namespace corvane {

// Working files at fixed paths.
inline constexpr const char* kPageFile = "c:\\temp1.tif";
inline constexpr const char* kThreadPageFile = "c:\\ScanTemp.tif";
inline constexpr const char* kSettingsName = "simpleYS.cfg";

// How a page is scanned, by its "Dorrel" setting.
enum class ScanPath : int {
    Direct = 0,             // TWAIN in the calling thread
    DirectEndsSession = 1,  // as Direct; terminating or cancelling also ends the TWAIN session
    Thread = 2,             // TWAIN through the driver's scan thread
    Batch = 3,              // the batch scanner library
};

struct Settings {
    ScanPath scanPath = ScanPath::Direct;  // "Dorrel"
    int pixelType = 3;       // "ScanImageType"
    int resolution = 300;    // "ScanImageRes"
    int invert = 0;
    int rotate = 0;
    int filter = 0;
    int left = 0, top = 0, width = 826, height = 1169;  // hundredths of an inch
    int bright = 0;
    int contrast = 0;
    int useFeeder = 0;       // "ScanWithADF"
    int binMethod = 0;       // 0..6
    int showSetup = 0;       // [Twain] "ShowSetup"
    int sampleCollect = 0;   // [Recognize] "SampleCollect"
};

// Reads the settings file of the given path; missing keys keep their defaults.
Settings readSettingsFile(const std::string& file);
// Reads the scan keys of one section over base: a missing key keeps base's value.
Settings readScanSection(const std::string& file, const char* section, const Settings& base);

// The scan thread's control block, shared with the thread without locks.
struct ScanControl {
    std::atomic<int32_t> scannerMode{0};
    std::atomic<int32_t> command{0};   // 0 none, 1 scan, 2 stop, 3 setup scan
    std::atomic<int32_t> showDialog{0};
    std::atomic<int32_t> state{0};     // 0 idle, 1 page ready, 2 failed, 3 busy
    std::atomic<int32_t> paper{0};
    std::atomic<int32_t> resolution{300}, brightness{0}, contrast{0}, width{826}, height{1169},
        rotation{0}, pixelType{3}, invert{0};
    char sourceName[32] = {};          // written by the thread only
    std::atomic<int32_t> filter{0}, useFeeder{0};
    std::atomic<int32_t> running{0};   // the thread handle: 0 when no thread runs
    std::atomic<int32_t> left{0}, top{0};
    std::atomic<int32_t> stopRequested{0};  // set by a stop, honoured after a requested scan
};

enum class ScanOutcome { Ok, NoImage };

// Function table of the TWAIN wrapper, bound at load.
struct TwainApi {
    plat::Library lib;
    TwainScanStartFn scanStart = nullptr;
    TwainScanImageFn scanImage = nullptr;
    TwainScanEndFn scanEnd = nullptr;
    TwainHavePaperFn havePaper = nullptr;
    TwainSetADVParameterFn setAdv = nullptr;
    TwainSetADFconfigFn setAdf = nullptr;
    TwainGetDSInfoFn getDsInfo = nullptr;
    TwainSelectSourceFn selectSource = nullptr;
    bool ok() const;
};

// Scan thread of path 2 (module LScanner).
class LScanner {
public:
    LScanner(ScanControl& block, TwainApi& twain) : b_(block), twain_(twain) {}
    ~LScanner();
    bool started() const { return started_; }
    void start();
    // Takes a page into target; false when the scan failed.
    bool takePage(const std::string& target, bool& paperPending);
    // Asks the thread to stop; shows the time-out message when it does not.
    void stop();
    void setupScan();

private:
    void run();
    ScanControl& b_;
    TwainApi& twain_;
    std::thread thread_;
    bool started_ = false;
};

// Batch scanner library "mscanv3.dll", loaded for path 3.
struct BatchScanner {
    plat::Library lib;
    MScanProbeFn probe = nullptr;
    MScanInitializeFn initialize = nullptr;
    MScanScanFn mscan = nullptr;
    MScanEndFn end = nullptr;
    MScanBatchStartFn batchStart = nullptr;
    MScanBatchGetImageFn batchGetImage = nullptr;
    MScanBatchEndFn batchEnd = nullptr;
    MScanScanFn adfScan = nullptr;
    bool bound = false;
};

// Fills the batch scanner's parameter block for one page.
void fillMScanParams(MScanParams& p, const Settings& s, const std::string& target);

// Recognition libraries loaded for a page.
struct RecognitionLibs {
    plat::Library latchet, twrecbill, twrech;
    SetImageFileFn setImageFile = nullptr;
    SetImageFn setImage = nullptr;
    GetBlockFn getBlock = nullptr;
    SegInitFn segInit = nullptr;
    LatchetEndFn latchetEnd = nullptr;
    ConvertIdCodesFn convertIdCodes = nullptr;
    TwrecbillAllocFn billAlloc = nullptr;
    TwrecbillFreeFn billFree = nullptr;
    TwrecbillRecogFn billRecog = nullptr;
    TwrechAllocFn hAlloc = nullptr;
    TwrechFreeFn hFree = nullptr;
    TwrechRecogFn hRecog = nullptr;
    std::string dictionary;  // content of "qzpenpda.lib"
};

} // namespace corvane
