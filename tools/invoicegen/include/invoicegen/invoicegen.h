// Synthetic transport invoice pages (deduction copy) with ground truth.
//
// A page is rendered from a seed and a set of options: a print run of the
// form of either layout (frame, labels, title, the pre-printed code and
// number), the fields as an invoice printer puts them into the form's cells,
// then print and scan effects. The ground truth holds every field as the
// driver's page record would hold it, every block's character boxes in page
// pixels after skew, shift and scaling, and where the form and the printer
// put things on the sheet.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "invoicegen/form_model.h"

namespace invoicegen {

enum class PixelDepth { Bit1 = 1, Grey8 = 8, Colour24 = 24 };
enum class FileFormat { Tiff, Bmp, Gif, Jpeg };
// Print styles: monospaced faces, a dot-matrix redraw of DejaVu Sans Mono,
// OCR-B, a narrow sans (Liberation Sans Narrow), 9-pin and 24-pin impact
// printers, Noto Sans Mono (the style no recognition training or tuning
// looks at; its figures are reported on their own) and Courier Prime Bold
// (sealed for placement and reading: no rule or threshold of the reader is
// tuned on it, and no training looks at it).
enum class PrintFont { DejaVuMono, LiberationMono, FreeMono, DotMatrix, OcrB, NarrowSans, Pins9, Pins24, NotoMono, CourierPrimeSealed };
// Heights of the cipher symbols "*", "+", "<", ">": the face's own
// proportions (a raised "*" about half a digit tall), or the fixed heights
// some cipher printers give them beside 33-row digits ("*" 16, "+" 22, "<"
// ">" 29 rows). Pin printers always print their own.
enum class SymbolHeights { Natural, Rules };
// How far form print runs and invoice printers spread where print stands:
// an ordinary spread of printers, software and form runs, or the whole range
// that the form's cells and tolerances admit.
enum class Placement { Standard, Wide };
enum class DateStyle { Chinese, Dashes };
// Face of the form's printed title: a Hei (sans) face, a Ming (Song) face
// with thin strokes and open radicals, or another sans face.
enum class TitleFace { Hei, Ming, Droid };

struct GenError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct PageOptions {
    uint64_t seed = 1;
    int kind = 1;  // 1: kind "01", layout 1; 2: kind "02", layout 2
    PixelDepth depth = PixelDepth::Grey8;
    int dpi = 300;  // 300, 200 or 150
    FileFormat format = FileFormat::Tiff;
    bool tiffG4 = true;  // 1-bit TIFF: CCITT G4, else uncompressed
    PrintFont font = PrintFont::DejaVuMono;
    SymbolHeights symbols = SymbolHeights::Natural;
    Placement placement = Placement::Standard;
    int codeAboveNumber = 0;   // rows from the code's top to the number's, 45..80; 0: as the form run sets them
    DateStyle date = DateStyle::Chinese;
    TitleFace title = TitleFace::Hei;
    bool negative = false;     // 1-bit only: ink and paper swapped
    double skewDegrees = 0;    // -2..2
    int shiftX = 0, shiftY = 0;  // -60..60, pixels at 300 dpi
    int printShiftX = 0, printShiftY = 0;  // -12..12: misregistration, the print against the form beyond the printer's offset
    std::string consignee;     // the enterprise's taxpayer number: printed "+"-marked as consignee
    std::string blank;         // "BH": the machine number is not printed
    double weight = 0;         // stroke weight, -1 (thin) .. 1 (heavy)
    double fade = 0;           // 0..1 faint and broken strokes
    double noise = 0;          // 0..1 speckle, salt and sensor noise
    double blur = 0;           // blur radius in pixels at 300 dpi, 0..2
    bool tint = false;         // paper tint and uneven background
    int jpegQuality = 85;      // JPEG files, and the JPEG round trip below
    bool jpegRoundTrip = false;  // grey/colour: JPEG artefacts in any file format
};

// Options for page `index` of a corpus with base seed `baseSeed`: a mix of
// kinds, depths, resolutions, formats, fonts and effects.
PageOptions mixedOptions(uint64_t baseSeed, int index);

// Checks the options and returns an explanation when they are unusable.
std::string validateOptions(const PageOptions& o);

struct Image {
    int width = 0, height = 0;
    PixelDepth depth = PixelDepth::Grey8;
    int dpi = 300;
    int stride = 0;  // bytes per row
    // 1-bit: packed, most significant bit leftmost, 1 = black.
    // 8-bit: 0 black .. 255 white. 24-bit: R, G, B.
    std::vector<uint8_t> data;
    const uint8_t* row(int y) const { return data.data() + static_cast<size_t>(y) * static_cast<size_t>(stride); }
    uint8_t* row(int y) { return data.data() + static_cast<size_t>(y) * static_cast<size_t>(stride); }
    // Grey value 0..255 of a pixel (1-bit: 0 for a set bit, 255 for clear).
    int grey(int x, int y) const;
};

struct CharTruth {
    char code = 0;  // what the block reads: "Y" "M" "D" for the date marks, "$" for the currency sign, "0" for header marks
    Rect rect;      // page pixels of the written image
};

struct BlockTruth {
    int block = 0;
    int lines = 1;
    std::string text;
    std::vector<CharTruth> chars;
};

// The form's title as printed: one mark per character (the pause mark "、"
// is too small to be one; layout 2's "（代开）" or "代开" counts), and where
// its flat mark "一" stands.
struct HeaderTruth {
    int layout = 0;  // 1 or 2
    int marks = 0;
    std::vector<Rect> markBoxes;  // upright 300-dpi page
    int flatMark = -1;            // index of "一" among the marks
    bool smallOnBehalf = false;   // layout 2: "（代开）" in smaller type, else "代开" at the title's size
    int titleLeft = 0, titleRight = 0;  // the title's first and last ink columns
};

// Where the form print run and the invoice printer put things on this sheet
// (upright 300-dpi page, before the scan).
struct PaperTruth {
    int formShiftX = 0, formShiftY = 0;        // this form print run against the nominal form
    int printerShiftX = 0, printerShiftY = 0;  // the invoice printer's paper offset, misregistration included
    Rect frame;                                // the form's outer frame
    Rect title;                                // ink box of the title
    int codeAboveNumber = 0;                   // rows from the pre-printed code's top to the number's top
    // The room each block's text has: the inside of its cell between the
    // rules, or for the date, code and number the free paper above the frame
    // that the labels and the title leave them. Empty for absent blocks.
    Rect cells[kBlocks];
    int pitch[kBlocks] = {};  // column pitch each field is printed at
    std::vector<Rect> labels;  // ink boxes of the form's labels
    std::vector<Rect> rules;   // ink rectangles of the frame and the rules
};

struct Transform {
    double skewDegrees = 0;
    int shiftX = 0, shiftY = 0;
    double scale = 1;  // output dpi / 300
    double centreX = kPageWidth300 / 2.0, centreY = kPageHeight300 / 2.0;  // skew centre, upright form
    // Form (upright 300-dpi) point to page pixel.
    void apply(double x, double y, double* px, double* py) const;
    // Page pixel to form point.
    void invert(double px, double py, double* x, double* y) const;
    Rect mapRect(const Rect& r, int pageWidth, int pageHeight) const;
};

struct GroundTruth {
    std::map<std::string, std::string> fields;  // Mw DM HM BH RQ CYR SWJG BID SID dkdm YF Tax FpKind
    int layout = 1;
    PaperTruth paper;
    HeaderTruth header;
    Transform transform;
    std::vector<BlockTruth> blocks;  // blocks present on the page, in block order
    const BlockTruth* block(int b) const;
};

struct Page {
    PageOptions options;
    Image image;
    GroundTruth truth;
};

// Renders a page. Throws GenError for unusable options or a missing font.
Page renderPage(const PageOptions& options);
// The ground truth of the page `renderPage` renders for the options, on the
// upright 300-dpi sheet before the scan (no skew, shift or scaling); much
// cheaper than rendering, for studying where things stand.
GroundTruth sheetTruth(const PageOptions& options);

// File name extension for the options' format (".tif", ".bmp", ".gif", ".jpg").
std::string fileExtension(FileFormat f);

// Encodes the page image in its file format.
std::vector<uint8_t> encodePage(const Page& page);
// Encodes an image in the options' file format.
std::vector<uint8_t> encodeImage(const Image& image, const PageOptions& options);
// The ground truth as JSON text.
std::string groundTruthJson(const Page& page, const std::string& imageFile);
// Writes `base` + extension and `base` + ".json"; returns the image path.
std::string writePage(const Page& page, const std::string& base);

// Writes `count` pages from `baseSeed` into `folder` (created if missing) as
// "page_NNNN" files with a "manifest.json"; returns the image paths.
std::vector<std::string> writeCorpus(const std::string& folder, int count, uint64_t baseSeed);

// A contact sheet: the pages scaled to a common width, side by side, as
// 8-bit grey; written as PNG.
Image contactSheet(const std::vector<const Image*>& pages, int cellWidth);
void writePng(const Image& image, const std::string& path);

// VAT invoice pages (the special VAT invoice, 240 x 140 mm, 2835 x 1654
// pixels at 300 dpi) with their ground truth. The form follows the shared
// VAT form model; the print options are those of the transport pages (kind,
// date style, title face, placement, consignee and blank do not apply).
struct VatOptions {
    PageOptions page;
    int cipherSymbols = 108;  // 84 or 108
};

// One goods row as printed: texts as on the page.
struct VatGoodsRow {
    std::string name, model, unit, quantity, price, amount, tax;
    int rate = 17;  // percent
};

struct VatTruth {
    // Every area's text as the driver's page record holds it (0 cipher,
    // 1 code, 2 date YYMMDD, 3 number, 4 buyer's taxpayer number, 5 total
    // amount, 6 total tax, both without the currency sign, 7 seller's
    // taxpayer number, 8 first row's rate digits, 9 check code).
    std::string areas[10];
    // The characters of each area in reading order, page pixels.
    std::vector<CharTruth> chars[10];
    std::vector<VatGoodsRow> goods;
    std::string issueDate;  // "2017-03-15"
    Transform transform;    // upright form (about its centre) to page
};

struct VatPage {
    VatOptions options;
    Image image;
    VatTruth truth;
};

// Checks VAT options; returns an explanation when they are unusable.
std::string validateVatOptions(const VatOptions& o);
// Renders a VAT page. Throws GenError for unusable options.
VatPage renderVatPage(const VatOptions& options);
std::string vatGroundTruthJson(const VatPage& page, const std::string& imageFile);
// Writes `base` + extension and `base` + ".json"; returns the image path.
std::string writeVatPage(const VatPage& page, const std::string& base);
// Options for VAT page `index` of a corpus: a mix of depths, resolutions,
// formats, fonts, cipher lengths and effects.
VatOptions mixedVatOptions(uint64_t baseSeed, int index);
// Writes `count` VAT pages as "vat_NNNN" files with a "manifest.json".
std::vector<std::string> writeVatCorpus(const std::string& folder, int count, uint64_t baseSeed);

}  // namespace invoicegen
