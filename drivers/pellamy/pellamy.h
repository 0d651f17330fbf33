// Pellamy driver internals: the vendor text file into the page record, the
// character record conversion, and the windows of the scan helper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellamy {

// Where each line of the vendor's text file goes in the page record.
struct LineSlot {
    int line;    // counted from 1, empty lines not counted
    int offset;
    int size;    // bytes, terminating zero included
    int skip;    // leading characters left out
};

inline constexpr LineSlot kLineSlots[] = {
    {2, 0, 88, 0},   {3, 88, 8, 0},    {4, 96, 16, 0},  {5, 112, 16, 0}, {6, 128, 16, 2},
    {7, 144, 16, 0}, {8, 160, 16, 0}, {9, 176, 48, 0}, {10, 224, 64, 0},
};
inline constexpr int kImagePathOffset = 288;
inline constexpr int kImagePathSize = 256;
inline constexpr int kRecordBytes = kImagePathOffset + kImagePathSize;  // bytes the driver may write

inline constexpr size_t kMaxFileBytes = 1023;
inline constexpr size_t kMaxLines = 10;
inline constexpr size_t kMaxLineChars = 99;

// Non-empty lines of the text, split at carriage returns and line feeds: at
// most kMaxLines, each cut to kMaxLineChars characters.
std::vector<std::string> splitLines(std::string_view text);

// Writes the lines and the image path into their slots. A value longer than
// its slot is cut so that the terminating zero fits; nothing outside the
// slots is written.
void fillRecord(char* record, const std::vector<std::string>& lines, std::string_view imagePath);

// "...\ScanImage.tif" -> "...\ScanImage0001.tif" (the path less its last four
// characters, then the suffix).
std::string numberedPath(std::string_view path, std::string_view suffix);

// The vendor's candidate pairs (character, distance) from byte 12 turned into
// (character, confidence 10 - d, d = 0 counting as 1), and the flag at byte 8.
void convertCandidates(uint8_t* record);

// Windows on this platform are records: nothing is drawn. The client's main
// window is found by its class and title through the single-instance lock of
// that name (see clientWindowLock): a program that shows such a window holds
// plat::SingleInstance(clientWindowLock(class, title)) while it runs.
struct Window {
    std::string className;
    std::string title;
    const Window* owner = nullptr;
    bool visible = false;
};

inline constexpr const char* kClientClass = "TApplication";
inline constexpr const char* kClientTitle = "Holvane抵扣联信息企业采集系统";
inline constexpr const char* kHelperClass = "Ostrel Scann Class";
inline constexpr const char* kHelperTitle = "Ostrel Scanning";
inline constexpr const char* kHelperText = "Hello , This is Ostrel Scanning Window class";

// Lock name of a top-level window: "<class>:<title>".
std::string clientWindowLock(const std::string& className, const std::string& title);

// True while some program holds the lock of that window.
bool findWindow(const std::string& className, const std::string& title);

} // namespace pellamy
