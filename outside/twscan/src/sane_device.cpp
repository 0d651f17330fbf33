/*
 * Finds, opens and sets up a SANE scanner and turns its raw data into an image. openDevice leaves
 * the open handle in State; configure then looks options up by name, sets them and records in
 * LastScan what the device made of them. The caller starts the scan after configure, and readFrame
 * collects the data until the frame ends. Options the device lacks are passed over rather than
 * treated as errors. readFrame does not cancel a failed scan; that is left to its caller.
 */
#include "sane_device.h"

#include <sane/saneopts.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace twscan {

// A page started ahead is a scan in progress, so it is cancelled before the handle closes. Without
// a handle just the fields are reset, so a second call does nothing more.
void closeDevice(State& st)
{
    if (st.handle) {
        if (st.pending)
            sane_cancel(st.handle);
        sane_close(st.handle);
    }
    st.handle = nullptr;
    st.openName.clear();
    st.pending = false;
    st.emptyLatched = false;
}

namespace {

bool saneInit(State& st)
{
    // The flag is set after success alone, so a failed sane_init is tried again at the next call.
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

} // namespace

// An empty result stands both for no devices and for a SANE that did not start. Names are copied
// because SANE owns the list and may replace it at the next query.
std::vector<std::string> listDevices(State& st, bool network)
{
    std::vector<std::string> out;
    if (!saneInit(st))
        return out;
    const SANE_Device** list = nullptr;
    // The second argument means "local devices only", hence the reversed values.
    if (sane_get_devices(&list, network ? SANE_FALSE : SANE_TRUE) == SANE_STATUS_GOOD && list)
        for (int i = 0; list[i]; ++i)
            out.push_back(list[i]->name);
    return out;
}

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
    // Switching drops a page pending on the old device, and if the open below fails, no device is
    // left open.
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

namespace {

// Options are looked up by name every time: a change of mode reloads them.
int findOption(SANE_Handle h, const char* name, const SANE_Option_Descriptor** desc)
{
    SANE_Int count = 0;
    // Option 0 holds the number of options, itself included, so the search runs from 1 to count -
    // 1.
    if (sane_control_option(h, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
        return -1;
    for (int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(h, i);
        // An inactive or read-only option counts as missing: the setters then return false and the
        // getters their default.
        if (d && d->name && std::strcmp(d->name, name) == 0 && SANE_OPTION_IS_ACTIVE(d->cap) &&
            SANE_OPTION_IS_SETTABLE(d->cap)) {
            if (desc)
                *desc = d;
            return i;
        }
    }
    return -1;
}

bool setNumber(SANE_Handle h, const char* name, double value)
{
    const SANE_Option_Descriptor* d = nullptr;
    int i = findOption(h, name, &d);
    if (i < 0)
        return false;
    SANE_Word w;
    if (d->type == SANE_TYPE_FIXED)
        w = SANE_FIX(value);
    else if (d->type == SANE_TYPE_INT || d->type == SANE_TYPE_BOOL)
        w = static_cast<SANE_Word>(value >= 0 ? value + 0.5 : value - 0.5);
    else
        return false;
    return sane_control_option(h, i, SANE_ACTION_SET_VALUE, &w, nullptr) == SANE_STATUS_GOOD;
}

double getNumber(SANE_Handle h, const char* name, double def)
{
    const SANE_Option_Descriptor* d = nullptr;
    int i = findOption(h, name, &d);
    // The device writes a whole word into w, so an option smaller than that is not read.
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
    // The buffer has the size the option declares; copying one byte less keeps the closing zero,
    // and a longer value is cut.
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
    // The byte beyond the declared size stays zero, so the text ends even when the device fills
    // the rest.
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
    // Word order beats list order: with "ADF" asked for before "Feeder", a list of "Feeder" and
    // "ADF Duplex" yields "ADF Duplex".
    for (const char* w : words)
        for (const SANE_String_Const* s = d->constraint.string_list; *s; ++s)
            if (std::strstr(*s, w))
                return *s;
    return {};
}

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
    // Entry 0 of a word list is its length, so the values start at index 1.
    if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
        for (int k = 1; k <= d->constraint.word_list[0]; ++k)
            if (d->constraint.word_list[k] == std::atoi(value))
                return true;
        return false;
    }
    // Without a list to check against, the value is taken as possible.
    return true;
}

// Applies "name=value" items separated by ';'. In "a=1;b;c=x=y", a gets 1, b is skipped and c gets
// "x=y", because the first '=' alone splits. Names the device does not have are skipped too.
void applyExtraOptions(SANE_Handle h, const std::string& options)
{
    size_t pos = 0;
    while (pos < options.size()) {
        size_t end = options.find(';', pos);
        std::string item = options.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? options.size() : end + 1;
        size_t eq = item.find('=');
        if (eq == std::string::npos)
            continue;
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

} // namespace

// Rotation and inversion are left out because they are applied after the scan, so a pending page
// still fits when they change. Colour at 300 dpi, default area, from the feeder gives
// "2/300/0/0/826/1169/0/0/F/" and then the extra options.
std::string sessionKey(const Session& s, bool feeder, const Stored& stored)
{
    return std::to_string(s.pixelType) + "/" + std::to_string(s.resolution) + "/" + std::to_string(s.left) + "/" +
           std::to_string(s.top) + "/" + std::to_string(s.width) + "/" + std::to_string(s.height) + "/" +
           std::to_string(s.brightness) + "/" + std::to_string(s.contrast) + "/" + (feeder ? "F" : "B") + "/" +
           stored.options;
}

// Returns which of brightness and contrast the device accepted, so that the caller leaves those
// out of its own adjustment.
Configured configure(SANE_Handle h, const Session& s, bool feeder, const Stored& stored, LastScan& last)
{
    Configured c;
    // Source first: it can change the other options' ranges.
    std::string src = feeder ? pickFromList(h, SANE_NAME_SCAN_SOURCE, {"ADF", "Automatic Document Feeder", "Feeder"})
                             : pickFromList(h, SANE_NAME_SCAN_SOURCE, {"Flatbed", "Normal"});
    if (!src.empty())
        setString(h, SANE_NAME_SCAN_SOURCE, src);
    if (s.pixelType == 0) {
        // Without a lineart mode, grey with one bit per sample is asked for instead.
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
    // An area of 826 by 1169 at 0, 0 ends at 209.804 and 296.926 mm.
    double r = (s.left + s.width) * 0.254, b = (s.top + s.height) * 0.254;
    setNumber(h, SANE_NAME_SCAN_BR_X, r);
    setNumber(h, SANE_NAME_SCAN_BR_Y, b);
    setNumber(h, SANE_NAME_SCAN_TL_X, l);
    setNumber(h, SANE_NAME_SCAN_TL_Y, t);
    // Sent again in case the old near corner limited the first attempt.
    setNumber(h, SANE_NAME_SCAN_BR_X, r);
    setNumber(h, SANE_NAME_SCAN_BR_Y, b);
    // The scale -1000..1000 becomes -100..100: 500 is sent as 50.
    if (s.brightness != 0)
        c.deviceBrightness = setNumber(h, SANE_NAME_BRIGHTNESS, s.brightness / 10.0);
    if (s.contrast != 0)
        c.deviceContrast = setNumber(h, SANE_NAME_CONTRAST, s.contrast / 10.0);
    // Extra options come late so that they can override the settings above, yet before the values
    // are read back, which then include them.
    applyExtraOptions(h, stored.options);
    last.askedResolution = s.resolution;
    last.askedLeftMm = l;
    last.askedTopMm = t;
    last.askedRightMm = r;
    last.askedBottomMm = b;
    // The device may settle on other values than asked; the asked one stands in where an option
    // cannot be read. Adding 0.5 turns a fixed-point 299.99 into 300.
    last.resolution = static_cast<int>(getNumber(h, SANE_NAME_SCAN_RESOLUTION, s.resolution) + 0.5);
    last.leftMm = getNumber(h, SANE_NAME_SCAN_TL_X, l);
    last.topMm = getNumber(h, SANE_NAME_SCAN_TL_Y, t);
    last.rightMm = getNumber(h, SANE_NAME_SCAN_BR_X, r);
    last.bottomMm = getNumber(h, SANE_NAME_SCAN_BR_Y, b);
    last.mode = getString(h, SANE_NAME_SCAN_MODE);
    last.depth = static_cast<int>(getNumber(h, SANE_NAME_BIT_DEPTH, 8));
    last.feeder = feeder;
    return c;
}

// Reads one frame of a started scan; the status that ended it on failure.
SANE_Status readFrame(SANE_Handle h, imaging::Image& img, int dpi)
{
    SANE_Parameters p{};
    if (sane_get_parameters(h, &p) != SANE_STATUS_GOOD || p.bytes_per_line <= 0 || p.pixels_per_line <= 0)
        return SANE_STATUS_INVAL;
    int bpp;
    // 16-bit samples are reduced to 8 bits below and so share the 8-bit layouts. Colours sent as
    // separate frames are refused.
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
    // lines is -1 when the length is not known beforehand, so it serves just to reserve memory;
    // the row count comes from the bytes received.
    if (p.lines > 0)
        raw.reserve(bpl * static_cast<size_t>(p.lines));
    std::vector<uint8_t> buf(65536);
    for (;;) {
        SANE_Int len = 0;
        // A read may deliver fewer bytes than the buffer holds, so the loop goes on until EOF.
        SANE_Status st = sane_read(h, buf.data(), static_cast<SANE_Int>(buf.size()), &len);
        if (st == SANE_STATUS_EOF)
            break;
        if (st != SANE_STATUS_GOOD)
            return st;
        raw.insert(raw.end(), buf.begin(), buf.begin() + len);
        // Gives up above 2 GiB, so that a device that does not report an end cannot fill the
        // memory.
        if (raw.size() > size_t(1) << 31)
            return SANE_STATUS_NO_MEM;
    }
    // The division drops an incomplete last row: 1050 bytes at 100 per row make 10.
    size_t lines = raw.size() / bpl;
    if (lines == 0)
        return SANE_STATUS_IO_ERROR;  // a page without rows is no page
    img.allocate(p.pixels_per_line, static_cast<int>(lines), bpp);
    img.xres = img.yres = dpi;
    for (size_t y = 0; y < lines; ++y) {
        // Source rows lie bytes_per_line apart, which need not equal the stride of the image.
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
                uint16_t v;
                // memcpy reads the sample without needing an aligned address; 0xABCD is stored as
                // 0xAB.
                std::memcpy(&v, s16 + 2 * k, 2);
                out[k] = static_cast<uint8_t>(v >> 8);
            }
        }
    }
    return SANE_STATUS_GOOD;
}

} // namespace twscan
