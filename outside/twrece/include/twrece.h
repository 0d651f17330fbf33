// English library "TWRECE.dll": holds the letter models ("X", "Y", "M", "D")
// that the recognition engine reads letters with. The models are loaded from
// "twrece.dat" beside the library on the first LoadEnglishLibrary and freed
// when FreeEnglishLibrary has been called as often.
#pragma once

extern "C" {

// 1 when the letter models are available afterwards, 0 (after a message) when
// "twrece.dat" is missing or damaged.
int LoadEnglishLibrary();
// Releases one reference; returns the references left.
int FreeEnglishLibrary();
// Letter models for the engine (a glyph::Model), null while not loaded.
const void* TwreceLetterModel();

typedef int (*LoadEnglishLibraryFn)();
typedef int (*FreeEnglishLibraryFn)();
}
