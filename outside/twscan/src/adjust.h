// The wrapper's own image work on a scanned page: turning it and its
// brightness, contrast and inversion.
#pragma once

#include "imaging/image.h"

namespace twscan {

// Turns the page clockwise by a multiple of 90 degrees.
void rotate(imaging::Image& img, int degrees);
// Brightness and contrast on the TWAIN scale -1000..1000.
void adjust(imaging::Image& img, int brightness, int contrast, bool invert);

} // namespace twscan
