// Page preprocessing: colour to grey, enlarging, the seven binarisation
// methods, the polarity check, re-binarising a rectangle and deskewing by
// shearing. Grey images are 8 bits a pixel (0 black, 255 white); 1-bit images
// are packed most significant bit first with 1 = ink. Integer arithmetic;
// divisions truncate toward zero.
#pragma once

#include <cstdint>

#include "imaging/imagefile.h"

namespace corvane {

// Page images and their files come from the imaging library.
using namespace imaging;

// 24-bit page (Image rows are R, G, B) to an 8-bit page of the same size and
// resolution. Any other page gives an empty image (width 0).
Image colourToGrey(const Image& colour);

// Enlarging an 8-bit page by 2 and by 3/2: width, height and resolution grow
// by the factor (3/2 rounded down). Any other page gives an empty image.
Image enlargeBy2(const Image& grey);
Image enlargeBy3Half(const Image& grey);

// Binarisation methods by their "BinMethod" setting.
enum class BinMethod : int {
    Histogram = 0,          // global: a share of the darkest pixels or a distance from the paper's peak
    EdgeContrast = 1,       // global: the level of strongest average edge contrast
    NeighbourContrast = 2,  // local contrast against the window means of eight neighbours
    Tiled = 3,              // per tile; a page with too flat a histogram stays blank
    MeanDeviation = 4,      // global: mean minus a third of the standard deviation
    TiledTwoStage = 5,      // per tile with a two-stage upper bound
    BlockAdaptive = 6,      // adaptive on 8 x 8 blocks of a smoothed page
};

// Binarises an 8-bit page by the method of setting value method (0..6) into
// a new zero-filled 1-bit page of the same size and resolution. A value
// outside 0..6 uses the histogram method; a page that is not 8-bit gives a
// blank 1-bit page of its size.
Image binarise(const Image& grey, int method);

// Global thresholds of the histogram, edge-contrast and mean-deviation
// methods (a pixel is ink below them; 0 marks a page without ink). The
// mean-deviation threshold is limited to 0..255.
int histogramThreshold(const Image& grey);
int edgeContrastThreshold(const Image& grey);
int meanDeviationThreshold(const Image& grey);

// Integer square root rounded down: 0 for values up to 0, 127 above 16128.
int isqrtTable(int64_t v);

// Polarity check of a 1-bit page without a grey page: inverts the page when
// its middle band is mostly ink. True when it inverted.
bool fixPolarity(Image& binary);

// Re-binarises the rectangle [left, right) x [top, bottom) of the grey page
// into the binary page (same size) with its local threshold.
void rebinariseRect(const Image& grey, Image& binary, int left, int top, int right, int bottom);

// Strip width of the shear for a slope: 1 / |slope| rounded toward zero
// (0 when |slope| < 0.000001).
int shearStripWidth(double slope);

// Deskews a 1-bit or 8-bit page in place by shearing, undoing the skew that
// the line eraser reported as `slope` (rows of drop per column, positive when
// the rules fall towards the right). The page keeps its size.
void deskew(Image& page, double slope);

} // namespace corvane
