// The wrapper's session: the settings of the scan in progress, the stored
// source choice, the worker thread's device state, and scanning one page.
#pragma once

#include <sane/sane.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "imaging/image.h"
#include "twscan.h"
#include "worker.h"

namespace twscan {

struct Session {
    int showDialog = 0;
    int pixelType = 3;
    int resolution = 300;
    int brightness = 0, contrast = 0;
    int left = 0, top = 0, width = 826, height = 1169;
    int rotation = 0, invert = 0, filter = 0;
    int feeder = -1;  // -1: the stored choice
};

struct Stored {
    std::string source;
    bool feeder = false;
    std::string options;
    bool network = false;
};

// State touched only on the worker thread.
struct State {
    bool saneReady = false;
    SANE_Handle handle = nullptr;
    std::string openName;
    bool pending = false;        // a page started ahead and not yet read
    std::string pendingKey;      // the settings the pending page was started with
    bool emptyLatched = false;   // the feeder reported no documents
    // Folder feeder.
    std::vector<std::string> files;
    std::string folder;
    size_t next = 0;
    bool folderListed = false;
};

Worker& worker();

extern std::mutex g_mutex;  // guards the fields below (caller side)
extern Session g_session;
extern SelectSink g_sink;
extern LastScan g_last;
extern State g_state;  // worker thread only
extern std::atomic<int> g_lastError;

// The stored choice; a registry that cannot be read gives the defaults and
// its error in *error. Any thread.
Stored readStored(std::string* error = nullptr);
// The TWAIN product name set by TwainSetSourceName (empty: none), and the
// source that the registry maps it to (empty: no entry).
void setSourceName(const std::string& name);
std::string mappedSource(std::string* error = nullptr);
// Saves the choice; false after telling the operator why it could not be
// saved. The caller's thread only: the message may wait for the window.
bool storeChoice(const SourceSettings& s);
// Tells the operator of an error from readStored (nothing when empty). The
// caller's thread only.
void reportStoredError(const std::string& error);
bool isFolder(const std::string& source);

// Scans one page into img. Worker thread.
bool scanPage(const Session& s, imaging::Image& img, bool& deviceBrightness, bool& deviceContrast);
// Whether the feeder holds paper: the next page is started and kept pending.
bool havePaper();

} // namespace twscan
