// Reading one character box: trimming, the size rules, the recognition
// engine on the grey page and the two single-character recognisers on the
// 1-bit page, merged into up to four candidates and a confidence 0..11.
#pragma once

#include <cstdint>
#include <string>

#include "fpapi.h"
#include "imaging/imagefile.h"
#include "recocore.h"
#include "twrecbill.h"
#include "twrech.h"

namespace corvane {

// Page images and their files come from the imaging library.
using namespace imaging;

struct RecogFunctions {
    LUMOCR_SetRangeFn setRange = nullptr;
    LUMOCR_RecognizeFn recognize = nullptr;
    void* engineState = nullptr;
    TwrecbillRecogFn first = nullptr;
    TwrechRecogFn second = nullptr;
};

// The page the boxes lie on: the working page's size for clamping, the
// grey page of the same size when there is one, and the height of the
// digits of the box's area (trimmed as a box is trimmed; 0 when unknown).
struct RecogPage {
    int width = 0;
    int height = 0;
    const Image* grey = nullptr;
    int lineHeight = 0;
};

// The form's areas as a reading sees them: each area's character class, each
// class's characters and the highest area and box index read. The transport
// form's are the default.
struct AreaClasses {
    int (*classOf)(int area) = nullptr;            // nullptr: areaClass
    const char* (*charactersOf)(int cls) = nullptr; // nullptr: classCharacters
    int (*engineClassOf)(int cls) = nullptr;        // the engine's class of the same characters; nullptr: cls
    int maxArea = -1;                               // -1: no limit but the class
    int maxIndex = 190;
    bool writeTypeGlyph = true;                     // the first box of area 1 goes to "c:\YSFPType.pnt"
};

// Height bands of the size rules. They were made for digits whose trimmed
// height is about 32 rows; for lines whose digits stand outside 28..36 rows
// they scale with the digits' height.
struct SizeBands {
    int dash = 13;                     // below: "-" (cipher, date), "." (amounts)
    int plusLow = 21, plusHigh = 24;   // cipher "+"
    int plusSquare = 5;                // "+" sure when |h - w| is below
    int recogLow = 23, recogHigh = 31; // cipher heights that go to the recognisers alone
};
SizeBands sizeBands(int lineHeight);

// Trimmed height of a box on a 1-bit page as CharRecog trims it (rows with
// more than 3 ink pixels), or -1 when the box lies outside the page.
int trimmedHeight(uint8_t* const* rows, int pageWidth, int pageHeight, const CharBox& box);

// Character class of an area (classes above 16 are not read).
int areaClass(int area);
// Characters a class may read.
const char* classCharacters(int charClass);
// The recognisers' mode value from the cipher's ink count and the box's ink
// density (ink pixels x 100 / (max(w, 10) x max(h, 15))).
int recogniserMode(long cipherInk, long density);
// Confidence of the engine from its best and second distance.
int engineConfidence(int best, int second);
// Confidence of the recognisers from the first one's score.
int recogniserConfidence(int score);

// Reads one box (CharRecog). 0 done, -1 refused.
int32_t recogniseBox(const RecogFunctions& fn, const RecogPage& page, int32_t area, int32_t index,
                     int32_t cipherInk, CharBox* box, uint8_t** rows, const AreaClasses& classes = {});

// The glyph of the first box of area 1 as the engine read it: one record
// appended to "c:\YSFPType.pnt" and the rows as text in "c:\input.txt".
void writeTypeGlyph(uint8_t** rows, int pageWidth, int left, int top, int width, int height, int code);

} // namespace corvane
