// Tarvik: the transport invoice capture client.
#include <QApplication>
#include <QMetaObject>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>

#include "Mainunit.h"
#include "core/pageimage.h"
#include "msgsink.h"
#include "platform/message.h"
#include "platform/single_instance.h"

using namespace tarvik;

namespace {

// Unattended run (TARVIK_AUTORUN=<screenshot.png>): one scan run, each list
// entry printed, a screenshot written, then the program ends. Messages are
// printed instead of shown; a page that waits for correction is skipped.
void SetUpAutorun(TYSScanForm& form, const QString& screenshot) {
    // Every message is answered with OK at once, a Yes/No question included, so nothing waits for
    // a user. The flush puts the text out at once even when stdout is a buffered pipe.
    plat::setMessageSink([](const plat::Message& m) {
        std::printf("[%s] %s\n", m.caption.empty() ? kAppTitle : m.caption.c_str(), m.text.c_str());
        std::fflush(stdout);
        return static_cast<int>(plat::kIdOk);
    });
    QObject::connect(&form, &TYSScanForm::waitingForCorrection, &form, [&form] {
        std::printf("page waits for correction: skipped\n");
        // Queued, so the cancel runs from the event loop after the signal's emitter has returned,
        // not inside its call.
        QMetaObject::invokeMethod(&form, &TYSScanForm::CancelBtnClick, Qt::QueuedConnection);
    });
    // The screenshot path is captured by value because this lambda runs after SetUpAutorun has
    // returned.
    QObject::connect(&form, &TYSScanForm::scanRunFinished, &form, [&form, screenshot] {
        QTreeWidget* list = form.lsvLogs();
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QTreeWidgetItem* it = list->topLevelItem(i);
            std::printf("%s\t%s\t%s\n", qPrintable(it->text(0)), qPrintable(it->text(1)), qPrintable(it->text(2)));
        }
        form.grab().save(screenshot);
        std::printf("screenshot: %s\n", qPrintable(screenshot));
        std::fflush(stdout);
        form.close();
    });
    // The zero timer waits for the event loop, so the scan starts after main has called show().
    QTimer::singleShot(0, &form, &TYSScanForm::ScanBtnClick);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(kAppTitle));
    QApplication::setApplicationDisplayName(QString::fromUtf8(kAppTitle));

    plat::SingleInstance instance("HolvaneYsfpRz");
    // A second start leaves before a form is built: it asks the running one to come forward and
    // ends with 0.
    if (!instance.isFirst()) {
        instance.askFirstToRaise();
        return 0;
    }

    const QString autorun = QString::fromLocal8Bit(qgetenv("TARVIK_AUTORUN"));
    // Installed before the form exists, so messages raised while it is built already go to a box.
    if (autorun.isEmpty()) installQtMessageSink();
    ProgramImageFilters();  // bound once at start

    FormOptions options;
    for (int i = 1; i < argc; ++i) options.args.emplace_back(argv[i]);
    TYSScanForm form(options);
    if (!form.createdOk()) return 1;

    instance.listen([&form] {
        // Whichever thread the listener is called on, the queued call moves the window work onto
        // the form's own thread.
        QMetaObject::invokeMethod(&form, [&form] {
            form.showMaximized();
            form.raise();
            form.activateWindow();
        }, Qt::QueuedConnection);
    });

    if (!autorun.isEmpty()) SetUpAutorun(form, autorun);
    form.show();
    return app.exec();
}
