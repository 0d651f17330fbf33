#include "layout.h"

namespace latchet {

// The header band search, the block placement and the cutters are not built
// yet: without a header band no form frame is found.
int analysePage()
{
    return 0;
}

} // namespace latchet
