// Test-only memory library "SiNVMLib.dll". ReadSiData writes $SINVM_DOUBLE_DATA
// (bytes as given, at most 16; nothing when unset). Each call is appended to
// $SINVM_DOUBLE_LOG; the read notes whether the buffer came zeroed. Built
// without ReadSiData when SINVM_DOUBLE_NO_READ is defined.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
void log(const std::string& line)
{
    if (const char* path = std::getenv("SINVM_DOUBLE_LOG"))
        std::ofstream(path, std::ios::app) << line << '\n';
}
} // namespace

EXPORT int InitializeLibrary()
{
    log("InitializeLibrary");
    return 1;
}

#ifndef SINVM_DOUBLE_NO_READ
EXPORT int ReadSiData(char* buf)
{
    bool zeroed = true;
    for (int i = 0; i < 16; ++i)
        zeroed = zeroed && buf[i] == 0;
    log(std::string("ReadSiData zeroed=") + (zeroed ? "1" : "0"));
    if (const char* data = std::getenv("SINVM_DOUBLE_DATA"))
        std::memcpy(buf, data, strnlen(data, 16));
    return 1;
}
#endif

EXPORT int TerminateLibrary()
{
    log("TerminateLibrary");
    return 1;
}

EXPORT int WriteSiData(const char*)
{
    log("WriteSiData");
    return 1;
}
