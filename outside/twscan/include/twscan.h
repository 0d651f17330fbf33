// TWAIN wrapper "twscanYS.dll" over SANE. One scanning session at a time;
// every SANE call runs on the wrapper's own worker thread.
//
// Sources: the SANE devices (local ones only unless TWSCAN_NETWORK=1) and a
// folder feeder ("folder:<path>"): pages taken in name order from a folder
// (".tif", ".bmp", ".gif", ".jpg"), paper while files remain. The source in
// use is the one mapped to the product named by TwainSetSourceName, else the
// registry value "Source" under HKEY_CURRENT_USER\Software\Holvane\twscanYS,
// else $TWSCAN_SOURCE, else the first SANE device.
//
// Lengths are hundredths of an inch; pixel type 0 black and white, 1 grey,
// 2 or more colour.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {

int TwainScanStart(void* owner, int showDialog, int pixelType, int resolution, int brightness,
                   int contrast, int left, int top, int width, int height, int rotation, int invert);
// Scans one page into a TIFF (or, by its extension, BMP/GIF/JPEG) file.
// Non-zero on success, 0 when no image came.
int TwainScanImage(const char* path);
int TwainScanEnd();
// Non-zero while the feeder still holds paper after the last scan.
int TwainHavePaper();
int TwainSetADVParameter(int a, int filter, int c);
int TwainSetADFconfig(int useFeeder);
// Fills a 76-byte description: the source name (NUL-terminated) at offset 8.
int TwainGetDSInfo(void* info);
// Shows the source selection through the selection sink; 1 chosen and saved,
// 0 cancelled or not saved (the operator is told why).
int TwainSelectSource(void* owner);

// Why the last TwainScanImage brought no image: 0 it did, 1 no documents
// (feeder empty), 2 the device failed (jam, cover open, I/O), 3 no source
// could be opened.
int TwainGetLastError();
// 1 when the configured source can be opened (for callers that probe).
int TwainOpenSource();

typedef int (*TwainScanStartFn)(void*, int, int, int, int, int, int, int, int, int, int, int);
typedef int (*TwainScanImageFn)(const char*);
typedef int (*TwainScanEndFn)();
typedef int (*TwainHavePaperFn)();
typedef int (*TwainSetADVParameterFn)(int, int, int);
typedef int (*TwainSetADFconfigFn)(int);
typedef int (*TwainGetDSInfoFn)(void*);
typedef int (*TwainSelectSourceFn)(void*);
typedef int (*TwainGetLastErrorFn)();
typedef int (*TwainOpenSourceFn)();

// Names the source of the following sessions by its TWAIN product name; an
// empty name (or none) returns to the stored choice. The name is looked up
// under the registry key "Sources" below the wrapper's key: its value there
// is the device name or "folder:<path>" that stands for that product. A name
// without an entry leaves the stored choice in use. Returns 1 when the name
// maps to a source, else 0.
int TwainSetSourceName(const char* name);
typedef int (*TwainSetSourceNameFn)(const char*);

} // extern "C"

namespace twscan {

enum ScanError : int { kScanOk = 0, kScanNoDocs = 1, kScanFailed = 2, kScanNoSource = 3 };

// The settings a source is asked for, and what it took.
struct SourceSettings {
    std::string source;      // device name or "folder:<path>"
    int pixelType = 3;
    int resolution = 300;
    int left = 0, top = 0, width = 826, height = 1169;  // hundredths of an inch
    bool useFeeder = false;
};

// Selection and settings sink: the client installs a dialog; without one the
// choice stored in the registry stands. Returns false when cancelled.
using SelectSink = bool (*)(const std::vector<std::string>& sources, SourceSettings& inOut,
                            bool settingsDialog);
extern "C" __attribute__((visibility("default"))) void TwainSetSelectSink(SelectSink sink);

// What the last scan asked the source for and what the source took
// (read back after every change; devices may clamp silently).
struct LastScan {
    std::string source;
    int askedResolution = 0;
    double askedLeftMm = 0, askedTopMm = 0, askedRightMm = 0, askedBottomMm = 0;
    int resolution = 0;
    double leftMm = 0, topMm = 0, rightMm = 0, bottomMm = 0;
    std::string mode;
    int depth = 0;
    bool feeder = false;
    int width = 0, height = 0;  // pixels of the page delivered
    int pages = 0;              // pages delivered since the wrapper was loaded
};
extern "C" __attribute__((visibility("default"))) void TwainGetLastScan(LastScan* out);

// Registry key of the wrapper's stored choice: "Source" (device name or
// "folder:<path>"), "Feeder" (dword), "Options" ("name=value;..." SANE
// options set before every scan), "NetworkDevices" (dword, 1 lists devices
// of SANE's network backends too).
inline constexpr const char* kRegistryKey = "HKEY_CURRENT_USER\\Software\\Holvane\\twscanYS";

} // namespace twscan
