/*
 * Puts one of three scanner drivers into the program folder under a fixed slot name, together with
 * the files it needs there. The work has two halves: PlanDriverSlot only looks at the disk and
 * turns the chosen driver into a list of copies, and InstallDriverSlot carries that list out
 * through copyReplacing. Planning comes first, so a missing source is found before any target
 * changes. The list must be passed on as it is, because the removal after a failed copy relies on
 * what planning left out. WriteVendorFolder stands apart and touches only the registry file.
 */
#include "driver_slot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "install_lib.h"
#include "platform/registry.h"

namespace tarvik::install {

namespace {

constexpr const char* kSlotName = "Brindle.dll";

// The scanner wrapper, the recognition engine and recognisers, the form-line
// eraser and the batch scanner library with their glyph models, and the
// platform library they all link.
constexpr const char* kRecognitionFiles[] = {
    "twscanYS.dll", "mscanv3.dll", "RecoCore.dll", "TWRECE.dll", "twrecbill.dll", "twrech.dll", "Form.dll",
    "qzpenpda.lib", "twrece.dat", "twrecbill.dat", "twrech.dat", "libtarvik_platform.so"};

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// stat follows symbolic links, so a link to a regular file is accepted as a source; a folder or a
// dangling link is not.
bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// lstat looks at the name itself: a symbolic link counts as present even when it points nowhere.
bool existsAsIs(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

mode_t modeFor(const std::string& name) {
    const bool library = name.ends_with(".dll") || name.ends_with(".so");
    return library ? 0755 : 0644;
}

// Writes source into a new temporary file beside target and renames it over
// target: readers see the old file or the whole new one, and a symbolic link
// at target is replaced rather than followed.
void copyReplacing(const std::string& source, const std::string& target) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw InstallError(systemError(source));
    const std::filesystem::path t(target);
    // The temporary file lies in the target's own folder because rename cannot cross file systems.
    // For "/p/type.dat" the template is "/p/.type.dat.XXXXXX"; mkostemp writes the final name back
    // into temp, which rename and unlink use below.
    std::string temp = (t.parent_path() / ("." + t.filename().string() + ".XXXXXX")).string();
    const int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        // The message is built before close, which may change errno.
        const std::string error = systemError(t.parent_path().string());
        ::close(in);
        throw InstallError(error);
    }
    std::string error;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = systemError(source);
            break;
        }
        if (n == 0) break;
        // write may take less than asked: with n = 65536 and 40000 bytes taken, the next round
        // sends the other 25536 from buf + 40000.
        for (ssize_t done = 0; done < n && error.empty();) {
            const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) error = systemError(target);
            else done += w;
        }
        if (!error.empty()) break;
    }
    // mkostemp creates the file with mode 0600, so the final mode is set while the file still has
    // its temporary name.
    if (error.empty() && ::fchmod(out, modeFor(target)) != 0) error = systemError(target);
    // The content must reach the disk before the rename, or a crash could leave the target name on
    // an incomplete file.
    if (error.empty() && ::fsync(out) != 0) error = systemError(target);
    ::close(in);
    // close may be the first call to report a failed write, so its result counts too, unless an
    // earlier error is already held.
    if (::close(out) != 0 && error.empty()) error = systemError(target);
    if (error.empty() && ::rename(temp.c_str(), target.c_str()) != 0) error = systemError(target);
    if (!error.empty()) {
        ::unlink(temp.c_str());
        throw InstallError(error);
    }
}

} // namespace

const char* const kVendorKey = "HKEY_LOCAL_MACHINE\\Software\\Scanner Information\\USB";
const char* const kVendorValue = "System Directory";

std::optional<SlotDriver> ParseSlotDriver(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "corvane") return SlotDriver::Corvane;
    if (lower == "brindle") return SlotDriver::Brindle;
    if (lower == "pellamy") return SlotDriver::Pellamy;
    return std::nullopt;
}

const char* SlotDriverName(SlotDriver d) {
    switch (d) {
    case SlotDriver::Corvane: return "Corvane";
    case SlotDriver::Brindle: return "Brindle";
    case SlotDriver::Pellamy: return "Pellamy";
    }
    return "";
}

std::vector<SlotFile> PlanDriverSlot(SlotDriver d, const DriverSources& src, const std::string& programFolder) {
    std::vector<SlotFile> plan;
    auto slot = [&](const std::string& folder, const char* name) {
        plan.push_back({folder + name, programFolder + kSlotName, true, false});
    };
    auto companion = [&](const std::string& folder, const char* name, bool optional = false) {
        plan.push_back({folder + name, programFolder + name, false, optional});
    };
    switch (d) {
    case SlotDriver::Corvane:
        slot(src.driversFolder, "Corvane.dll");
        companion(src.driversFolder, "LatchetYS.dll");
        companion(src.driversFolder, "YSFPType.pnt");
        companion(src.driversFolder, "simpleYS.cfg", true);
        break;
    case SlotDriver::Brindle:
        slot(src.vatFolder, "Brindle.dll");
        for (const char* name : {"latchet.dll", "TWLAY32.dll", "type.dat", "font1.lib"})
            companion(src.vatFolder, name);
        companion(src.vatFolder, "simple.cfg", true);
        break;
    case SlotDriver::Pellamy:
        slot(src.driversFolder, "Pellamy.dll");
        companion(src.driversFolder, "libtarvik_platform.so");
        break;
    }
    // Pellamy needs just the platform library from this list and has named it above; the other two
    // drivers take the whole list from driversFolder, also when the driver itself comes from
    // vatFolder.
    if (d != SlotDriver::Pellamy)
        for (const char* name : kRecognitionFiles) companion(src.driversFolder, name);

    std::vector<SlotFile> out;
    std::string missing;
    for (auto& f : plan) {
        if (!f.slot && existsAsIs(f.target)) continue;  // already there: kept as it is
        if (!isRegularFile(f.source)) {
            if (f.optional) continue;  // the driver then runs on its built-in settings
            // Missing sources are collected rather than thrown one at a time, so a single run
            // names them all.
            missing += (missing.empty() ? "" : ", ") + f.source;
            continue;
        }
        out.push_back(std::move(f));
    }
    if (!missing.empty())
        throw InstallError(std::string("driver ") + SlotDriverName(d) + ": missing " + missing +
                           " (nothing was changed)");
    return out;
}

std::vector<std::string> InstallDriverSlot(const std::vector<SlotFile>& plan) {
    // The slot goes last: the driver switches only when its companions are in place.
    std::vector<const SlotFile*> order;
    for (const auto& f : plan)
        if (!f.slot) order.push_back(&f);
    for (const auto& f : plan)
        if (f.slot) order.push_back(&f);
    std::vector<std::string> written;
    for (const SlotFile* f : order) {
        try {
            copyReplacing(f->source, f->target);
        } catch (...) {
            // Planning skips companions that exist, so what is removed here was added by this
            // call. The slot is never among these targets: it is copied last, and a failed copy
            // leaves the old file in place.
            for (const auto& t : written) ::unlink(t.c_str());
            throw;
        }
        written.push_back(f->target);
    }
    return written;
}

void WriteVendorFolder(const std::string& registryFile, const std::string& folder) {
    plat::Registry reg(registryFile);
    reg.createKey(kVendorKey);
    reg.writeString(kVendorKey, kVendorValue, StripTrailingSeparators(folder));
    reg.save();
    RestrictToOwner(registryFile);
}

} // namespace tarvik::install
