// tarvik-capture: the client's per-page cycle without a window, pages from a
// folder or the scanner through the driver slot, a summary at the end.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tarvik::capture {

// Exit status of a run.
enum Exit { kAllStored = 0, kNeedsOperator = 1, kFailure = 2 };

struct Options {
    std::string folder;  // empty: the scanner
    std::string dataFolder;
    std::string device;
    bool json = false;
    bool quiet = false;
    bool help = false;
};

// Parses the arguments (program name not included). False with err set on bad use.
bool ParseArgs(const std::vector<std::string>& args, Options& o, std::string& err);

extern const char* const kHelp;

// The image files of a folder that the driver reads, in name order.
std::vector<std::string> FolderPages(const std::string& folder);

// One run: progress and messages to `err`, the summary to `out`.
int Run(const Options& o, std::FILE* out, std::FILE* err);

} // namespace tarvik::capture
