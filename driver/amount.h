// Clean-up of an amount area after the first reading: signs read inside the
// amount, a leading minus, and the decimal point with two decimals after it.
#pragma once

#include "fpapi.h"
#include "imagefile.h"

namespace corvane {

void cleanAmountArea(BlockBuffer& blocks, int area, const Image& working);

} // namespace corvane
