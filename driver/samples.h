// Sample collection: the glyphs of a read page written beside its page file
// for building recognition data, after the operator's corrections have been
// taken into the page's readings (FpGetPageChoice).
//
// Files, named from the page file's path without its extension (BASE) and
// the area number N; "_X" marks an area the operator corrected:
//   BASE.txt                 one line an area 0..7: its text, empty when corrected
//   BASE[_X]_areaN.lib       int32 count, then 326-byte records: int16 code,
//                            int16 width, int16 height, 320 bytes of 1-bit rows
//   BASE[_X]_areaN.pnt       (grey pages only) records: int16 W*H+6, int16 code,
//                            uint8 H, uint8 W, W*H grey bytes, the box's edge
//                            row and column included
// Integers are little-endian.
#pragma once

#include <cstdint>
#include <string>

#include "fpapi.h"
#include "pipeline.h"

namespace corvane {

inline constexpr int kSampleAreas = 8;       // areas 0..7 are written
inline constexpr int kLibRecordBytes = 326;
inline constexpr int kLibPixelBytes = 320;

// Position of an area's (0..9) flag among the page choice's flag bytes: the
// flags run in the client's field order; position 1 is the command byte.
int flagPosition(int area);

// The page file's path without its extension.
std::string sampleBaseName(const std::string& pageFile);

// Compares each field of the record with what was copied into it from its
// area and takes the corrected characters into the readings and, where the
// texts have the same length, into the first candidates of the boxes; an
// area corrected to another length is left out of the glyph files. True
// when any character differed.
bool takeCorrections(PageState& st, const FpPageResult& record);

// Writes the text file, the glyph libraries and, with a grey page, the grey
// glyphs of the page. Nothing is written when the page's images are gone.
void writeSamples(const PageState& st, const uint8_t* flags);

// FpGetPageChoice: with "d" as command byte and sample collection on, writes
// the samples and releases the page images (1); with the cipher's flag set
// or sample collection off, 1 at once; otherwise takes the corrections: 0
// when a character differed, 1 when none did. Null pointers give 1.
int32_t pageChoice(PageState& st, bool collecting, const FpPageResult* record, const uint8_t* flags);

} // namespace corvane
