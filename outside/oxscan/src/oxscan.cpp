// "OxScan.dll": scans through the TWAIN wrapper beside it and reads the page
// with the recognition driver beside it; see oxscan.h for the files it writes.
#include "oxscan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "fpapi.h"
#include "platform/dynlib.h"
#include "platform/paths.h"
#include "twscan.h"

#include "cboundary/cboundary.h"

namespace {

// Scans one page through a wrapper library, has a recognition driver read the image file, and
// writes the fields as numbered text lines. A caller first asks for the interface, which fixes the
// folder both libraries are loaded from; they are bound at the first scan and stay bound. Scans
// and character queries share one process-wide state under one lock, so a query waits for a
// running scan. Queries go to the driver bound by an earlier scan and return 0 before that.
constexpr int kDefaultResolution = 300;
constexpr int kGrey = 1;
// A4 in hundredths of an inch, for the whole page.
constexpr int kPageWidth = 826, kPageHeight = 1169;
constexpr size_t kCipherLine = 36;

struct Wrapper {
    plat::Library lib;
    TwainScanStartFn scanStart = nullptr;
    TwainScanImageFn scanImage = nullptr;
    TwainScanEndFn scanEnd = nullptr;
    bool ok() const { return scanStart && scanImage && scanEnd; }
};

struct Reader {
    plat::Library lib;
    FpGetNewPageFn getNewPage = nullptr;
    FpGetCharOCRInfoFn charInfo = nullptr;
};

struct State {
    std::mutex m;  // one page at a time
    std::string folder;
    Wrapper wrapper;
    Reader reader;
};

State& state()
{
    static State* s = new State;  // lives as long as the process
    return *s;
}

std::string ownFolder()
{
    return plat::moduleFolder(reinterpret_cast<const void*>(&ownFolder));
}

bool bindWrapper(State& s)
{
    Wrapper& w = s.wrapper;
    // An open library is not opened again, but while an entry is absent each call looks all three
    // up again.
    if (!w.ok() && (w.lib.isOpen() || w.lib.open(s.folder + "twscan.dll"))) {
        w.scanStart = w.lib.get<TwainScanStartFn>("TwainScanStart");
        w.scanImage = w.lib.get<TwainScanImageFn>("TwainScanImage");
        w.scanEnd = w.lib.get<TwainScanEndFn>("TwainScanEnd");
    }
    return w.ok();
}

bool bindReader(State& s)
{
    Reader& r = s.reader;
    if (!r.getNewPage && (r.lib.isOpen() || r.lib.open(s.folder + "Corvane.dll"))) {
        r.getNewPage = r.lib.get<FpGetNewPageFn>("FpGetNewPage");
        r.charInfo = r.lib.get<FpGetCharOCRInfoFn>("FpGetCharOCRInfo");
    }
    // Only the page entry is required; without the character entry pages are still read and
    // getCharInfo returns 0.
    return r.getNewPage != nullptr;
}

// "...\ScanImage.tif" -> "...\ScanImage0001.tif".
std::string numbered(const std::string& path)
{
    if (path.size() < 4)
        return path + "0001";
    return path.substr(0, path.size() - 4) + "0001" + path.substr(path.size() - 4);
}

// strnlen stops at N, so a slot filled to its last byte needs no terminator. Control characters,
// line ends among them, become "?" to keep each field on its line.
template <size_t N> std::string field(const char (&slot)[N])
{
    std::string v(slot, strnlen(slot, N));
    for (char& c : v)
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    return v.empty() ? "?" : v;
}

std::string textOf(const FpPageResult& p)
{
    std::string t;
    auto line = [&t](const std::string& s) { t += s + "\r\n"; };
    line("OxScan 1.0");
    line(field(p.CYR) + " " + field(p.BID) + " " + field(p.SID) + " " + field(p.dkdm));
    line(field(p.FpKind));
    line(field(p.DM));
    line(field(p.HM));
    line("JQ" + field(p.BH));
    line(field(p.RQ));
    line(field(p.SWJG));
    line(field(p.YF) + " " + field(p.Tax));
    std::string mw = field(p.Mw);
    // 144 symbols give four lines and 180 give five; an unread cipher is the single "?" and still
    // gives one line.
    for (size_t i = 0; i < mw.size(); i += kCipherLine)
        line(mw.substr(i, kCipherLine));
    return t;
}

int32_t scanAndRecogniseAll(void*, const OxArea* area, const char* imagePath, const char* textPath)
{
    if (!area || area->size != static_cast<int32_t>(sizeof(OxArea)) || !imagePath || !*imagePath ||
        !textPath || !*textPath)
        return kOxBadArgument;
    State& s = state();
    std::lock_guard lock(s.m);
    // Both libraries are bound before scanning, so a missing driver is reported without a sheet
    // being fed.
    if (!bindWrapper(s))
        return kOxNoWrapper;
    if (!bindReader(s))
        return kOxNoReader;

    const std::string image = numbered(imagePath);
    const std::string text = numbered(textPath);
    // Results of an earlier page under the same names go first, so that a failed run cannot leave
    // them to be taken for this page.
    std::remove(plat::resolvePath(image).c_str());
    std::remove(plat::resolvePath(text).c_str());

    const bool whole = area->width <= 0 || area->height <= 0;
    const int resolution = area->resolution > 0 ? area->resolution : kDefaultResolution;
    // The wrapper's pixel types: 0 black and white, 1 grey, 2 colour.
    const int pixelType = area->pixelType >= 1 && area->pixelType <= 3 ? area->pixelType - 1 : kGrey;
    s.wrapper.scanStart(nullptr, 0, pixelType, resolution, 0, 0, whole ? 0 : area->left, whole ? 0 : area->top,
                        whole ? kPageWidth : area->width, whole ? kPageHeight : area->height, 0, 0);
    const bool scanned = s.wrapper.scanImage(image.c_str()) != 0;
    // Ends the session before the result is looked at, so a failed scan closes it too.
    s.wrapper.scanEnd();
    if (!scanned)
        return kOxNoImage;

    FpPageResult page;
    // Slots the driver leaves untouched stay empty and come out as "?".
    std::memset(&page, 0, sizeof page);
    std::snprintf(page.ImagePath, sizeof page.ImagePath, "%s", image.c_str());
    if (s.reader.getNewPage(&page) != kFpOk)
        return kOxNoReader;

    const std::string content = textOf(page);
    FILE* f = std::fopen(plat::resolvePath(text).c_str(), "wb");
    if (!f)
        return kOxWriteFailed;
    const bool written = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    // Buffered bytes may only reach the disk in fclose, so its result counts as well; a partial
    // file is removed.
    if (std::fclose(f) != 0 || !written) {
        std::remove(plat::resolvePath(text).c_str());
        return kOxWriteFailed;
    }
    return kOxOk;
}

// The driver's record (best candidate with its confidence, second candidate)
// as pairs of character and distance.
int32_t getCharInfo(void* record)
{
    if (!record)
        return 0;
    State& s = state();
    std::lock_guard lock(s.m);
    if (!s.reader.charInfo)
        return 0;
    CharOcrInfo info;
    std::memcpy(&info, record, sizeof info);
    if (s.reader.charInfo(&info) != 1)
        return 0;
    // Unsigned, so that the shift below cannot give a negative confidence.
    const auto best = static_cast<uint16_t>(info.best);
    const auto second = static_cast<uint16_t>(info.second);
    const auto bestChar = static_cast<uint8_t>(best & 0xff);
    const int conf = best >> 8;
    // Confidence 10 or more gives distance 0, 7 gives 3, and 0 would give 10 but is held at 9.
    const int distance = std::clamp(10 - conf, 0, 9);
    uint8_t pairs[20] = {};
    if (bestChar) {
        pairs[0] = bestChar;
        pairs[1] = static_cast<uint8_t>(distance);
        if (const auto secondChar = static_cast<uint8_t>(second & 0xff)) {
            pairs[2] = secondChar;
            // The second candidate's own confidence is not used: it ranks one step behind the
            // best, so 3 is followed by 4, and 9 stays 9.
            pairs[3] = static_cast<uint8_t>(std::min(distance + 1, 9));
        }
    }
    auto* out = static_cast<uint8_t*>(record);
    std::memcpy(out, &info, sizeof info);
    // Must follow the full copy, since the pairs replace the driver's candidates in place; the
    // zeros left in the array end the list.
    std::memcpy(out + offsetof(CharOcrInfo, best), pairs, sizeof pairs);
    return 1;
}

OxScanInterface g_interface{sizeof(OxScanInterface), kOxInterfaceVersion, &scanAndRecogniseAll, &getCharInfo};

} // namespace

TARVIK_EXPORT OxScanInterface* OxGetBrindlegInterface(int32_t version)
{
    if (version != kOxInterfaceVersion)
        return nullptr;
    State& s = state();
    std::lock_guard lock(s.m);
    // Set before the interface is handed out, because binding builds the library paths from it.
    if (s.folder.empty())
        s.folder = ownFolder();
    return &g_interface;
}
