// Page analysis run by GetBlock over the current page: layout decision,
// block placement, cutting and block rules. Returns 1 when the working areas
// hold the page's boxes, 0 when no form frame was found, 5 when the form lies
// beyond the tilt tolerance.
#pragma once

namespace latchet {

int analysePage();

} // namespace latchet
