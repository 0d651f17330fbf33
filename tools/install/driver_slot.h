// The program folder's driver slot "Brindle.dll": which driver fills it, the
// files each driver needs beside it, and the second vendor's folder in the
// registry.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::install {

enum class SlotDriver { Corvane, Brindle, Pellamy };

// "corvane", "brindle" or "pellamy" (any case).
std::optional<SlotDriver> ParseSlotDriver(std::string_view name);
const char* SlotDriverName(SlotDriver d);  // "Corvane", "Brindle", "Pellamy"

// Where the drivers' files are found (Linux folders with a trailing "/").
struct DriverSources {
    std::string driversFolder;  // Corvane, Pellamy and the recognition components
    std::string vatFolder;      // the VAT build: Brindle.dll and its own files
};

struct SlotFile {
    std::string source, target;  // Linux paths
    bool slot = false;           // the slot itself: always replaced
    bool optional = false;       // a settings file: the driver has defaults without it
};

// What installing the driver into programFolder (Linux folder with a
// trailing "/") copies: the slot first, then the companions that are not in
// the folder yet. Throws InstallError naming every source file that is
// missing; nothing is written.
std::vector<SlotFile> PlanDriverSlot(SlotDriver d, const DriverSources& src, const std::string& programFolder);

// Copies the planned files: companions first, the slot last, each through a
// temporary file and a rename (a symbolic link at a target is replaced, not
// written through). A failure removes the companions this call added and
// leaves the slot as it was. Returns the targets written. Throws InstallError.
std::vector<std::string> InstallDriverSlot(const std::vector<SlotFile>& plan);

// HKEY_LOCAL_MACHINE\Software\Scanner Information\USB, "System Directory":
// the folder of the second vendor's "OxScan.dll", without trailing separators.
extern const char* const kVendorKey;
extern const char* const kVendorValue;
void WriteVendorFolder(const std::string& registryFile, const std::string& folder);

} // namespace tarvik::install
