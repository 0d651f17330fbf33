#include "Scanysdo.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "Mainunit.h"
#include "authview.h"
#include "platform/event.h"
#include "platform/message.h"

namespace tarvik {

bool DriverBinding::bind(const std::string& programFolder) {
    if (!lib.open(programFolder + "Brindle.dll")) {
        plat::showMessage("载入识别软件时出错！", {}, plat::MsgIcon::Warning);
        return false;
    }
    auto init = lib.get<FpScannerInitializeFn>("FpScannerInitialize");
    auto term = lib.get<FpScannerTerminateFn>("FpScannerTerminate");
    auto page = lib.get<FpGetNewPageFn>("FpGetNewPage");
    auto setMode = lib.get<FpSetScannerModeFn>("FpSetScannerMode");
    auto getMode = lib.get<FpGetScannerModeFn>("FpGetScannerMode");
    auto source = lib.get<FpSelectSourceFn>("FpSelectSource");
    auto setting = lib.get<FpScanerSettingFn>("FpScanerSetting");
    if (!init || !term || !page || !setMode || !getMode || !source || !setting) {
        plat::showMessage("初始化识别软件时出错！", {}, plat::MsgIcon::Warning);
        return false;
    }
    FpScannerInitialize = init;
    FpScannerTerminate = term;
    FpGetNewPage = page;
    FpSetScannerMode = setMode;
    FpGetScannerMode = getMode;
    FpSelectSource = source;
    FpScanerSetting = setting;
    FpScannerInitialize();
    return true;
}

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
    default:
        return nullptr;
    }
}

scanYSdo::scanYSdo(TYSScanForm* form) : form_(form) {}

namespace {

// The scan window as the exchange sees it from the scan thread.
class WindowAuthView : public AuthView {
public:
    explicit WindowAuthView(TYSScanForm* form) : form_(form) {}
    ReplicaFields replica() override {
        ReplicaFields r;
        QMetaObject::invokeMethod(form_, [&] { r = form_->replica(); }, Qt::BlockingQueuedConnection);
        return r;
    }
    void showStamps(bool passed, bool notPassed) override {
        QMetaObject::invokeMethod(form_, [=, this] { form_->ShowStamps(passed, notPassed); },
                                  Qt::BlockingQueuedConnection);
    }
    void addListEntry(const std::string& word) override {
        QMetaObject::invokeMethod(form_, [&] { form_->AddListEntry(QString::fromStdString(word)); },
                                  Qt::BlockingQueuedConnection);
    }

private:
    TYSScanForm* form_;
};

} // namespace

template <typename F> bool scanYSdo::onWindow(F&& fn) {
    if (form_->closing_) return false;
    bool ran = false;
    QMetaObject::invokeMethod(
        form_,
        [&] {
            if (form_->closing_) return;
            fn();
            ran = true;
        },
        Qt::BlockingQueuedConnection);
    return ran;
}

void scanYSdo::run() {
    for (;;) {
        int code = 0;
        if (!onWindow([&] { code = form_->GetNewPage(); })) return;
        if (!onWindow([&] { form_->ClearReplica(); })) return;
        if (code == kFpNoPage) return;
        if (PageCodeMessage(code)) {
            if (!onWindow([&] { form_->ShowPageCodeMessage(code); })) return;
            continue;
        }

        if (!onWindow([&] {
                QEvent fill(static_cast<QEvent::Type>(kFillPageMessage));
                QCoreApplication::sendEvent(form_, &fill);
            }))
            return;

        bool valid = false;
        if (!onWindow([&] { valid = form_->ValidateInvoice(); })) return;
        if (!valid) {
            if (!onWindow([&] { form_->ShowPageImage(); })) return;
            plat::ManualResetEvent waitEvent;
            if (!onWindow([&] { form_->SetWaitEvent(&waitEvent); })) return;
            waitEvent.wait();
            {
                std::lock_guard lk(form_->waitMutex_);
                form_->waitEvent_ = nullptr;
            }
        }

        bool duplicate = false;
        if (!onWindow([&] { duplicate = form_->CheckDuplicate(); })) return;
        if (duplicate) continue;

        if (!form_->armed_) {
            form_->armed_ = true;
            continue;
        }
        if (form_->settings_.realTime()) {
            WindowAuthView view(form_);
            SubmitAuthentication(form_->settings_, form_->exchange_, view);
        }
        if (!onWindow([&] { form_->StoreInvoice(); })) return;
    }
}

} // namespace tarvik
