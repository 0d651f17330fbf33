/*
 * Turns message requests from the platform layer into modal Qt boxes and gives the pressed button
 * back as a platform id. The installed sink picks the thread: a request from the application's own
 * thread opens the box directly, one from another thread is handed over and waits for the answer.
 */
#include "msgsink.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include "platform/message.h"

namespace tarvik {
namespace {

// Must run on the application's thread, as Qt widgets may be used only there.
int showOnGuiThread(const plat::Message& m) {
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(QString::fromStdString(m.caption.empty() ? std::string(kAppTitle) : m.caption));
    box.setText(QString::fromStdString(m.text));
    switch (m.icon) {
    case plat::MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
    case plat::MsgIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case plat::MsgIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case plat::MsgIcon::Question: box.setIcon(QMessageBox::Question); break;
    case plat::MsgIcon::None: break;
    }
    switch (m.buttons) {
    case plat::MsgButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case plat::MsgButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case plat::MsgButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case plat::MsgButtons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    case plat::MsgButtons::RetryCancel: box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel); break;
    }
    switch (box.exec()) {
    case QMessageBox::Cancel: return plat::kIdCancel;
    case QMessageBox::Yes: return plat::kIdYes;
    case QMessageBox::No: return plat::kIdNo;
    case QMessageBox::Retry: return plat::kIdRetry;
    // Covers the Ok button, the one standard button used above that has no case of its own.
    default: return plat::kIdOk;
    }
}

} // namespace

void installQtMessageSink() {
    plat::setMessageSink([](const plat::Message& m) {
        QCoreApplication* app = QCoreApplication::instance();
        // The direct call is needed here: a blocking queued call to the caller's own thread would
        // deadlock.
        if (!app || QThread::currentThread() == app->thread()) return showOnGuiThread(m);
        int result = plat::kIdOk;
        // The caller sleeps until the box closes, so capturing m and result by reference holds.
        // The application's thread must be processing events and must not itself be waiting for
        // the caller.
        QMetaObject::invokeMethod(app, [&] { result = showOnGuiThread(m); }, Qt::BlockingQueuedConnection);
        return result;
    });
}

} // namespace tarvik
