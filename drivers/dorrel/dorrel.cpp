// "Dorrel.dll": reports the type of the attached scanner, the identification
// string kept in the scanner's memory, read through "SiNVMLib.dll".
#include <cstring>
#include <string>

#include "platform/dynlib.h"
#include "platform/paths.h"

#include "cboundary/cboundary.h"

namespace {

constexpr size_t kIdBytes = 16;

typedef int (*InitializeLibraryFn)();
typedef int (*ReadSiDataFn)(char*);
typedef int (*TerminateLibraryFn)();
typedef int (*WriteSiDataFn)(const char*);

// The memory library ships beside this library.
std::string ownFolder()
{
    return plat::moduleFolder(reinterpret_cast<const void*>(&ownFolder));
}

} // namespace

// out: at least 16 bytes. 1 with the identification string (at most 15
// characters; empty when the scanner keeps none); 0 with an empty string
// when the memory library or one of its entries is missing.
TARVIK_EXPORT int GetDorrel(char* out)
{
    if (out)
        out[0] = '\0';
    plat::Library lib;
    if (!lib.open(ownFolder() + "SiNVMLib.dll"))
        return 0;
    auto init = lib.get<InitializeLibraryFn>("InitializeLibrary");
    auto read = lib.get<ReadSiDataFn>("ReadSiData");
    auto term = lib.get<TerminateLibraryFn>("TerminateLibrary");
    auto write = lib.get<WriteSiDataFn>("WriteSiData");  // bound, never called
    if (!init || !read || !term || !write) {
        lib.close();
        return 0;
    }
    char buf[kIdBytes];
    std::memset(buf, 0, sizeof buf);
    init();
    read(buf);
    term();
    lib.close();
    // A library that fills all 16 bytes leaves no terminating zero: the
    // string is cut to 15 characters.
    buf[kIdBytes - 1] = '\0';
    if (out)
        std::memcpy(out, buf, std::strlen(buf) + 1);
    return 1;
}
