// Clean-up of an amount area after the first reading: signs read inside the
// amount, a leading minus, and the decimal point with two decimals after it.
#pragma once

#include "fpapi.h"
#include "imaging/imagefile.h"

namespace corvane {

// Page images and their files come from the imaging library.
using namespace imaging;

void cleanAmountArea(BlockBuffer& blocks, int area, const Image& working);

} // namespace corvane
