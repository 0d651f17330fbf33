// "TWLAY32.dll": the VAT driver loads it among its libraries and calls none
// of its functions; the form's layout lives in "latchet.dll". Its one export
// tells the library's version.
#include <cstdint>

#include "cboundary/cboundary.h"

// Version of the layout library: major x 100 + minor.
TARVIK_EXPORT int32_t LayGetVersion()
{
    return 100;
}
