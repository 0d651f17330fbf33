// tarvik-capture: transport invoices captured without the window.
#include <cstdio>
#include <string>
#include <vector>

#include "capture.h"

int main(int argc, char** argv) {
    using namespace tarvik::capture;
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
