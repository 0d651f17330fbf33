// The single-character recognisers' input: a 2048-byte buffer of 128 rows of
// 16 bytes, 1 bit a pixel, most significant bit first, 1 = ink, the box at
// the top left.
#pragma once

#include "classifier/classifier.h"

namespace glyph {

constexpr int kBitBoxBytes = 2048;
constexpr int kBitBoxStride = 16;
constexpr int kBitBoxRows = 128;

// Ink image of the used part of the buffer (up to the last inked row and
// byte column); empty when the buffer holds no ink.
InkImage inkFromBitBox(const uint8_t* buffer);

} // namespace glyph
