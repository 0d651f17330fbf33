// Reads page files back with the image libraries, for checking what the
// generator wrote.
#pragma once

#include <string>

#include "invoicegen/invoicegen.h"

// Decodes a TIFF, BMP, GIF or JPEG file (by extension) into an Image of the
// file's own depth; throws std::runtime_error on failure.
invoicegen::Image readPageFile(const std::string& path);
