// The settings file "simple.cfg", the scanner types' TWAIN sources and the
// numbering of saved page images.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "brindle.h"

#include "platform/paths.h"
#include "platform/profile.h"

namespace brindle {

namespace {

// Turns the scanner type and the settings file into driver settings, and numbers the page images
// that are saved. readVatSettingsFile lays the type's own section over the common one and settles
// the source name from this table, which is indexed by type, so its order must not change.
// PageSaver works apart from that: start picks the folder and a first number, and save writes one
// page and moves the number on.
constexpr const char* kSources[kMaxScannerType + 1] = {
    "",
    "MrScan/32",
    "Avision FB1600/32",
    "AV690U V2.50",
    "MiraScan V6.1(Holvane e-Tax)",
    "AV210",
    "AV120",
    "Avision FB1601",
    "",  // the batch scanner library
    "税务发票专用扫描仪",
    "Microtek ScanWizard DI",
    "Uniscan T2400",
    "AM3000/MF3000 Series Scanner",
    "MiraScan@ V4.03",
    "AV180",
    "FB2000 Scanner",
    "AV710",
    "Kodak Scanner: i30/i40",
    "SinoData Sn3000ma Source",
    "",
    "AV210C2",
};

} // namespace

// Types outside the table fold to 0, so -1 reads entry 0 and the lookup in sourceNameOf stays in
// bounds.
int storedType(int type) { return type < 0 || type > kMaxScannerType ? 0 : type; }

const char* sourceNameOf(int type) { return kSources[storedType(type)]; }

void readVatSettingsFile(const std::string& file, int type, corvane::Settings& s, VatSettings& v)
{
    type = storedType(type);
    s = corvane::readScanSection(file, "Scan", corvane::Settings{});
    // The common values are passed in as the base for the type's section: type 5 reads "Scan",
    // then "Scan5". Type 0 stops at the common section.
    if (type != 0) {
        char section[16];
        std::snprintf(section, sizeof section, "Scan%d", type);
        s = corvane::readScanSection(file, section, s);
    }
    // No contrast, feeder or binarisation keys in this build.
    s.contrast = 0;
    s.useFeeder = 0;
    s.binMethod = 0;
    s.showSetup = plat::getProfileInt("Twain", "ShowSetup", 0, file);
    s.sampleCollect = plat::getProfileInt("Recognize", "SampleCollect", 0, file);
    // Must follow both section reads, since it overrides the scan path they produced.
    if (type == 8)
        s.scanPath = corvane::ScanPath::Batch;

    v = VatSettings{};
    v.templatePath = plat::getProfileString("About", "TemplatePath", "", file);
    v.scanTo = plat::getProfileString("About", "ScanTo", "", file);
    // PageSaver::nameOf joins folder and file name by plain concatenation, so the separator has to
    // be there already.
    if (!v.scanTo.empty() && v.scanTo.back() != '\\')
        v.scanTo += '\\';
    v.saveImageNumber = plat::getProfileInt("About", "SaveImageNumber", 0, file);
    v.recogEngine = plat::getProfileInt("Recognize", "RecogEngine", 0, file);
    v.sourceName = sourceNameOf(type);
    // Types 3 and 13 may name another driver version in the file; a value outside the two accepted
    // ones leaves the table's name in place.
    if (type == 3) {
        const std::string version = plat::getProfileString("Scan3", "DriverVersion", "", file);
        if (version == "AV690U V2.10" || version == "AV690U V2.50")
            v.sourceName = version;
    } else if (type == 13) {
        const std::string version = plat::getProfileString("Scan13", "DriverVersion", "", file);
        if (version == "MiraScan@ V4.03" || version == "MiraScan@ V4.05")
            v.sourceName = version;
    }
}

// ------------------------------------------------------------ PageSaver

std::string PageSaver::nameOf(int number) const
{
    char name[32];
    std::snprintf(name, sizeof name, "img%04d.jpg", number);
    return folder_ + name;
}

void PageSaver::start(int first, const std::string& folder)
{
    folder_ = folder;
    on_ = first != 0;
    // The second modulo handles negative input, as % keeps the sign in C++: -1 gives 9999. 10000
    // gives 0 with saving still on.
    next_ = ((first % 10000) + 10000) % 10000;
    if (!on_)
        return;
    std::error_code ec;
    // The cap of 10000 tries ends the search when every number is taken; next_ is then back at its
    // starting value.
    for (int tried = 0; tried < 10000 && std::filesystem::exists(plat::resolvePath(nameOf(next_)), ec); ++tried)
        next_ = next_ >= 9999 ? 0 : next_ + 1;
}

namespace {
// JPEG holds grey and colour pages; a 1-bit page is saved as grey.
Image forJpeg(const Image& page)
{
    if (page.bpp != 1)
        return page;
    Image grey;
    grey.allocate(page.width, page.height, 8);
    grey.xres = page.xres;
    grey.yres = page.yres;
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            grey.row(y)[x] = (page.row(y)[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
    return grey;
}
} // namespace

std::string PageSaver::save(const Image& page)
{
    const std::string name = nameOf(next_);
    plat::makeDirs(plat::folderOf(name));
    corvane::writeImageFile(name, forJpeg(page));
    next_ = next_ >= 9999 ? 0 : next_ + 1;
    return name;
}

} // namespace brindle
