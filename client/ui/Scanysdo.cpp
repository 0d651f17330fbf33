/*
 * Runs one page cycle on a thread of its own; the cycle is held by reference and must outlive that
 * thread.
 */
#include "Scanysdo.h"

#include "pagecycle.h"

namespace tarvik {

scanYSdo::scanYSdo(PageCycle& cycle) : cycle_(cycle) {}

void scanYSdo::run() { cycle_.Run(); }

} // namespace tarvik
