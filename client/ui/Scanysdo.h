// The recognition driver bound by the client, and the scan thread that asks
// it for one page after another.
#pragma once

#include <QThread>
#include <string>

#include "driverbinding.h"

namespace tarvik {

class PageCycle;

// One scan run on a thread of its own: the per-page cycle's run, whose
// steps the window runs synchronously on its own thread.
class scanYSdo : public QThread {
    Q_OBJECT
public:
    explicit scanYSdo(PageCycle& cycle);

protected:
    void run() override;

private:
    PageCycle& cycle_;
};

} // namespace tarvik
