// Segmentation of a VAT invoice page: the form's frame found from its rules,
// the areas placed from the frame, and every area cut into character boxes.
#pragma once

#include <cstdint>
#include <vector>

#include "latchet_vat.h"

namespace latchetvat {

// A 1-bit page held by the caller: rows[y] is row y, MSB leftmost, 1 = ink.
// Pixels outside the page read as paper.
struct Bitmap {
    int width = 0, height = 0;
    uint8_t* const* rows = nullptr;
    bool ink(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= width || y >= height || !rows || !rows[y]) return false;
        return (rows[y][x >> 3] >> (7 - (x & 7))) & 1;
    }
};

// Where the form stands: model point m maps to page point
// corner + R(angle) (m - frame's top-left corner).
struct Placement {
    double cornerX = 0, cornerY = 0;
    double angle = 0;  // radians, clockwise on the page
    void toPage(double mx, double my, double* px, double* py) const;
    void toModel(double px, double py, double* mx, double* my) const;
};

enum class FormResult { NoForm, OutOfTolerance, Found };

// Tolerances of a page that is read: the form's centre within this many
// pixels of its model place, its rules turned at most this much.
inline constexpr double kShiftTolerance = 90;
inline constexpr double kSkewToleranceDegrees = 1.5;

// Finds the frame's outer rules and places the form.
FormResult findForm(const Bitmap& page, Placement* placement);

// Places the form by its machine print when its frame is lost: the cipher's
// four lines give slope and place, other fields' print confirms them.
FormResult findPrint(const Bitmap& page, Placement* placement);

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
};

// The character boxes of one area (0..9 of the VAT form model) in reading
// order, cut from `page` at `placement`.
std::vector<Box> cutArea(const Bitmap& page, const Placement& placement, int area);

// Finds the form on `form` (the page before its form lines were erased, or
// the page itself), cuts areas 0..7 from `page` and fills `out`: 1 filled,
// 0 no form, 5 out of tolerance (then `out` is left untouched).
int32_t segment(const Bitmap& page, const Bitmap& form, VatBlockBuffer* out);

}  // namespace latchetvat
