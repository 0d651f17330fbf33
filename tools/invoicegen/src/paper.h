// The sheet before it is scanned: a print run of the form (frame, rules,
// labels, title, the pre-printed code and number) and an invoice printer
// that puts the fields into the form's cells. Both vary from page to page as
// form runs, printers and invoicing software do. Pixels of an upright 300-dpi
// page.
#pragma once

#include <string>
#include <vector>

#include "content.h"
#include "fonts.h"
#include "invoicegen/invoicegen.h"
#include "rng.h"

namespace invoicegen::detail {

// Text the form printer sets: a label, the stub's name, the codes' labels.
struct FormText {
    std::string text;
    int x = 0, top = 0, size = 0, pitch = 0;  // pitch 0: the face's own advance
};

// One print run of the form.
struct FormSheet {
    int layout = 1;
    int shiftX = 0, shiftY = 0;  // the run against the nominal form
    Rect frame;
    std::vector<Rect> rules;  // ink rectangles
    int frameWeight = 3;
    std::vector<FormText> labels;
    // Inside of the cell each field is printed into (between the rules);
    // blocks 8, 9 and 17 share one cell. Empty for blocks without one.
    Rect cell[kBlocks];
    // Title: the main title centred at `titleCentre`; layout 2 adds "代开".
    Face titleFace = Face::Cjk;
    int titleSize = 60, titlePitch = 72, titleEmbolden = 100, titleCentre = 1385, titleTop = 60;
    bool smallOnBehalf = false;  // "（代开）" in smaller type, else "代开" at the title's size
    int onBehalfSize = 32;
    FormText stub;  // "抵扣联"
    int dateLabelX = 270, labelSize = 28, dateLabelTop = 240;
    // Pre-printed code (block 3) and number (block 12): the numbering's face and places.
    Face codeFace = Face::DejaVuSans;
    int codeEmbolden = 48, codeHeight = 32, codePitch = 31;
    int codeLeft = 2166, codeTop = 184, numberLeft = 2166, numberTop = 236;
    int codeLabelGap = 80;  // from a label's last ink to its code's first cell
    Rect goodsCell;         // the goods cell, where a goods line is printed
    int machineRows[3] = {};  // middle rows of the labels of blocks 8, 9 and 17
};

// Plans a print run of the form for the options' layout and placement.
FormSheet planForm(const PageOptions& o, Rng& rng);

// Where the invoice printer puts one field: its first column's left edge,
// the top of its digits, the column pitch and digit height; for the cipher
// the distance between its lines.
struct FieldPlace {
    bool printed = false;
    int left = 0, top = 0;
    double pitch = 30;
    int height = 33;
    int linePitch = 0;
};

// One page's invoice printer and software layout.
struct PrintRun {
    int shiftX = 0, shiftY = 0;  // paper offset in the printer, misregistration included
    int pitch = 30, digitHeight = 33;
    bool dayMark = true;         // "日" after the day (Chinese dates)
    int markColumns = 1;         // columns a date mark takes: 1, or 2 for full-width marks
    FieldPlace field[kBlocks];
    Rect goods;                  // where the goods line starts (left, top)
};

// Ink the form leaves that the date, codes and fields must keep clear of.
struct FormInk {
    Rect title, stub, dateLabel;
};

// Columns the date takes: eight digits and its marks.
int dateColumns(const PrintRun& p, bool chinese);
// Lays out the fields of `v` for the sheet: each field somewhere in its cell
// as the software and the printer's offset put it, inside the room the form
// leaves it. Also sets the free room of the date, code and number in
// `cells` (the form's cells for the other blocks).
PrintRun planPrint(const PageOptions& o, const FormSheet& form, const FormInk& ink, const InvoiceValues& v, Rng& rng,
                   Rect* cells);

}  // namespace invoicegen::detail
