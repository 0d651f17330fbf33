// tarvik-capture: transport invoices captured without the window.
#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "capture.h"

int main(int argc, char** argv) {
    using namespace tarvik::capture;
    // Every page allocates and frees images of several megabytes (a colour
    // page is some 20 MB). Kept in the heap, they are reused by the next page
    // instead of being mapped afresh, faulted in and zeroed by the kernel.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    Options o;
    std::string err;
    if (!ParseArgs(std::vector<std::string>(argv + 1, argv + argc), o, err)) {
        std::fprintf(stderr, "tarvik-capture: %s\nTry 'tarvik-capture --help'.\n", err.c_str());
        return kFailure;
    }
    if (o.help) {
        std::fputs(kHelp, stdout);
        return kAllStored;
    }
    return Run(o, stdout, stderr);
}
