// Recognition engine "RecoCore.dll": nearest-prototype character recognition
// of grey character crops. The caller reserves the engine's state block
// (at least LUMOCR_STATE_BYTES bytes, 8-byte aligned) and passes its size to
// LUMOCR_KernelInit together with the whole content of "qzpenpda.lib".
#pragma once

#include <cstdint>

#define LUMOCR_STATE_BYTES 2048

extern "C" {

// Prepares the engine from the dictionary file's content. 0 on success, -1
// (after a message) when the state block is too small or the dictionary is
// missing or damaged; the engine then recognises nothing.
int LUMOCR_KernelInit(void* state, int stateBytes, const void* dictionary);
// Stored; every speed searches all prototypes.
int LUMOCR_SetSpeed(int speed, void* state);
// Classes of the next recognitions, bit n = class n; a mask without a known
// class allows every character.
int LUMOCR_SetRange(int classMask, void* state);
// Reads one crop of 8-bit grey pixels (dark ink, rows packed). Writes four
// candidate codes best first (-1 for none) and the distances of the best and
// the second candidate (smaller is better; 32767 for none). Returns the
// number of candidates.
int LUMOCR_Recognize(const uint8_t* pixels, int height, int width, int16_t* codes, int16_t* distances, void* state);
int LUMOCR_KernelEnd(void* state);

typedef int (*LUMOCR_KernelInitFn)(void*, int, const void*);
typedef int (*LUMOCR_SetSpeedFn)(int, void*);
typedef int (*LUMOCR_SetRangeFn)(int, void*);
typedef int (*LUMOCR_RecognizeFn)(const uint8_t*, int, int, int16_t*, int16_t*, void*);
typedef int (*LUMOCR_KernelEndFn)(void*);
}
