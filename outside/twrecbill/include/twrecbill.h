// First single-character recogniser "twrecbill.dll": reads a 1-bit character
// box of at most 128 x 128 pixels (16 bytes a row, most significant bit first,
// 1 = ink, the box at the top left of a 2048-byte buffer) within the character
// set of a class, from the data file "twrecbill.dat" in the folder given to
// OffhandAllocMem.
//
// Result (12 bytes): five 16-bit codes best first (0 for none), then the
// score: 255 near certain, 254 sure, below that (253 down to 0) the margin of
// the best over the second candidate; the last byte is 0.
//
// Mode values: 20000 uses the standard margins for 254 and 255; 1000 (no
// neighbourhood information) and 30000 (dense ink, smeared print) ask for a
// 15 per cent wider margin before a reading counts as sure.
#pragma once

#include <cstdint>

extern "C" {

// Exports (bound by name): OffhandAllocMem, OffhandFreeMem, OffhandRecog.
typedef int (*TwrecbillAllocFn)(const char*);
typedef int (*TwrecbillFreeFn)();
typedef int (*TwrecbillRecogFn)(const uint8_t*, uint8_t*, int, int);
}
