/*
 * Turns the stored and per-session settings into scanned pages, taken either from a folder of
 * files or from a SANE device. readStored settles which source applies, and scanPage and havePaper
 * both call it afresh, so a changed choice takes effect on the next page. The two share g_state:
 * scanPage configures, starts and reads a page, and havePaper may start the following one, which
 * the next scanPage then reads without starting again. Results go back through g_last, under
 * g_mutex, and g_lastError.
 */
#include "wrapper.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <thread>

#include "folder_feeder.h"
#include "platform/message.h"
#include "platform/registry.h"
#include "sane_device.h"

namespace twscan {

Worker& worker()
{
    // Built on the first call; at program exit its destructor joins the thread if one was started.
    static Worker w;
    return w;
}

std::mutex g_mutex;
Session g_session;
SelectSink g_sink = nullptr;
LastScan g_last;
State g_state;
std::atomic<int> g_lastError{kScanOk};

namespace {
std::mutex g_nameMutex;
std::string g_sourceName;  // guarded by g_nameMutex
} // namespace

void setSourceName(const std::string& name)
{
    std::lock_guard lock(g_nameMutex);
    g_sourceName = name;
}

// An unset name, a missing entry and a registry failure all give an empty string; only the failure
// writes *error, so an earlier message there survives otherwise.
std::string mappedSource(std::string* error)
{
    std::string name;
    {
        // The name is copied so that the lock is not held during the registry read.
        std::lock_guard lock(g_nameMutex);
        name = g_sourceName;
    }
    if (name.empty())
        return {};
    try {
        plat::Registry reg;
        return reg.readString(std::string(kRegistryKey) + "\\Sources", name).value_or("");
    } catch (const std::exception& e) {
        if (error)
            *error = e.what();
    }
    return {};
}

// Values read before a registry failure are kept, and the environment and mapping steps still run
// after it.
Stored readStored(std::string* error)
{
    Stored s;
    try {
        plat::Registry reg;
        s.source = reg.readString(kRegistryKey, "Source").value_or("");
        s.feeder = reg.readDword(kRegistryKey, "Feeder").value_or(0) != 0;
        s.options = reg.readString(kRegistryKey, "Options").value_or("");
        s.network = reg.readDword(kRegistryKey, "NetworkDevices").value_or(0) != 0;
    } catch (const std::exception& e) {
        if (error)
            *error = e.what();
    }
    // The environment counts only when the registry gave no source.
    if (s.source.empty())
        if (const char* env = std::getenv("TWSCAN_SOURCE"))
            s.source = env;
    // A product named by the driver takes the source mapped to it.
    if (std::string mapped = mappedSource(error); !mapped.empty())
        s.source = mapped;
    return s;
}

// Only Source and Feeder are written; Options and NetworkDevices keep their stored values.
bool storeChoice(const SourceSettings& s)
{
    try {
        plat::Registry reg;
        reg.createKey(kRegistryKey);
        reg.writeString(kRegistryKey, "Source", s.source);
        reg.writeDword(kRegistryKey, "Feeder", s.useFeeder ? 1 : 0);
        reg.save();
        return true;
    } catch (const std::exception& e) {
        plat::showMessage(std::string("扫描仪的选择无法保存：") + e.what(), "提示", plat::MsgIcon::Warning);
        return false;
    }
}

void reportStoredError(const std::string& error)
{
    if (!error.empty())
        plat::showMessage("扫描仪的设置无法读取：" + error, "提示", plat::MsgIcon::Warning);
}

// Searching backwards from position 0 can match only at the start: "folder:/in" passes, "my
// folder:" does not.
bool isFolder(const std::string& source) { return source.rfind("folder:", 0) == 0; }

bool scanPage(const Session& s, imaging::Image& img, bool& deviceBrightness, bool& deviceContrast)
{
    State& st = g_state;
    Stored stored = readStored();
    // -1 defers to the stored choice, while 0 or 1 in the session overrides it.
    bool feeder = s.feeder >= 0 ? s.feeder != 0 : stored.feeder;
    LastScan last;
    {
        std::lock_guard lock(g_mutex);
        last = g_last;
    }
    if (isFolder(stored.source)) {
        if (!readFolderPage(st, stored.source, img))
            return false;
        last.source = stored.source;
        last.askedResolution = s.resolution;
        last.resolution = img.xres;
        last.feeder = true;
    } else {
        if (!openDevice(st, stored)) {
            g_lastError = kScanNoSource;
            return false;
        }
        std::string key = sessionKey(s, feeder, stored);
        // A page started under other settings cannot be reused, so it is cancelled and started
        // again below.
        if (st.pending && st.pendingKey != key) {
            sane_cancel(st.handle);
            st.pending = false;
        }
        Configured c;
        if (!st.pending) {
            st.emptyLatched = false;  // a new batch
            c = configure(st.handle, s, feeder, stored, last);
            SANE_Status status = sane_start(st.handle);
            if (status != SANE_STATUS_GOOD) {
                sane_cancel(st.handle);
                if (status == SANE_STATUS_NO_DOCS)
                    st.emptyLatched = true;
                g_lastError = status == SANE_STATUS_NO_DOCS ? kScanNoDocs : kScanFailed;
                return false;
            }
        }
        // Cleared before the read, so a failed read does not leave a page marked as waiting.
        st.pending = false;
        last.source = st.openName;
        SANE_Status rs = readFrame(st.handle, img, last.resolution > 0 ? last.resolution : s.resolution);
        // SANE's reader threads are cancelled asynchronously: one cancelled
        // while it is still starting can end holding the allocator's lock
        // and hang the cancel. A failed read lets the reader settle first.
        if (rs != SANE_STATUS_GOOD)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // After a good feeder page the scan stays open, so that the sane_start in havePaper moves
        // on to the next sheet of the same batch.
        if (rs != SANE_STATUS_GOOD || !feeder)
            sane_cancel(st.handle);
        if (rs != SANE_STATUS_GOOD) {
            if (rs == SANE_STATUS_NO_DOCS)
                st.emptyLatched = true;
            g_lastError = rs == SANE_STATUS_NO_DOCS ? kScanNoDocs : kScanFailed;
            return false;
        }
        deviceBrightness = c.deviceBrightness;
        deviceContrast = c.deviceContrast;
        // havePaper starts the next page without configuring the device, so that page carries the
        // settings of this one.
        st.pendingKey = key;
    }
    g_lastError = kScanOk;
    last.width = img.width;
    last.height = img.height;
    last.pages += 1;
    // Reached only on success: a failed page leaves g_last as it was.
    std::lock_guard lock(g_mutex);
    g_last = last;
    return true;
}

bool havePaper()
{
    State& st = g_state;
    Stored stored = readStored();
    Session s;
    {
        std::lock_guard lock(g_mutex);
        s = g_session;
    }
    bool feeder = s.feeder >= 0 ? s.feeder != 0 : stored.feeder;
    if (isFolder(stored.source)) {
        return folderHasPaper(st, stored.source);
    }
    // The device is not opened here, so the answer is false until scanPage has opened it. Once
    // latched, the feeder is not tried again until scanPage begins a new batch.
    if (!feeder || !st.handle || st.emptyLatched)
        return false;
    if (st.pending)
        return true;
    SANE_Status status = sane_start(st.handle);
    if (status == SANE_STATUS_GOOD) {
        st.pending = true;
        return true;
    }
    sane_cancel(st.handle);
    st.emptyLatched = true;
    return false;
}

} // namespace twscan
