// Cutting a block's text into character boxes: the column profile and its
// noise threshold, the projection cutter, the box builder, the grid and
// fixed-pitch cutter, the pitch re-cut, and the header band's marks.
#pragma once

#include "analysis.h"

namespace latchet {

// Shear and text band of the job's window; call after the window changes.
void prepareJob(BlockJob& job);

// Expected character height: the sure boxes' average, else the band's
// height, else the block's height.
int expectedHeight(const BlockJob& job);

// Columns of the profile whose ink height exceeds it are text columns.
int noiseThreshold(const BlockJob& job, const ColumnProfile& profile);

// Rows read by the cutters: the text band, or the window without one.
void cutRows(const BlockJob& job, int* top, int* bottom);

// Projection cutter (with the pitch re-cut for blocks other than 2).
// Returns the box count, or -1 when the cut failed.
int projectionCut(BlockJob& job);

// Grid and fixed-pitch cutter for blocks other than the cipher area.
int gridCut(BlockJob& job);

// Box of columns [left, right): the ink of the character nearest the text
// line. False when the columns hold no character.
bool buildBox(const BlockJob& job, int left, int right, CharBox* box);

// Reads a built box through the recognition hook: once, or at three heights
// when it stands taller than a line; keeps the average of sure heights.
void readBox(BlockJob& job, int index, int inkTotal, CharBox* box);

// Pitch re-cut of a block's first reading; returns the cutter's result.
int pitchRecut(BlockJob& job, int result);

// Header band (block 1): mark boxes with code "0". Returns the count.
int headerCut(BlockJob& job);

// The date's year or month mark at box `at`: "Y" or "M" (`mark`) when read
// so or, in a date of ten or more boxes, when the box is inked over at least
// half a digit's height (or stands that tall holding no dash's bar); "-"
// otherwise.
void markDate(BlockArea& a, int at, char mark);

// Layout signature (1, 14 or 0) of the ink parts in a rectangle.
int layoutSignature(const Rect& r, int* p = nullptr, int* q = nullptr);

} // namespace latchet
