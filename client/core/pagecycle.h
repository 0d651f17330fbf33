// The per-page cycle of a scan run: a page from the driver, the replica
// filled from it, validated (waiting for the operator's correction when it
// fails), checked for duplicates, submitted and stored. It knows the window
// only through PageCycleView, so a program without a window runs the same
// cycle.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "authview.h"
#include "exchangestate.h"
#include "fpapi.h"
#include "record.h"
#include "settings.h"

namespace plat {
class ManualResetEvent;
}

namespace tarvik {

class ImageFilters;
class PageCycle;
class Tdbm;

// Message for a page result code the operator must hear of; null for codes
// that end the run (2) or carry a page.
const char* PageCodeMessage(int code);

// Warning after a store the database refused when the invoice went to the
// correction store instead (in no row at all: StoreFailureMessage).
extern const char* const kHeldAfterStoreFailed;

// How the cycle ended for one page.
enum class PageEnd {
    Problem,            // the driver reported a problem, or read nothing of the invoice (code: its result)
    Duplicate,          // captured before: neither submitted nor stored
    Skipped,            // submission disarmed by the operator: neither submitted nor stored
    Stored,             // stored (code: the exchange's result in real-time mode, else 0)
    HeldForCorrection,  // stored awaiting the operator's correction (Tdbm::StoreForCorrection)
    NotStored,          // the database refused both stores: the invoice is in no row
};

// What the cycle needs of the window. Apart from runStep and exchangeView(),
// the cycle calls the view only on the view's own thread: inside a step or
// from the operator's Confirm and Cancel.
class PageCycleView : public AuthView {
public:
    // Runs the step on the view's thread and returns when it has run. False
    // when the view is going away: the step did not run and the run ends.
    virtual bool runStep(const std::function<void()>& step) = 0;
    // Has the view fill the replica from the current page; it answers with
    // PageCycle::FillPage (the window through its fill message).
    virtual void requestFill() = 0;
    virtual void setReplica(const ReplicaFields& r) = 0;
    // All edits emptied, both result stamps and the page image hidden.
    virtual void clearReplica() = 0;
    // After a fill: edits in their normal colour, the cipher lines red when cipherRed.
    virtual void showFilled(bool cipherRed) = 0;
    virtual void focusField(Field f) = 0;
    virtual void showPageImage(const std::string& imagePath) = 0;
    // The run now waits until the operator confirms a valid replica or
    // cancels (PageCycle::Confirm, PageCycle::Cancel).
    virtual void waitsForCorrection() = 0;
    // The view the exchange talks to; called from the run's thread, outside
    // of any step.
    virtual AuthView& exchangeView() = 0;
    // True without an operator: a page failing validation is then stored
    // awaiting correction and the run goes on, instead of waiting.
    virtual bool correctsLater() { return false; }
    // The page's cycle ended (code as PageEnd tells).
    virtual void pageEnded(PageEnd, int /*code*/) {}
};

class PageCycle {
public:
    // getNewPage: the driver's FpGetNewPage. filters null: the program's
    // image filters. All references must outlive the cycle.
    PageCycle(PageCycleView& view, Tdbm& dbm, const ClientSettings& settings, const ImageFilters* filters,
              std::function<int(FpPageResult*)> getNewPage);
    ~PageCycle();
    PageCycle(const PageCycle&) = delete;
    PageCycle& operator=(const PageCycle&) = delete;

    // One scan run: pages until the driver reports that none follows or the
    // view goes away. Only the wait for the operator and the submission run
    // outside of the view's steps.
    void Run();

    // Steps of the run, on the view's thread.
    int GetNewPage();  // clears the page and asks the driver; an exception counts as code 1
    void ShowPageCodeMessage(int code);
    void FillPage();
    bool ValidateInvoice();  // shows the messages and moves the focus
    bool CheckDuplicate();
    bool StoreInvoice();  // false: nothing was stored
    // A page that cannot be stored as it stands (failed validation, or the
    // store refused it): the duplicate check when it has not run, then the
    // store awaiting correction. Problem when nothing of the invoice was read.
    PageEnd HoldForCorrection(bool checkDuplicate);

    // The operator, on the view's thread. Confirm: validation, and when it
    // passes, releases a waiting run. Cancel: disarms submission, clears the
    // replica and releases a waiting run.
    void Confirm();
    void Cancel();
    // Releases a waiting run (the view going away).
    void ReleaseWait();

    bool waiting() const;
    bool armed() const { return armed_; }
    bool duplicateFound() const { return duplicateFound_; }
    FpPageResult& page() { return block_; }
    const FpPageResult& page() const { return block_; }
    const ExchangeState& exchange() const { return exchange_; }

private:
    const ImageFilters& imageFilters() const;

    PageCycleView& view_;
    Tdbm& dbm_;
    const ClientSettings& settings_;
    const ImageFilters* filters_;
    std::function<int(FpPageResult*)> getNewPage_;

    FpPageResult block_{};
    ExchangeState exchange_;  // written by the run's exchange, read by the store
    std::atomic<bool> armed_{true};
    bool duplicateFound_ = false;
    std::string storeError_;  // why the last store failed

    mutable std::mutex waitMutex_;
    plat::ManualResetEvent* waitEvent_ = nullptr;  // known while the run waits
};

} // namespace tarvik
