// VAT invoice build of the recognition driver: the transport driver's session,
// libraries and pipeline steps (corvane_core) with the VAT form's settings,
// areas, checks, page record and goods-list reading.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "driver_state.h"
#include "latchet_vat.h"
#include "vatapi.h"
#include "vatform/vatform.h"

namespace brindle {

using corvane::Driver;
using corvane::Image;

inline constexpr const char* kVatPageFile = "c:\\temp2.tif";
inline constexpr const char* kVatSettingsName = "simple.cfg";
inline constexpr int kAreaCount = 10;
inline constexpr int kMaxScannerType = 20;
inline constexpr uint32_t kAllRules = 0xFF;  // the checks cover areas 0 to 7

// Page size accepted after line erasing (inclusive).
inline constexpr int kMinWidth = 2100, kMaxWidth = 3150;
inline constexpr int kMinHeight = 1500, kMaxHeight = 2000;

// ------------------------------------------------------------ settings

struct VatSettings {
    std::string templatePath;  // read, not used
    std::string scanTo;        // with a trailing backslash when not empty
    int saveImageNumber = 0;
    int recogEngine = 0;
    std::string sourceName;    // TWAIN source of the scanner type, empty for none
};

// TWAIN source name of a scanner type (empty for types without one).
const char* sourceNameOf(int type);
// A scanner type as stored by FpGetVersion: above 20 (or negative) counts as 0.
int storedType(int type);
// Reads "simple.cfg": [Scan] and, for a scanner type, [Scan<type>] over it;
// "DriverVersion" of [Scan3] and [Scan13] may rename those types' sources.
// Type 8 forces the batch scanner path.
void readVatSettingsFile(const std::string& file, int type, corvane::Settings& s, VatSettings& v);

// Saved page images "<ScanTo>img%04d.jpg", numbered from "SaveImageNumber"
// and wrapping after 9999.
class PageSaver {
public:
    // Starts at first (0: saving off) in folder (a system path with a
    // trailing separator, or empty for the driver's folder given as
    // fallback), past every number whose file exists.
    void start(int first, const std::string& folder);
    bool on() const { return on_; }
    int next() const { return next_; }
    // Writes the page under the current number and advances; the name written.
    std::string save(const Image& page);
    std::string nameOf(int number) const;

private:
    bool on_ = false;
    int next_ = 0;
    std::string folder_;
};

// ------------------------------------------------------------ checks

// Characters of an area as the record takes them: first candidates up to the
// end mark, an empty candidate or "?", at most `limit`; with each one's
// confidence.
struct AreaText {
    std::string text;
    std::vector<int> conf;
};
AreaText areaText(const CharBox* boxes, int perArea, int limit);
int boxCount(const CharBox* boxes, int perArea);

// The cipher rule on a text of cipher symbols: symbols paired into bytes,
// the byte sum of all but the last modulo 256 equal to the last.
bool cipherSumOk(const std::string& text);
bool isProvinceCode(const std::string& text);
// An amount in hundredths: at most 15 characters, "$" skipped, at most two
// decimals. False for anything else.
bool parseAmount(const std::string& text, int64_t& cents);
// True when a and t are not both 0 and t is a x r within 0.03 for one of
// the rates 17, 13, 6 and 3 per cent.
bool amountsAgree(int64_t amountCents, int64_t taxCents);
// The VAT rules on a page's boxes: bit n set for area n failing its rule.
uint32_t vatRuleMask(const VatBlockBuffer& blocks, bool skipCipherRule);

// ------------------------------------------------------------ glyph templates

struct Glyph {
    uint16_t code = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> bits;  // rows of (width + 7) / 8 bytes, MSB first, 1 = ink
    bool ink(int x, int y) const { return (bits[static_cast<size_t>(y * ((width + 7) / 8) + (x >> 3))] >> (7 - (x & 7))) & 1; }
};
// Reads a glyph file of PntGlyphHeader records, each glyph cut to its ink;
// false when it cannot be opened or holds no whole record (a damaged tail is
// dropped).
bool readGlyphFile(const std::string& path, std::vector<Glyph>& out);

// Match of a 1-bit box against the templates whose code the class allows:
// the best code and its distance (mismatching pixels per thousand of the
// template's grid), and the second best distance of another code.
struct TemplateMatch {
    uint8_t code = 0;
    int distance = 1000;
    int second = 1000;
};
TemplateMatch matchTemplates(const std::vector<Glyph>& templates, uint8_t* const* rows, const CharBox& box,
                             const char* allowed);
// Re-read rules: a box below confidence 9 whose best template lies within
// kTemplateDistance and kTemplateMargin ahead of any other code takes that
// code with confidence 9; a box below confidence 10 whose best template is
// its own reading, within kTemplateAgreeDistance and kTemplateAgreeMargin
// ahead of any other code, is confirmed with confidence 10 (the print's face
// may differ from the templates', so agreement allows more distance).
inline constexpr int kTemplateDistance = 120;
inline constexpr int kTemplateMargin = 50;
inline constexpr int kTemplateConfBelow = 9;
inline constexpr int kTemplateAgreeDistance = 240;
inline constexpr int kTemplateAgreeMargin = 80;
inline constexpr int kTemplateAgreeConf = 10;
// Applies the rule to one box; true when the box changed.
bool rereadBox(const std::vector<Glyph>& templates, uint8_t* const* rows, CharBox& box, const char* allowed);

// ------------------------------------------------------------ areas and fields

// Character class of a VAT area and the characters of a class.
int vatAreaClass(int area);
const char* vatClassCharacters(int cls);
corvane::AreaClasses vatClasses();

// Offset of found boxes against their model field: the text's box against
// the field (left edges for left-aligned fields, right edges for the amount
// and tax, top edges against the text's top in the middle of the field).
struct Offset {
    int dx = 0, dy = 0;
    bool found = false;
};
Offset fieldOffset(const CharBox* boxes, int perArea, int area);
// The mean of the offsets found.
Offset meanOffset(std::initializer_list<Offset> offsets);

// A character cut from a page and the number of ink pieces it joins.
struct CutCharacter {
    CharBox box;
    int pieces = 0;
};
// Cuts the print of a rectangle of a 1-bit page into characters: 8-connected
// pieces of ink gathered up to margin around the rectangle, kept when their
// middle stands inside it, rules and their remnants (thin over the whole
// height, hairlines of half a pitch and more, flat over two pitches,
// one-pixel lines of a pitch and more) and specks left out; pieces that
// overlap or stand within an eighth of the pitch inside one pitch, and short
// pieces within 9/10 of a pitch, join into one character, in reading order;
// characters whose middle stands off the line of the tallest are left out,
// and all are when the tallest is under half a pitch high.
std::vector<CutCharacter> cutCharacters(uint8_t* const* rows, int pageWidth, int pageHeight, vatform::Rect r,
                                        int pitch, int margin = 0);
// Drops the per-cent sign that a rate's digits are printed with: the last of
// two characters or more.
void dropPercentSign(std::vector<CutCharacter>& chars);

// Region of the page-quality report: the default rectangle, moved by the
// found cipher's offset when it has boxes.
inline constexpr vatform::Rect kRegion{1680, 380, 2550, 595};
vatform::Rect regionRect(const VatBlockBuffer& blocks);
struct RegionMeasure {
    int inkPerMille = 0;  // ink pixels per thousand of the region
    int lines = 0;        // ruling lines: rows or columns inked over 60% of the region
};
RegionMeasure measureRegion(const Image& page, vatform::Rect r);
// The region holds enough ink to skip the cipher rule.
inline constexpr int kRegionInkEnough = 250;
std::string regionReport(const RegionMeasure& m, vatform::Rect r);

// ------------------------------------------------------------ FpOcrMx

// Allowed characters of a description's bit masks, by bit.
inline constexpr const char* kOcrMxAlphabet[8] = {"0123456789", ".", "-", "%", "X", "$", "+*/<>",
                                                  "ABCDEFGHJKLMNPQRTUVWY"};
// Fields of a reading set, in description order: the two header fields, then
// for each goods row its amount, rate and tax.
inline constexpr int kOcrMxFields = 2 + 3 * kOcrMxRowsPerSet;
// A description's entry for every field: a length byte (0: no characters) and
// one mask per character position. Missing entries take the built-in ones.
std::vector<std::vector<uint8_t>> parseDescription(const uint8_t* description);
const std::vector<std::vector<uint8_t>>& builtInDescription();
// The text of a field from its boxes' candidates: candidate `pick` (or the
// first when the box has none) of each box, limited to the entry's length;
// a character not allowed at its position takes the box's first allowed
// candidate, else "?". "l" reads as "1".
std::string fieldText(const std::vector<CharBox>& boxes, int pick, const std::vector<uint8_t>& entry);

// ------------------------------------------------------------ the driver

struct Brindle {
    Driver d;
    int scannerType = 0;
    VatSettings vat;
    PageSaver saver;
    std::vector<Glyph> templates;  // "type.dat" and "font1.lib"
    VatBlockBuffer blocks{};
    std::array<std::vector<CharBox>, 2> extra;  // areas 8 and 9
    uint32_t enabledRules = kAllRules;
    bool skipCipherRule = false;
    bool recognised = false;  // a page is kept for FpOcrMx
    Offset headerOffset, totalOffset;
};

Brindle& vat();

// Boxes of an area: 0..7 from the segmentation, 8 and 9 read by the driver.
const CharBox* vatAreaBoxes(Brindle& b, int area, int* perArea);

int initializeVat(Brindle& b);
int terminateVat(Brindle& b);
int getNewVatPage(Brindle& b, VatPageResult* page);
uint32_t checkAreasVat(Brindle& b);
// FpOcrMx: 0 done, -1 no page recognised.
int ocrMx(Brindle& b, const VatPageResult* page, uint8_t* output, const uint8_t* description, int32_t count);
// Reads areas 8 and 9 from the page by the found areas' offsets.
void readExtraAreas(Brindle& b);
// The template step over areas 1 to 7 of the current boxes.
void rereadByTemplates(Brindle& b);
// Copies the areas into the record.
void copyVatArea(Brindle& b, int area, VatPageResult& out);

} // namespace brindle
