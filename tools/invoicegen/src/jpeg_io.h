// Image encoders of the generator (internal).
#pragma once

#include <cstdint>
#include <vector>

#include "invoicegen/invoicegen.h"

namespace invoicegen {

std::vector<uint8_t> encodeTiff(const Image& img, bool g4);
std::vector<uint8_t> encodeBmp(const Image& img);
std::vector<uint8_t> encodeGif(const Image& img);
std::vector<uint8_t> encodeJpeg(const Image& img, int quality);
Image decodeJpeg(const std::vector<uint8_t>& bytes);
// The image after a JPEG encode and decode (grey or colour).
Image jpegRoundTrip(const Image& img, int quality);

}  // namespace invoicegen
