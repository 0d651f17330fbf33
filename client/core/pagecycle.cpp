/*
 * Drives a scan run page by page: fetch, fill, validate, check for duplicates, submit, store. Run
 * has its own thread and passes work that touches the view or the database through runStep, while
 * the submission and the wait for the operator happen outside of it. The steps share block_, the
 * current page, and exchange_, which the submission writes and the store reads. Confirm and Cancel
 * come from the view's thread and reach a waiting run through waitEvent_, guarded by waitMutex_.
 */
#include "pagecycle.h"

#include <cstring>
#include <exception>
#include <filesystem>

#include "dbmodu.h"
#include "fill.h"
#include "pageimage.h"
#include "platform/event.h"
#include "platform/message.h"
#include "platform/paths.h"
#include "request.h"
#include "validation.h"

namespace tarvik {

const char* PageCodeMessage(int code) {
    switch (code) {
    case kFpUnrecognised:
    case kFpBadSize:
        return "识别系统返回无法识别的错误，可能原因如下：\n"
               "  1. 没有正确连接扫描仪或扫描仪没有开机；\n"
               "  2. 扫描仪没有正确装入发票；\n"
               "  3. 未正确设置扫描仪参数；\n"
               "  4. 由于票面打印位置乱或字迹不清等原因无法识别。\n\n"
               "请检查后按“回车”键或点“确定”继续，\n"
               "如果是无法识别的发票，请先取出留待单独处理。";
    case kFpNoImage:
        return "扫描仪发生卡纸，请将发票取出。";
    case kFpPhotocopy:
        return "当前扫描发票为专用发票复印件，\n发票认证要求使用增值税专用发票抵扣联原件。\n";
    case kFpWrongKind:
        return "当前扫描发票公路、内河货物运输业统一发票，\n发票认证要求使用货物运输业专用发票原件。\n";
    // Null means "no problem to report": Run has already left on kFpNoPage, so it fills the
    // replica for the remaining codes.
    default:
        return nullptr;
    }
}

const char* const kHeldAfterStoreFailed = "本发票保存出错，已存为待更正发票，请稍后重新扫描更正。";

PageCycle::PageCycle(PageCycleView& view, Tdbm& dbm, const ClientSettings& settings, const ImageFilters* filters,
                     std::function<int(FpPageResult*)> getNewPage)
    : view_(view), dbm_(dbm), settings_(settings), filters_(filters), getNewPage_(std::move(getNewPage)) {}

PageCycle::~PageCycle() = default;

// Without filters of its own the cycle uses the shared ones, which load on first use.
const ImageFilters& PageCycle::imageFilters() const { return filters_ ? *filters_ : ProgramImageFilters(); }

void PageCycle::Run() {
    // False means that the view is going away, and Run then returns at once.
    auto ended = [this](PageEnd end, int code) { return view_.runStep([&] { view_.pageEnded(end, code); }); };
    for (;;) {
        int code = 0;
        if (!view_.runStep([&] { code = GetNewPage(); })) return;
        // Comes before the test for kFpNoPage, so the replica is also emptied when the run ends.
        if (!view_.runStep([&] { view_.clearReplica(); })) return;
        if (code == kFpNoPage) return;
        if (PageCodeMessage(code)) {
            if (!view_.runStep([&] { ShowPageCodeMessage(code); })) return;
            if (!ended(PageEnd::Problem, code)) return;
            continue;
        }

        if (!view_.runStep([&] { view_.requestFill(); })) return;

        bool valid = false;
        if (!view_.runStep([&] { valid = ValidateInvoice(); })) return;
        if (!valid && view_.correctsLater()) {
            PageEnd end = PageEnd::NotStored;
            // True, because the duplicate check has not run yet for a page that failed validation.
            if (!view_.runStep([&] { end = HoldForCorrection(true); })) return;
            if (!ended(end, end == PageEnd::Problem ? code : 0)) return;
            continue;
        }
        if (!valid) {
            if (!view_.runStep([&] { view_.showPageImage(slot(block_.ImagePath)); })) return;
            // The event lives on this stack. Its address is published inside the step, before the
            // view learns of the wait, so that Confirm and Cancel find it. If the step does not
            // run, nothing was published and returning is harmless.
            plat::ManualResetEvent waitEvent;
            if (!view_.runStep([&] {
                    {
                        std::lock_guard lk(waitMutex_);
                        waitEvent_ = &waitEvent;
                    }
                    view_.waitsForCorrection();
                }))
                return;
            waitEvent.wait();
            // ReleaseWait calls set() while holding the same mutex. Taking it here lets that call
            // finish before the event goes out of scope, and the pointer is cleared before then.
            std::lock_guard lk(waitMutex_);
            waitEvent_ = nullptr;
        }

        bool duplicate = false;
        if (!view_.runStep([&] { duplicate = CheckDuplicate(); })) return;
        if (duplicate) {
            if (!ended(PageEnd::Duplicate, 0)) return;
            continue;
        }

        // Cancel clears armed_ and wakes the run; a page that gets here disarmed is skipped, and
        // submission is armed again for the next one.
        if (!armed_) {
            armed_ = true;
            if (!ended(PageEnd::Skipped, 0)) return;
            continue;
        }
        int authCode = 0;
        // In batch mode authCode stays 0 and exchange_ is left untouched.
        if (settings_.realTime()) authCode = SubmitAuthentication(settings_, exchange_, view_.exchangeView());
        PageEnd end = PageEnd::Stored;
        if (!view_.runStep([&] {
                if (StoreInvoice()) return;
                // False, because CheckDuplicate has already run for this page. storeError_ still
                // holds the reason from StoreInvoice, which the message needs when the second
                // store fails as well.
                end = HoldForCorrection(false);
                plat::showMessage(end == PageEnd::HeldForCorrection
                                      ? std::string(kHeldAfterStoreFailed)
                                      : StoreFailureMessage(view_.replica()[Field::HMEdt], storeError_),
                                  {}, plat::MsgIcon::Warning);
            }))
            return;
        if (!ended(end, authCode)) return;
    }
}

int PageCycle::GetNewPage() {
    // Clearing the whole block keeps texts of the page before out of this one. It also supplies
    // the terminator for tmppath, since the next line copies just four characters.
    std::memset(&block_, 0, sizeof block_);
    std::memcpy(block_.tmppath, "c:\\\\", 4);
    try {
        return getNewPage_(&block_);
    } catch (...) {
        // kFpUnrecognised has a message, so Run reports the page as a problem and asks for the
        // next one.
        return kFpUnrecognised;
    }
}

void PageCycle::ShowPageCodeMessage(int code) {
    if (const char* text = PageCodeMessage(code)) plat::showMessage(text, {}, plat::MsgIcon::Warning);
}

void PageCycle::FillPage() {
    // Works on a copy of the current replica, because FillReplica leaves some on-behalf fields
    // unchanged for certain kinds.
    ReplicaFields r = view_.replica();
    const std::vector<Field> unreadable = FillReplica(block_, r);
    view_.setReplica(r);
    view_.showFilled(r.cipherRed);
    if (!unreadable.empty()) plat::showMessage(UnreadableFieldsMessage(unreadable), {}, plat::MsgIcon::Warning);
    // The id must exist before StorePageImage, which names the picture after it.
    if (!block_.ysfpid[0]) setSlot(block_.ysfpid, MakeInvoiceId(slot(block_.Mw), settings_.nsrsbh));
    // A page without an image has nothing to store; a failed copy is told and
    // leaves no partial picture under the invoice's id.
    if (block_.ImagePath[0] && !StorePageImage(imageFilters(), block_)) {
        const std::string destination = InvoiceImagePath(slot(block_.ysfpid));
        // When ImagePath already names the destination, removing it would delete the source
        // picture itself. The error_code form of remove reports a failure without throwing.
        if (IsPlainInvoiceId(slot(block_.ysfpid)) &&
            plat::resolvePath(destination) != plat::resolvePath(slot(block_.ImagePath))) {
            std::error_code ec;
            std::filesystem::remove(plat::resolvePath(destination), ec);
        }
        plat::showMessage(PageImageNotStoredMessage(destination), {}, plat::MsgIcon::Warning);
    }
    // After a successful copy ImagePath names the stored picture, otherwise still the driver's
    // file.
    view_.showPageImage(slot(block_.ImagePath));
}

bool PageCycle::ValidateInvoice() {
    ReplicaFields r = view_.replica();
    ValidationOutcome v = ValidateReplica(r, block_, settings_.nsrsbh);
    // Written back before the messages appear, so the view holds the replica as validation left
    // it.
    view_.setReplica(r);
    ShowValidationMessages(v);
    if (v.focus) view_.focusField(*v.focus);
    return v.passed;
}

bool PageCycle::CheckDuplicate() {
    // Reset first: when ChkNew throws, the error is shown and the page counts as new.
    duplicateFound_ = false;
    try {
        Tdbm::DupCheck d = dbm_.ChkNew(block_, [this] { view_.addListEntry("已采集"); });
        duplicateFound_ = d.duplicate;
    } catch (const std::exception& e) {
        plat::showMessage(e.what(), "ChkNew", plat::MsgIcon::Warning);
    }
    return duplicateFound_;
}

bool PageCycle::StoreInvoice() {
    bool stored = false;
    // Cleared here, so a reason from an earlier page can't appear in this page's message.
    storeError_.clear();
    try {
        stored = dbm_.StoreAuthResult(view_.replica(), block_, settings_.nsrsbh, exchange_, settings_.realTime());
        if (!stored) storeError_ = dbm_.StoreError();
    } catch (const std::exception& e) {
        storeError_ = e.what();  // a failed store ends the step; the run goes on
    }
    view_.showStamps(false, false);
    if (stored && !settings_.realTime()) view_.addListEntry("待认证");
    return stored;
}

PageEnd PageCycle::HoldForCorrection(bool checkDuplicate) {
    const ReplicaFields r = view_.replica();
    // Nothing of the invoice was read: there is nothing to correct.
    if (r[Field::DMEdt].empty() && r[Field::HMEdt].empty() && r.cipherText().find_first_not_of(' ') == std::string::npos)
        return PageEnd::Problem;
    // Besides finding duplicates, ChkNew remembers the matching row that StoreForCorrection looks
    // for, so it has to run first.
    if (checkDuplicate && CheckDuplicate()) return PageEnd::Duplicate;
    try {
        if (dbm_.StoreForCorrection(r, block_, settings_.nsrsbh)) return PageEnd::HeldForCorrection;
    } catch (const std::exception&) {
    }
    return PageEnd::NotStored;
}

void PageCycle::Confirm() {
    // An invalid replica leaves the run waiting, and the operator can correct and confirm again.
    if (!ValidateInvoice()) return;
    ReleaseWait();
}

void PageCycle::Cancel() {
    // Set before the release, so the woken run already finds submission disarmed.
    armed_ = false;
    view_.clearReplica();
    ReleaseWait();
}

void PageCycle::ReleaseWait() {
    std::lock_guard lk(waitMutex_);
    // Without a waiting run the pointer is null and the call does nothing.
    if (waitEvent_) waitEvent_->set();
}

bool PageCycle::waiting() const {
    std::lock_guard lk(waitMutex_);
    return waitEvent_ != nullptr;
}

} // namespace tarvik
