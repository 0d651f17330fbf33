// TWAIN wrapper stand-in over SANE, with a folder feeder source.
#include "twscan.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "imaging/imagefile.h"

namespace fs = std::filesystem;
#include "platform/paths.h"
#include "platform/registry.h"

// extern "C" keeps the names unmangled, and default visibility exports them even from a library
// built with hidden symbols.
#define TWSCAN_EXPORT extern "C" __attribute__((visibility("default")))

namespace twscan {
namespace {

// Every SANE call runs on this one thread: concurrent use of two handles
// hangs some backends.
class Worker {
public:
    // Quitting is itself a job, so jobs queued earlier still run. quit_ is changed on the worker
    // thread, the one that reads it, and so needs no lock. If no job was ever posted there is no
    // thread to join.
    ~Worker()
    {
        if (thread_.joinable()) {
            post([this] { quit_ = true; });
            thread_.join();
        }
    }
    // Runs f on the worker and waits for its result; an exception from f comes out of get() on the
    // calling thread. The queued lambda may refer to the local task because get() waits for the
    // task to produce its result. Must not be called from a job on the worker, which would then
    // wait for something only it can run.
    template <typename F> auto call(F&& f) -> decltype(f())
    {
        using R = decltype(f());
        std::packaged_task<R()> task(std::forward<F>(f));
        auto fut = task.get_future();
        post([&task] { task(); });
        return fut.get();
    }
    // Set by saneInit and run by the worker thread after its last job, so the device is closed on
    // the thread that opened it.
    std::function<void()> atExit;

private:
    // The first job starts the thread. m_ is held throughout, so two first callers cannot start
    // two threads, and the new thread waits in loop until the job is queued.
    void post(std::function<void()> job)
    {
        std::lock_guard lock(m_);
        if (!thread_.joinable())
            thread_ = std::thread([this] { loop(); });
        jobs_.push_back(std::move(job));
        cv_.notify_one();
    }
    // Takes jobs one at a time in the order they were posted, which is what keeps SANE calls from
    // overlapping.
    void loop()
    {
        while (!quit_) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_);
                // The predicate covers spurious wake-ups as well as a job posted before the wait
                // began.
                cv_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Runs without m_, so other threads can queue jobs during a long scan.
            job();
        }
        if (atExit)
            atExit();
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::thread thread_;
    bool quit_ = false;
};

// What one TwainScanStart asks for. The area is in hundredths of an inch, so the default 826 by
// 1169 is about 209.8 by 296.9 mm. pixelType 0 scans as lineart, 2 as colour and other values as
// grey.
struct Session {
    int showDialog = 0;
    int pixelType = 3;
    int resolution = 300;
    int brightness = 0, contrast = 0;
    int left = 0, top = 0, width = 826, height = 1169;
    int rotation = 0, invert = 0, filter = 0;
    int feeder = -1;  // -1: the stored choice
};

// Choices that outlast the process. readStored reads them anew when they are needed, so a change
// in the registry counts without a restart.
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
    // openDevice compares this with the wanted name to decide whether the open handle can stay.
    std::string openName;
    bool pending = false;        // a page started ahead and not yet read
    std::string pendingKey;      // the settings the pending page was started with
    bool emptyLatched = false;   // the feeder reported no documents
    // Folder feeder.
    std::vector<std::string> files;
    // The folder that files was listed from; another path makes listFolder start over.
    std::string folder;
    // Index of the next page in files; equal to files.size() once the batch is used up.
    size_t next = 0;
    // Tells a folder not yet listed from one that was listed and found empty.
    bool folderListed = false;
};

// Built at the first call, after the globals below, and so destroyed before them: the atExit hook
// still finds g_state alive.
Worker& worker()
{
    static Worker w;
    return w;
}

std::mutex g_mutex;  // guards the fields below (caller side)
Session g_session;
SelectSink g_sink = nullptr;
LastScan g_last;
State g_state;  // worker thread only
// Atomic because the worker and the callers both write it, and TwainGetLastError reads it without
// g_mutex.
std::atomic<int> g_lastError{kScanOk};

// An exception ends the reading, and fields not reached keep their defaults. The environment
// variable steps in just when no source came from the registry.
Stored readStored()
{
    Stored s;
    try {
        plat::Registry reg;
        s.source = reg.readString(kRegistryKey, "Source").value_or("");
        s.feeder = reg.readDword(kRegistryKey, "Feeder").value_or(0) != 0;
        s.options = reg.readString(kRegistryKey, "Options").value_or("");
        s.network = reg.readDword(kRegistryKey, "NetworkDevices").value_or(0) != 0;
    } catch (const std::exception&) {
    }
    if (s.source.empty())
        if (const char* env = std::getenv("TWSCAN_SOURCE"))
            s.source = env;
    return s;
}

// Writes the source and the feeder flag; Options and NetworkDevices keep their stored values.
void storeChoice(const SourceSettings& s)
{
    try {
        plat::Registry reg;
        reg.createKey(kRegistryKey);
        reg.writeString(kRegistryKey, "Source", s.source);
        reg.writeDword(kRegistryKey, "Feeder", s.useFeeder ? 1 : 0);
        reg.save();
    } catch (const std::exception&) {
    }
}

// rfind from position 0 can match only at the very start. The prefix has 7 characters, hence
// substr(7) where the path is taken: "folder:/scans" gives "/scans".
bool isFolder(const std::string& source) { return source.rfind("folder:", 0) == 0; }

// ---------------------------------------------------------------- SANE

void closeDevice(State& st)
{
    // A page started ahead is a running scan and has to be cancelled before its handle goes away.
    if (st.handle) {
        if (st.pending)
            sane_cancel(st.handle);
        sane_close(st.handle);
    }
    // All fields are reset together, so pending and emptyLatched do not outlive the device they
    // describe.
    st.handle = nullptr;
    st.openName.clear();
    st.pending = false;
    st.emptyLatched = false;
}

bool saneInit(State& st)
{
    // After one success later calls return at once; after a failure the next call tries again.
    if (!st.saneReady) {
        SANE_Int version = 0;
        if (sane_init(&version, nullptr) != SANE_STATUS_GOOD)
            return false;
        st.saneReady = true;
        // At process end the device is closed; SANE itself is left loaded
        // (sane_exit unloads backends that keep allocations of their own).
        worker().atExit = [] { closeDevice(g_state); };
    }
    return true;
}

std::vector<std::string> listDevices(State& st, bool network)
{
    std::vector<std::string> out;
    if (!saneInit(st))
        return out;
    const SANE_Device** list = nullptr;
    // The flag asks for local devices only, so network is passed reversed. The list ends with a
    // null pointer and belongs to SANE, so the names are copied out.
    if (sane_get_devices(&list, network ? SANE_FALSE : SANE_TRUE) == SANE_STATUS_GOOD && list)
        for (int i = 0; list[i]; ++i)
            out.push_back(list[i]->name);
    return out;
}

// A stored name is opened, or kept if it is open already. Without a name the open device stays, or
// else the first one listed is taken.
bool openDevice(State& st, const Stored& stored)
{
    std::string name = stored.source;
    if (name.empty() && st.handle)
        return true;  // no stored choice: the device opened first stays in use
    if (name.empty()) {
        auto devices = listDevices(st, stored.network);
        if (devices.empty())
            return false;
        name = devices.front();
    }
    if (st.handle && st.openName == name)
        return true;
    // The old device is closed first, together with any page started ahead on it. If the new one
    // cannot be opened, the handle stays null and a later call starts afresh.
    closeDevice(st);
    if (!saneInit(st))
        return false;
    SANE_Handle h = nullptr;
    if (sane_open(name.c_str(), &h) != SANE_STATUS_GOOD || !h)
        return false;
    st.handle = h;
    st.openName = name;
    return true;
}

// Options are looked up by name every time: a change of mode reloads them.
int findOption(SANE_Handle h, const char* name, const SANE_Option_Descriptor** desc)
{
    SANE_Int count = 0;
    // By the SANE standard option 0 is the option count, which includes option 0 itself.
    if (sane_control_option(h, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
        return -1;
    for (int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, i);
        // Options that are switched off in the current mode, or that software cannot set, count as
        // absent, so callers fall back instead of sending a value that would be refused.
        if (d && d->name && std::strcmp(d->name, name) == 0 && SANE_OPTION_IS_ACTIVE(d->cap) &&
            SANE_OPTION_IS_SETTABLE(d->cap)) {
            if (desc)
                *desc = d;
            return i;
        }
    }
    return -1;
}

// Returns true only if the device accepted the value; configure relies on this to leave brightness
// or contrast to the device.
bool setNumber(SANE_Handle h, const char* name, double value)
{
    const SANE_Option_Descriptor* d = nullptr;
    int i = findOption(h, name, &d);
    if (i < 0)
        return false;
    SANE_Word w;
    // Fixed-point words carry 16 fraction bits, so 0.5 is sent as 32768. Integers are rounded
    // first, since the cast alone would cut 2.7 to 2.
    if (d->type == SANE_TYPE_FIXED)
        w = SANE_FIX(value);
    else if (d->type == SANE_TYPE_INT || d->type == SANE_TYPE_BOOL)
        w = static_cast<SANE_Word>(value >= 0 ? value + 0.5 : value - 0.5);
    else
        return false;
    return sane_control_option(h, i, SANE_ACTION_SET_VALUE, &w, nullptr) == SANE_STATUS_GOOD;
}

// def comes back when the option is missing, smaller than one word or fails to read, so callers
// need no error check of their own.
double getNumber(SANE_Handle h, const char* name, double def)
{
    const SANE_Option_Descriptor* d = nullptr;
    int i = findOption(h, name, &d);
    if (i < 0 || d->size < static_cast<SANE_Int>(sizeof(SANE_Word)))
        return def;
    SANE_Word w = 0;
    if (sane_control_option(h, i, SANE_ACTION_GET_VALUE, &w, nullptr) != SANE_STATUS_GOOD)
        return def;
    return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : w;
}

bool setString(SANE_Handle h, const char* name, const std::string& value)
{
    const SANE_Option_Descriptor* d = nullptr;
    int i = findOption(h, name, &d);
    if (i < 0 || d->type != SANE_TYPE_STRING || d->size <= 0)
        return false;
    // As large as the option declares, since the device may read that many bytes. A longer value
    // loses its end but keeps the closing zero.
    std::vector<char> buf(static_cast<size_t>(d->size), 0);
    std::strncpy(buf.data(), value.c_str(), buf.size() - 1);
    return sane_control_option(h, i, SANE_ACTION_SET_VALUE, buf.data(), nullptr) == SANE_STATUS_GOOD;
}

std::string getString(SANE_Handle h, const char* name)
{
    const SANE_Option_Descriptor* d = nullptr;
    int i = findOption(h, name, &d);
    if (i < 0 || d->type != SANE_TYPE_STRING || d->size <= 0)
        return {};
    // One zero byte more than the device may write, so that the result is a terminated string in
    // any case.
    std::vector<char> buf(static_cast<size_t>(d->size) + 1, 0);
    if (sane_control_option(h, i, SANE_ACTION_GET_VALUE, buf.data(), nullptr) != SANE_STATUS_GOOD)
        return {};
    return buf.data();
}

// First entry of a string list that contains one of the words.
std::string pickFromList(SANE_Handle h, const char* name, std::initializer_list<const char*> words)
{
    const SANE_Option_Descriptor* d = nullptr;
    if (findOption(h, name, &d) < 0 || d->constraint_type != SANE_CONSTRAINT_STRING_LIST)
        return {};
    // The outer loop goes over the words, so earlier words win: for "Flatbed" then "Normal", a
    // list holding "Normal" and "Flatbed" gives "Flatbed". A part of the entry is enough, but case
    // must match.
    for (const char* w : words)
        for (const SANE_String_Const* s = d->constraint.string_list; *s; ++s)
            if (std::strstr(*s, w))
                return *s;
    return {};
}

// A missing option gives false, a list decides by an exact match, and an option without a list
// gives true, leaving the verdict to the later set call.
bool hasListEntry(SANE_Handle h, const char* name, const char* value)
{
    const SANE_Option_Descriptor* d = nullptr;
    if (findOption(h, name, &d) < 0)
        return false;
    if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST) {
        for (const SANE_String_Const* s = d->constraint.string_list; *s; ++s)
            if (std::strcmp(*s, value) == 0)
                return true;
        return false;
    }
    if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
        // Index 0 holds the number of entries, so the last one is at word_list[0].
        for (int k = 1; k <= d->constraint.word_list[0]; ++k)
            if (d->constraint.word_list[k] == std::atoi(value))
                return true;
        return false;
    }
    return true;
}

// Lets the stored Options text reach device settings that the session has no field for. An item
// that the device lacks or refuses does not stop the ones after it.
void applyExtraOptions(SANE_Handle h, const std::string& options)
{
    size_t pos = 0;
    while (pos < options.size()) {
        size_t end = options.find(';', pos);
        std::string item = options.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // Moves past the ';' before the item is examined, so the continue statements below cannot
        // meet the same item again.
        pos = end == std::string::npos ? options.size() : end + 1;
        size_t eq = item.find('=');
        if (eq == std::string::npos)
            continue;
        // Nothing is trimmed, so a space around '=' becomes part of the name or the value.
        std::string name = item.substr(0, eq), value = item.substr(eq + 1);
        const SANE_Option_Descriptor* d = nullptr;
        if (findOption(h, name.c_str(), &d) < 0)
            continue;
        if (d->type == SANE_TYPE_STRING)
            setString(h, name.c_str(), value);
        else if (d->type == SANE_TYPE_BOOL)
            setNumber(h, name.c_str(), (value == "yes" || value == "true" || value == "1") ? 1 : 0);
        else
            setNumber(h, name.c_str(), std::atof(value.c_str()));
    }
}

// Which adjustments the device has taken over; false leaves them to adjust.
struct Configured {
    bool deviceBrightness = false;
    bool deviceContrast = false;
};

// Lists the values that shape what the device delivers. The source is not among them because
// openDevice already drops a pending page when the device changes; rotation and inversion are not
// because they are applied to the finished image.
std::string sessionKey(const Session& s, bool feeder, const Stored& stored)
{
    return std::to_string(s.pixelType) + "/" + std::to_string(s.resolution) + "/" + std::to_string(s.left) + "/" +
           std::to_string(s.top) + "/" + std::to_string(s.width) + "/" + std::to_string(s.height) + "/" +
           std::to_string(s.brightness) + "/" + std::to_string(s.contrast) + "/" + (feeder ? "F" : "B") + "/" +
           stored.options;
}

// Sets the options in an order where earlier ones may alter the ranges of later ones: source,
// mode, depth, resolution, window, brightness and contrast, then the stored extras. A refused
// option is passed over, and last records both what was asked and what the device reports. Must
// run before sane_start.
Configured configure(SANE_Handle h, const Session& s, bool feeder, const Stored& stored, LastScan& last)
{
    Configured c;
    // Source first: it can change the other options' ranges.
    std::string src = feeder ? pickFromList(h, SANE_NAME_SCAN_SOURCE, {"ADF", "Automatic Document Feeder", "Feeder"})
                             : pickFromList(h, SANE_NAME_SCAN_SOURCE, {"Flatbed", "Normal"});
    if (!src.empty())
        setString(h, SANE_NAME_SCAN_SOURCE, src);
    if (s.pixelType == 0) {
        // Some devices offer no lineart mode; grey at depth 1 is the closest request, and
        // readFrame accepts it as a one-bit page.
        if (hasListEntry(h, SANE_NAME_SCAN_MODE, SANE_VALUE_SCAN_MODE_LINEART)) {
            setString(h, SANE_NAME_SCAN_MODE, SANE_VALUE_SCAN_MODE_LINEART);
        } else {
            setString(h, SANE_NAME_SCAN_MODE, SANE_VALUE_SCAN_MODE_GRAY);
            setNumber(h, SANE_NAME_BIT_DEPTH, 1);
        }
    } else if (s.pixelType == 2) {
        setString(h, SANE_NAME_SCAN_MODE, SANE_VALUE_SCAN_MODE_COLOR);
        setNumber(h, SANE_NAME_BIT_DEPTH, 8);
    } else {
        // Grey, and palette images, which SANE does not deliver, as grey.
        setString(h, SANE_NAME_SCAN_MODE, SANE_VALUE_SCAN_MODE_GRAY);
        setNumber(h, SANE_NAME_BIT_DEPTH, 8);
    }
    setNumber(h, SANE_NAME_SCAN_RESOLUTION, s.resolution);
    // Hundredths of an inch to millimetres; the far corner first when the
    // window grows, so that no edge passes the other.
    double l = s.left * 0.254, t = s.top * 0.254;
    // The far corner is the sum converted: left 100 and width 200 give 76.2 mm.
    double r = (s.left + s.width) * 0.254, b = (s.top + s.height) * 0.254;
    setNumber(h, SANE_NAME_SCAN_BR_X, r);
    setNumber(h, SANE_NAME_SCAN_BR_Y, b);
    setNumber(h, SANE_NAME_SCAN_TL_X, l);
    setNumber(h, SANE_NAME_SCAN_TL_Y, t);
    // When the window moves towards the origin, the old near corner may have held back the first
    // attempt; now that it has moved, the far corner is sent once more.
    setNumber(h, SANE_NAME_SCAN_BR_X, r);
    setNumber(h, SANE_NAME_SCAN_BR_Y, b);
    // The session scale is ten times the percentage sent, so -250 goes out as -25. The flag stays
    // false when the device has no such option, and adjust does the work.
    if (s.brightness != 0)
        c.deviceBrightness = setNumber(h, SANE_NAME_BRIGHTNESS, s.brightness / 10.0);
    if (s.contrast != 0)
        c.deviceContrast = setNumber(h, SANE_NAME_CONTRAST, s.contrast / 10.0);
    // Placed after the regular settings so that stored extras win over them, and before the
    // read-back so that last shows their effect.
    applyExtraOptions(h, stored.options);
    last.askedResolution = s.resolution;
    last.askedLeftMm = l;
    last.askedTopMm = t;
    last.askedRightMm = r;
    last.askedBottomMm = b;
    // A device that steps its resolution may answer with another value than asked; readFrame is
    // later given this one for the image.
    last.resolution = static_cast<int>(getNumber(h, SANE_NAME_SCAN_RESOLUTION, s.resolution) + 0.5);
    last.leftMm = getNumber(h, SANE_NAME_SCAN_TL_X, l);
    last.topMm = getNumber(h, SANE_NAME_SCAN_TL_Y, t);
    last.rightMm = getNumber(h, SANE_NAME_SCAN_BR_X, r);
    last.bottomMm = getNumber(h, SANE_NAME_SCAN_BR_Y, b);
    last.mode = getString(h, SANE_NAME_SCAN_MODE);
    // Recorded as 8 when the depth cannot be read.
    last.depth = static_cast<int>(getNumber(h, SANE_NAME_BIT_DEPTH, 8));
    last.feeder = feeder;
    return c;
}

// Reads one frame of a started scan; the status that ended it on failure.
SANE_Status readFrame(SANE_Handle h, imaging::Image& img, int dpi)
{
    SANE_Parameters p{};
    // Asked after the start, when the values describe the frame to come and are no longer an
    // estimate. bytes_per_line must be positive because the data size is divided by it below.
    if (sane_get_parameters(h, &p) != SANE_STATUS_GOOD || p.bytes_per_line <= 0 || p.pixels_per_line <= 0)
        return SANE_STATUS_INVAL;
    int bpp;
    // Grey and three-channel frames are accepted; 16-bit ones map to the 8-bit layouts, as their
    // low bytes are dropped below.
    if (p.format == SANE_FRAME_GRAY && p.depth == 1)
        bpp = 1;
    else if (p.format == SANE_FRAME_GRAY && (p.depth == 8 || p.depth == 16))
        bpp = 8;
    else if (p.format == SANE_FRAME_RGB && (p.depth == 8 || p.depth == 16))
        bpp = 24;
    else
        return SANE_STATUS_UNSUPPORTED;
    const size_t bpl = static_cast<size_t>(p.bytes_per_line);
    std::vector<uint8_t> raw;
    // A feeder may not know the page length beforehand and report -1, so lines is just a hint for
    // the allocation.
    if (p.lines > 0)
        raw.reserve(bpl * static_cast<size_t>(p.lines));
    std::vector<uint8_t> buf(65536);
    for (;;) {
        SANE_Int len = 0;
        SANE_Status st = sane_read(h, buf.data(), static_cast<SANE_Int>(buf.size()), &len);
        if (st == SANE_STATUS_EOF)
            break;
        // A jam or a cancel midway returns its status; the part read so far is dropped and img is
        // still untouched.
        if (st != SANE_STATUS_GOOD)
            return st;
        raw.insert(raw.end(), buf.begin(), buf.begin() + len);
        // Bounds the memory at about 2 GiB when no EOF arrives.
        if (raw.size() > size_t(1) << 31)
            return SANE_STATUS_NO_MEM;
    }
    // Rows are counted from the data itself; a cut last row is dropped, so 2,550 bytes at 1,000
    // per row make 2.
    size_t lines = raw.size() / bpl;
    if (lines == 0)
        return SANE_STATUS_IO_ERROR;  // a page without rows is no page
    img.allocate(p.pixels_per_line, static_cast<int>(lines), bpp);
    img.xres = img.yres = dpi;
    for (size_t y = 0; y < lines; ++y) {
        // Steps by the device's row length, not by the stride, since device rows may carry
        // padding.
        const uint8_t* src = raw.data() + y * bpl;
        uint8_t* out = img.row(static_cast<int>(y));
        if (bpp == 1) {
            std::memcpy(out, src, static_cast<size_t>(img.stride));  // SANE lineart: 1 = black
        } else if (p.depth == 8) {
            std::memcpy(out, src, static_cast<size_t>(img.stride));
        } else {
            // 16-bit samples in host order: keep the high byte.
            const auto* s16 = reinterpret_cast<const uint8_t*>(src);
            for (int k = 0; k < img.stride; ++k) {
                // Copied into a variable because the address may not be aligned for 16 bits.
                // 0x12F0 ends up as 0x12.
                uint16_t v;
                std::memcpy(&v, s16 + 2 * k, 2);
                out[k] = static_cast<uint8_t>(v >> 8);
            }
        }
    }
    return SANE_STATUS_GOOD;
}

// ---------------------------------------------------------------- our own image work

int getPx(const imaging::Image& img, int x, int y, int c)
{
    const uint8_t* r = img.row(y);
    // The leftmost pixel is the top bit: x = 3 is bit 4 of byte 0, x = 8 is bit 7 of byte 1.
    if (img.bpp == 1)
        return (r[x >> 3] >> (7 - (x & 7))) & 1;
    if (img.bpp == 8)
        return r[x];
    return r[x * 3 + c];
}

// At one bit per pixel just the addressed bit changes, so the other seven pixels of the byte
// survive. v must already suit the depth: 0 or 1, or a byte value.
void setPx(imaging::Image& img, int x, int y, int c, int v)
{
    uint8_t* r = img.row(y);
    if (img.bpp == 1) {
        if (v)
            r[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        else
            r[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
    } else if (img.bpp == 8) {
        r[x] = static_cast<uint8_t>(v);
    } else {
        r[x * 3 + c] = static_cast<uint8_t>(v);
    }
}

void rotate(imaging::Image& img, int degrees)
{
    // Brings the angle into 0..359 before dividing, because % keeps the sign: -90 becomes 270 and
    // so 3 turns, 450 becomes 90 and so 1.
    int turns = ((degrees % 360) + 360) % 360 / 90;
    if (turns == 0)
        return;
    int ch = img.bpp == 24 ? 3 : 1;
    imaging::Image out;
    bool swap = turns % 2 == 1;
    out.allocate(swap ? img.height : img.width, swap ? img.width : img.height, img.bpp);
    // Horizontal and vertical resolution follow their axes, otherwise a page with unequal values
    // would change its printed size.
    out.xres = swap ? img.yres : img.xres;
    out.yres = swap ? img.xres : img.yres;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            int nx, ny;
            if (turns == 1) {  // clockwise
                // The old row, counted from the bottom, becomes the column: on a page 200 wide and
                // 100 high, 0, 0 goes to 99, 0, the top right corner.
                nx = img.height - 1 - y;
                ny = x;
            } else if (turns == 2) {
                nx = img.width - 1 - x;
                ny = img.height - 1 - y;
            } else {
                // Three turns clockwise are one the other way: on the same page 0, 0 goes to 0,
                // 199, the bottom left corner.
                nx = y;
                ny = img.width - 1 - x;
            }
            for (int c = 0; c < ch; ++c)
                setPx(out, nx, ny, c, getPx(img, x, y, c));
        }
    img = std::move(out);
}

// Brightness and contrast on the TWAIN scale -1000..1000.
void adjust(imaging::Image& img, int brightness, int contrast, bool invert)
{
    // One-bit pages have no levels to shift, so brightness and contrast have no effect on them.
    if (img.bpp == 1) {
        if (invert)
            for (auto& b : img.pixels)
                b = static_cast<uint8_t>(~b);
        // The padding bits were flipped as well and are cleared again. A width of 13 leaves 5
        // pixels in the last byte: 0xff00 >> 5 ends in 0xf8, which keeps the top 5 bits.
        if (invert && img.width % 8)
            for (int y = 0; y < img.height; ++y)
                img.row(y)[img.stride - 1] &= static_cast<uint8_t>(0xff00 >> (img.width % 8));
        return;
    }
    if (brightness == 0 && contrast == 0 && !invert)
        return;
    uint8_t lut[256];
    // Contrast -1000 gives gain 0, a uniform grey; 1000 gives gain 2. Brightness 1000 adds 127.
    double gain = 1.0 + std::clamp(contrast, -1000, 1000) / 1000.0;
    double offset = std::clamp(brightness, -1000, 1000) * 127.0 / 1000.0;
    for (int v = 0; v < 256; ++v) {
        double o = (v - 128) * gain + 128 + offset;
        // Clamped before rounding, so the largest value is 255.5, which the cast cuts to 255.
        int k = static_cast<int>(std::clamp(o, 0.0, 255.0) + 0.5);
        lut[v] = static_cast<uint8_t>(invert ? 255 - k : k);
    }
    // One table serves all bytes, so the three channels of a colour pixel are treated alike.
    for (auto& b : img.pixels)
        b = lut[b];
}

// Fills st.files with the folder's image files and resets the position, unless this folder is the
// one already listed. Shared by scanPage and havePaper, so both see the same list and position.
void listFolder(State& st, const std::string& source)
{
    std::string folder = plat::resolvePath(source.substr(7));
    if (st.folderListed && st.folder == folder)
        return;
    st.files.clear();
    st.next = 0;
    st.folder = folder;
    // With an error code, a folder that cannot be opened yields an empty list instead of an
    // exception; scanPage then finds out why.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        if (!e.is_regular_file(ec))
            continue;
        std::string name = e.path().string();
        if (imaging::fileKindOf(name) != imaging::FileKind::Unknown)
            st.files.push_back(name);
    }
    // Directory order is unspecified, so sorting fixes the page order. It compares characters,
    // which puts page10.tif before page2.tif.
    std::sort(st.files.begin(), st.files.end());
    st.folderListed = true;
}

// Scans one page into img. Worker thread.
bool scanPage(const Session& s, imaging::Image& img, bool& deviceBrightness, bool& deviceContrast)
{
    State& st = g_state;
    Stored stored = readStored();
    // A session value of 0 or 1 wins; -1 falls back to the stored choice.
    bool feeder = s.feeder >= 0 ? s.feeder != 0 : stored.feeder;
    LastScan last;
    {
        // Starts from the previous record so that the page count runs on and, for a page started
        // ahead, the values configure recorded stay in place.
        std::lock_guard lock(g_mutex);
        last = g_last;
    }
    if (isFolder(stored.source)) {
        listFolder(st, stored.source);
        if (st.next >= st.files.size())
            st.next = 0;  // the folder was emptied before: a new batch starts over
        if (st.files.empty()) {
            std::error_code ec;
            // An existing folder without images is an empty feeder; a missing one is a missing
            // source.
            g_lastError = fs::is_directory(st.folder, ec) ? kScanNoDocs : kScanNoSource;
            return false;
        }
        // Moves on before reading, so a file that fails to load is passed over by the next call
        // when others follow it.
        std::string file = st.files[st.next++];
        if (imaging::readImageFile(file, img) != 0) {
            g_lastError = kScanFailed;
            return false;
        }
        last.source = stored.source;
        last.askedResolution = s.resolution;
        // The file's own resolution counts here, since a folder cannot be asked for another one.
        last.resolution = img.xres;
        last.feeder = true;
    } else {
        if (!openDevice(st, stored)) {
            g_lastError = kScanNoSource;
            return false;
        }
        std::string key = sessionKey(s, feeder, stored);
        // A page started under other settings would not match this session, so its scan is
        // cancelled and a new one is started below.
        if (st.pending && st.pendingKey != key) {
            sane_cancel(st.handle);
            st.pending = false;
        }
        Configured c;
        if (!st.pending) {
            st.emptyLatched = false;  // a new batch
            // Options have to be set before sane_start. A page already pending was started with
            // these same settings and skips both steps.
            c = configure(st.handle, s, feeder, stored, last);
            SANE_Status status = sane_start(st.handle);
            if (status != SANE_STATUS_GOOD) {
                sane_cancel(st.handle);
                // Remembered so that havePaper answers no without starting the feeder again.
                if (status == SANE_STATUS_NO_DOCS)
                    st.emptyLatched = true;
                g_lastError = status == SANE_STATUS_NO_DOCS ? kScanNoDocs : kScanFailed;
                return false;
            }
        }
        // Cleared before reading, because the started page is used up whether or not the read
        // succeeds.
        st.pending = false;
        last.source = st.openName;
        SANE_Status rs = readFrame(st.handle, img, last.resolution > 0 ? last.resolution : s.resolution);
        // After a good feeder page the scan is not cancelled, so that havePaper can start the next
        // sheet of the same batch. A flatbed page or a failure ends the scan.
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
        // havePaper starts the next page without configuring, so it uses these settings; the key
        // lets the next call check that they still hold.
        st.pendingKey = key;
    }
    g_lastError = kScanOk;
    last.width = img.width;
    last.height = img.height;
    last.pages += 1;
    // Published after success alone, so a failed page leaves the record of the last good one in
    // place.
    std::lock_guard lock(g_mutex);
    g_last = last;
    return true;
}

// Whether the feeder holds paper: the next page is started and kept pending.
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
        listFolder(st, stored.source);
        return st.next < st.files.size();
    }
    // No device is opened here, so without a handle the answer is no. After an empty feeder it
    // stays no until scanPage begins a new batch or the device is closed.
    if (!feeder || !st.handle || st.emptyLatched)
        return false;
    // Starting twice would pull in another sheet, so a page already waiting answers the question.
    if (st.pending)
        return true;
    // Starting a scan is the test for paper; on success scanPage reads this very page instead of
    // starting one.
    SANE_Status status = sane_start(st.handle);
    if (status == SANE_STATUS_GOOD) {
        st.pending = true;
        return true;
    }
    sane_cancel(st.handle);
    // Latched for any failed start, not just for an empty feeder, so repeated questions do not
    // keep starting the device.
    st.emptyLatched = true;
    return false;
}

} // namespace
} // namespace twscan

using namespace twscan;

// Builds the session that later TwainScanImage calls use; no page is scanned yet. The feeder
// choice begins at -1 again, so TwainSetADFconfig must follow this call to have an effect.
TWSCAN_EXPORT int TwainScanStart(void*, int showDialog, int pixelType, int resolution, int brightness, int contrast,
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
        // Released before the dialog and the worker call: scanPage and havePaper lock g_mutex on
        // the worker, so waiting for the worker while holding it could block both threads for
        // good.
        std::lock_guard lock(g_mutex);
        s.filter = g_session.filter;
        sink = g_sink;
    }
    if (showDialog && sink) {
        // The source's own dialog: the operator may change source, mode,
        // resolution, area and feeder for this session.
        Stored stored = readStored();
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
        // Declining the dialog does not cancel the session; it goes on with the caller's settings.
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
    // Replaced in one step after the dialog, so other threads see the old session or the new one,
    // not a half-filled one.
    g_session = s;
    return 1;
}

TWSCAN_EXPORT int TwainSetADVParameter(int, int filter, int)
{
    std::lock_guard lock(g_mutex);
    g_session.filter = filter;
    return 1;
}

// Any nonzero value means the feeder and 0 the flatbed. Holds for the current session only.
TWSCAN_EXPORT int TwainSetADFconfig(int useFeeder)
{
    std::lock_guard lock(g_mutex);
    g_session.feeder = useFeeder ? 1 : 0;
    return 1;
}

TWSCAN_EXPORT int TwainScanImage(const char* path)
{
    if (!path || !*path)
        return 0;
    // An exception must not cross the C interface into the caller. Those thrown on the worker also
    // arrive here, passed on by Worker::call.
    try {
        Session s;
        {
            // Copied so that the lock is free during the scan, which locks g_mutex itself.
            std::lock_guard lock(g_mutex);
            s = g_session;
        }
        imaging::Image img;
        bool devBright = false, devContrast = false;
        bool ok = worker().call([&] { return scanPage(s, img, devBright, devContrast); });
        if (!ok)
            return 0;
        // What the device has already done is passed as 0 so that it is not applied again;
        // inversion is left to adjust.
        adjust(img, devBright ? 0 : s.brightness, devContrast ? 0 : s.contrast, s.invert != 0);
        rotate(img, s.rotation);
        plat::makeDirs(plat::folderOf(path));
        if (imaging::writeImageFile(path, img) != 0) {
            // The scan set kScanOk, so a failure to write has to overwrite it.
            g_lastError = kScanFailed;
            return 0;
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

TWSCAN_EXPORT int TwainScanEnd()
{
    // The device stays open and a page started ahead stays pending, so that
    // the next session goes on with the same batch.
    std::lock_guard lock(g_mutex);
    // Back to the stored feeder choice; the other session values stay until the next
    // TwainScanStart.
    g_session.feeder = -1;
    return 1;
}

TWSCAN_EXPORT int TwainHavePaper()
{
    try {
        return worker().call([] { return havePaper(); }) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// Fills a block of 76 bytes that the caller must provide: zeros, with the source name at offset 8.
TWSCAN_EXPORT int TwainGetDSInfo(void* info)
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
    // No page has been scanned yet, so the stored source stands in.
    if (name.empty())
        name = readStored().source;
    // strncpy adds no zero when the name has 31 characters or more; the memset has already left
    // one at byte 39.
    std::strncpy(p + 8, name.c_str(), 31);
    return 1;
}

TWSCAN_EXPORT int TwainSelectSource(void*)
{
    try {
        Stored stored = readStored();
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
            // false tells the sink that this is a choice of source, not a scan; afterwards just
            // the source and the feeder flag are stored.
            if (!sink(devices, io, false))
                return 0;
        } else if (io.source.empty()) {
            // Headless: the stored choice stands; without one, the first device.
            if (devices.empty())
                return 0;
            io.source = devices.front();
        }
        storeChoice(io);
        return 1;
    } catch (...) {
        return 0;
    }
}

TWSCAN_EXPORT int TwainGetLastError()
{
    return g_lastError;
}

TWSCAN_EXPORT int TwainOpenSource()
{
    try {
        Stored stored = readStored();
        // A folder source is checked on the calling thread, as it involves no SANE call. For a
        // scanner the device is really opened and stays open for the pages that follow.
        if (isFolder(stored.source)) {
            std::error_code ec;
            return fs::is_directory(plat::resolvePath(stored.source.substr(7)), ec) ? 1 : 0;
        }
        return worker().call([&] { return openDevice(g_state, stored); }) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

TWSCAN_EXPORT void TwainSetSelectSink(SelectSink sink)
{
    // The sink is swapped under the lock, but a call that has already copied the old pointer still
    // uses it, so the old function must stay valid until such calls return.
    std::lock_guard lock(g_mutex);
    g_sink = sink;
}

TWSCAN_EXPORT void TwainGetLastScan(LastScan* out)
{
    if (!out)
        return;
    // The worker may be publishing a new record at this moment; the lock keeps the copy from
    // mixing two pages.
    std::lock_guard lock(g_mutex);
    *out = g_last;
}
