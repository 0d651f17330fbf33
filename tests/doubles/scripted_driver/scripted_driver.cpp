// A driver whose pages come from a script file, for tests and the demo.
//
// The script is named by $SCRIPTED_DRIVER_SCRIPT. It holds pages in order:
//
//   page <result code>
//   DM=123456789012
//   Mw=...            (any slot of the page record by its field name)
//   end
//
// Lines starting with '#' are ignored. Each FpGetNewPage call takes the next
// page; when the script is used up it returns 2, and the next call starts the
// script again from the top (a new scan run). Every call is appended to the
// file named by $SCRIPTED_DRIVER_LOG, one line each, so tests can check what
// the client called and with what.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fpapi.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Page {
    int code = 0;
    std::vector<std::pair<std::string, std::string>> fields;
};

std::vector<Page> g_pages;
size_t g_next = 0;
bool g_loaded = false;
int g_mode = 0;

void logCall(const std::string& line) {
    const char* path = std::getenv("SCRIPTED_DRIVER_LOG");
    if (!path || !*path) return;
    std::ofstream out(path, std::ios::app);
    out << line << '\n';
}

void load() {
    g_loaded = true;
    g_pages.clear();
    const char* path = std::getenv("SCRIPTED_DRIVER_SCRIPT");
    if (!path) return;
    std::ifstream in(path);
    std::string line;
    Page* cur = nullptr;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("page", 0) == 0) {
            g_pages.emplace_back();
            cur = &g_pages.back();
            cur->code = std::atoi(line.c_str() + 4);
        } else if (line == "end") {
            cur = nullptr;
        } else if (cur) {
            auto eq = line.find('=');
            if (eq != std::string::npos) cur->fields.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        }
    }
}

template <size_t N> void put(char (&slot)[N], const std::string& v) {
    std::memset(slot, 0, N);
    std::memcpy(slot, v.data(), v.size() < N - 1 ? v.size() : N - 1);
}

void setField(FpPageResult* r, const std::string& name, const std::string& v) {
    if (name == "Mw") put(r->Mw, v);
    else if (name == "DM") put(r->DM, v);
    else if (name == "HM") put(r->HM, v);
    else if (name == "BH") put(r->BH, v);
    else if (name == "RQ") put(r->RQ, v);
    else if (name == "CYR") put(r->CYR, v);
    else if (name == "SWJG") put(r->SWJG, v);
    else if (name == "BID") put(r->BID, v);
    else if (name == "SID") put(r->SID, v);
    else if (name == "dkdm") put(r->dkdm, v);
    else if (name == "YF") put(r->YF, v);
    else if (name == "Tax") put(r->Tax, v);
    else if (name == "FpKind") put(r->FpKind, v);
    else if (name == "ImagePath") put(r->ImagePath, v);
    else if (name == "ysfpid") put(r->ysfpid, v);
}

} // namespace

EXPORT int32_t FpScannerInitialize() {
    logCall("FpScannerInitialize");
    return 0;
}

EXPORT int32_t FpScannerTerminate(int32_t v) {
    logCall("FpScannerTerminate " + std::to_string(v));
    return 0;
}

EXPORT int32_t FpSetScannerMode(int32_t mode) {
    g_mode = mode & 1;
    return 1;
}

EXPORT int32_t FpGetScannerMode() { return g_mode; }

EXPORT int32_t FpGetNewPage(FpPageResult* r) {
    // Report whether the record came zero-filled with only tmppath set.
    bool zeroed = true;
    const auto* bytes = reinterpret_cast<const unsigned char*>(r);
    for (size_t i = 0; i < sizeof(FpPageResult); ++i) {
        bool inTmp = i >= offsetof(FpPageResult, tmppath) && i < offsetof(FpPageResult, tmppath) + 4;
        if (!inTmp && bytes[i] != 0) zeroed = false;
    }
    logCall(std::string("FpGetNewPage zeroed=") + (zeroed ? "1" : "0") + " tmppath=" +
            std::string(r->tmppath, strnlen(r->tmppath, sizeof r->tmppath)));
    if (!g_loaded) load();
    if (g_next >= g_pages.size()) {
        g_next = 0;
        return kFpNoPage;
    }
    const Page& p = g_pages[g_next++];
    for (const auto& [name, value] : p.fields) setField(r, name, value);
    return p.code;
}

EXPORT int32_t FpSelectSource() {
    logCall("FpSelectSource");
    return 0;
}

#ifndef SCRIPTED_DRIVER_NO_SETTING
EXPORT int32_t FpScanerSetting(const char* arg) {
    logCall(std::string("FpScanerSetting ") + (arg ? std::string(arg, 1) : "null"));
    return 1;
}
#endif
