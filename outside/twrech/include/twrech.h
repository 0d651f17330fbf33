// Second single-character recogniser "twrech.dll": reads the same 2048-byte
// 1-bit box as the first one with stroke-direction features and a model of
// its own ("twrech.dat" in the folder given to OffhandAllocMem), over every
// character the components know, and writes its single best code (0 for a
// blank box or when not prepared).
#pragma once

#include <cstdint>

extern "C" {

// Exports (bound by name): OffhandAllocMem, OffhandFreeMem, OffhandRecog.
typedef int (*TwrechAllocFn)(const char*);
typedef int (*TwrechFreeFn)();
typedef int (*TwrechRecogFn)(const uint8_t*, uint16_t*);
}
