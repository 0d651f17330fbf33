// The scan window with the recognition driver Corvane in the driver slot,
// scanning from the SANE test backend, offscreen.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <memory>
#include <mutex>

#include "Mainunit.h"
#include "install_lib.h"
#include "platform/dynlib.h"
#include "platform/message.h"
#include "platform/registry.h"
#include "twscan.h"

using namespace tarvik;

namespace {

constexpr const char* kNsrsbh = "110101999999999";

// What the driver binds or reads from its own folder.
const char* const kDriverFiles[] = {
    "LatchetYS.dll", "YSFPType.pnt", "RecoCore.dll", "qzpenpda.lib", "TWRECE.dll",  "twrece.dat",
    "twrecbill.dll", "twrecbill.dat", "twrech.dll",  "twrech.dat",   "Form.dll",    "twscanYS.dll",
    "mscanv3.dll",
};

class Recorder {
public:
    void install() {
        plat::setMessageSink([this](const plat::Message& m) {
            std::lock_guard lk(mu_);
            texts_ << QString::fromStdString(m.text);
            return static_cast<int>(plat::kIdOk);
        });
    }
    QStringList texts() const {
        std::lock_guard lk(mu_);
        return texts_;
    }

private:
    mutable std::mutex mu_;
    QStringList texts_;
};

} // namespace

class RealDriverTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;
    Recorder rec_;
    QString programFolder_;

    QString path(const QString& rel) const { return tmp_.filePath(rel); }

    // An installation whose program folder holds the real driver in the slot,
    // everything it binds beside it, and a settings file of our own.
    void install() {
        QVERIFY(tmp_.isValid());
        qputenv("TARVIK_DRIVES", path("drives").toUtf8());
        qputenv("TARVIK_REGISTRY", path("registry.reg").toUtf8());
        qunsetenv("TWSCAN_SOURCE");
        // SANE sees the test backend only, and never the network.
        QDir().mkpath(path("sane"));
        for (const char* f : {"dll.conf", "test.conf"})
            QVERIFY(QFile::copy(QStringLiteral(SANE_CONF_DIR "/") + f, path("sane/") + f));
        qputenv("SANE_CONFIG_DIR", path("sane").toUtf8());

        programFolder_ = path("bin") + "/";
        const QString data = path("data");
        QDir().mkpath(programFolder_);
        QDir().mkpath(data);
        QDir().mkpath(path("drives/c"));
        const std::string db = (data + "/RzNsr9x.mdb").toStdString();
        install::CreateDatabase(db, false);
        install::EnterpriseRow e;
        e.nsrsbh = kNsrsbh;
        e.nsrmc = "Demo";
        install::InsertEnterprise(db, e);
        install::NetworkRow n;
        n.server = "http://127.0.0.1:9/";
        install::InsertNetwork(db, n);
        install::RegistryValues v;
        v.path = data.toStdString();
        install::WriteRegistryValues(path("registry.reg").toStdString(), v);

        const QString bin = QStringLiteral(BUILD_BIN_DIR "/");
        QVERIFY2(QFile::copy(bin + "Corvane.dll", programFolder_ + "Brindle.dll"), "Corvane.dll not built");
        for (const char* f : kDriverFiles)
            QVERIFY2(QFile::copy(bin + f, programFolder_ + f), f);
        // A small grey setup page at 150 dpi keeps the scan short.
        QFile cfg(programFolder_ + "simpleYS.cfg");
        QVERIFY(cfg.open(QIODevice::WriteOnly));
        cfg.write("[Scan]\r\nDorrel=0\r\nScanImageType=2\r\nScanImageRes=150\r\n"
                  "ScanImageWidth=200\r\nScanImageHeight=300\r\n[Twain]\r\nShowSetup=0\r\n");
    }

private slots:
    void initTestCase() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        rec_.install();
    }

    void cleanupTestCase() { plat::setMessageSink({}); }

    // One window, one program folder: the driver is process-wide once loaded.
    void bindsInitialisesAndRunsTheParameterButton() {
        install();
        FormOptions o;
        o.programFolder = programFolder_.toStdString();
        auto form = std::make_unique<TYSScanForm>(o);
        QVERIFY(form->createdOk());
        // Bound and initialised: every library found, no load or init message.
        QVERIFY(form->driver().bound());
        QCOMPARE(rec_.texts(), QStringList());

        // The same library the window bound, and the wrapper the driver bound.
        plat::Library driver(programFolder_.toStdString() + "Brindle.dll");
        plat::Library twain(programFolder_.toStdString() + "twscanYS.dll");
        auto lastScan = twain.get<void (*)(twscan::LastScan*)>("TwainGetLastScan");
        QVERIFY(lastScan);
        twscan::LastScan before;
        lastScan(&before);

        form->button(QString::fromUtf8("参数"))->click();
        QCOMPARE(rec_.texts(), QStringList());

        // The source choice was stored headless: the test backend's first device.
        plat::Registry reg(path("registry.reg").toStdString());
        const auto source = reg.readString(twscan::kRegistryKey, "Source");
        QVERIFY(source.has_value());
        QVERIFY2(QString::fromStdString(*source).startsWith("test"), source->c_str());
        // The setup scan ran with the settings FpScannerInitialize read from
        // the driver's own folder.
        twscan::LastScan after;
        lastScan(&after);
        QCOMPARE(after.pages, before.pages + 1);
        QCOMPARE(after.source, *source);
        QCOMPARE(after.askedResolution, 150);
        QVERIFY(after.width > 0 && after.height > 0);
        form.reset();
        QCOMPARE(rec_.texts(), QStringList());
    }
};

QTEST_MAIN(RealDriverTest)
#include "tst_realdriver.moc"
