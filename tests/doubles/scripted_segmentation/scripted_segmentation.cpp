// Segmentation library for tests: each GetBlock call of a page fills the
// buffer from its section of a script file and logs what it was given.
// Built with SCRIPTED_VAT it fills the VAT form's buffer of 8 areas of 120
// boxes instead of the transport form's 20 of 200.
//
// SCRIPTED_SEGMENTATION_SCRIPT names the script; sections start with
// "getblock RESULT"; within a section each line
//     box AREA LEFT TOP WIDTH HEIGHT STEP CONF TEXT
// adds one box per character of TEXT to the area, the i-th at LEFT + i * STEP,
// with the character as first candidate ("_" leaves it empty for the
// recogniser), and each line
//     char AREA LEFT TOP RIGHT BOTTOM CONF C
// adds one box. Calls beyond the script answer 0. SCRIPTED_SEGMENTATION_LOG
// names a file that gets "setimage W H WORKING_INK BINARY_INK" and
// "getblock N" lines.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "segapi.h"
#ifdef SCRIPTED_VAT
#include "latchet_vat.h"
#endif

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

#ifdef SCRIPTED_VAT
using Buffer = VatBlockBuffer;
constexpr int kAreas = kVatAreas, kPerArea = kVatBoxesPerArea;
#else
using Buffer = BlockBuffer;
constexpr int kAreas = kBlockCount, kPerArea = kBoxesPerBlock;
#endif

int calls = 0;

void convertIdCodes(char*, char*, char*) {}

void logLine(const std::string& line)
{
    if (const char* log = std::getenv("SCRIPTED_SEGMENTATION_LOG"))
        std::ofstream(log, std::ios::app) << line << "\n";
}

long ink(int32_t width, int32_t height, uint8_t** rows)
{
    if (!rows)
        return -1;
    long sum = 0;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            sum += (rows[y][x >> 3] >> (7 - (x & 7))) & 1;
    return sum;
}

} // namespace

EXPORT ConvertIdCodesFn SegInit(CharRecogFn)
{
    calls = 0;
    return &convertIdCodes;
}

EXPORT int32_t SetImage(int32_t width, int32_t height, uint8_t** rows, uint8_t** second)
{
    logLine("setimage " + std::to_string(width) + " " + std::to_string(height) + " " +
            std::to_string(ink(width, height, rows)) + " " + std::to_string(ink(width, height, second)));
    return 1;
}

EXPORT int32_t SetImageFile(const char*) { return 0; }

EXPORT int32_t GetBlock(Buffer* buffer)
{
    const int call = ++calls;
    logLine("getblock " + std::to_string(call));
    const char* script = std::getenv("SCRIPTED_SEGMENTATION_SCRIPT");
    if (!script || !buffer)
        return kSegNoFrame;
    std::ifstream in(script);
    std::string line;
    int section = 0;
    int32_t result = kSegNoFrame;
    int filled[kAreas] = {};
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "getblock") {
            ++section;
            if (section == call)
                words >> result;
        } else if (word == "char" && section == call) {
            int area;
            CharBox b{};
            std::string c;
            words >> area >> b.left >> b.top >> b.right >> b.bottom >> b.conf >> c;
            if (!words || area < 0 || area >= kAreas || c.empty() || filled[area] >= kPerArea)
                continue;
            b.cand[0] = c[0] == '_' ? 0 : static_cast<uint8_t>(c[0]);
            buffer->box[area][filled[area]++] = b;
        } else if (word == "box" && section == call) {
            int area, left, top, width, height, step, conf;
            std::string text;
            words >> area >> left >> top >> width >> height >> step >> conf >> text;
            if (!words || area < 0 || area >= kAreas)
                continue;
            for (size_t i = 0; i < text.size() && filled[area] < kPerArea; ++i) {
                CharBox& b = buffer->box[area][filled[area]++];
                b.left = left + static_cast<int32_t>(i) * step;
                b.top = top;
                b.right = b.left + width;
                b.bottom = top + height;
                b.cand[0] = text[i] == '_' ? 0 : static_cast<uint8_t>(text[i]);
                b.conf = conf;
            }
        }
    }
    return section >= call ? result : kSegNoFrame;
}

EXPORT int32_t ReGetBlock(int32_t, int32_t) { return 0; }
EXPORT int32_t LatchetEnd() { return 1; }
