// The scan window with the recognition driver Corvane in the driver slot,
// scanning from the SANE test backend and from a folder of generated
// invoices, offscreen.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <sqlite3.h>

#include "Mainunit.h"
#include "install_lib.h"
#include "invoicegen/invoicegen.h"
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
    void clear() {
        std::lock_guard lk(mu_);
        texts_.clear();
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

    // Stored invoices, in row order: one column list per row.
    QStringList query(const char* sql) const {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path("data/RzNsr9x.mdb").toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        QStringList out;
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            QStringList cols;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const unsigned char* t = sqlite3_column_text(st, i);
                cols << (t ? QString::fromUtf8(reinterpret_cast<const char*>(t)) : QString("NULL"));
            }
            out << cols.join('|');
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }
    QStringList rows() const {
        return query("SELECT fpdm, fphm, jqbh, kprq, cyr, zgsw, shr, fhr, skm, fplx FROM RZ_YSFP_MX ORDER BY rowid");
    }
    QList<double> amounts() const {
        QList<double> out;
        for (const QString& v : query("SELECT yfxj FROM RZ_YSFP_MX ORDER BY rowid")) out << v.toDouble();
        return out;
    }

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
        install();
    }

    void init() { rec_.clear(); }

    void cleanupTestCase() { plat::setMessageSink({}); }

    // One program folder for every test: the driver is process-wide once loaded.
    void bindsInitialisesAndRunsTheParameterButton() {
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

    // A batch run from the folder feeder: each page read by the real driver
    // and segmentation is stored with the fields printed on it; a page whose
    // cipher fails its check in both passes waits for the operator.
    void batchRunStoresThePagesAsPrintedAndHoldsAMisreadCipher() {
        const QString pages = path("pages");
        QDir().mkpath(pages);
        struct Printed {
            uint64_t seed;
            int kind;
            invoicegen::PixelDepth depth;
            invoicegen::PrintFont font;
            bool spoilCipher;
        } printed[] = {
            {1901, 1, invoicegen::PixelDepth::Grey8, invoicegen::PrintFont::DejaVuMono, false},
            {1922, 2, invoicegen::PixelDepth::Grey8, invoicegen::PrintFont::LiberationMono, true},
            {1903, 2, invoicegen::PixelDepth::Bit1, invoicegen::PrintFont::LiberationMono, false},
        };
        std::vector<std::map<std::string, std::string>> truth;
        for (int i = 0; i < 3; ++i) {
            invoicegen::PageOptions o;
            o.seed = printed[i].seed;
            o.kind = printed[i].kind;
            o.depth = printed[i].depth;
            o.font = printed[i].font;
            o.consignee = kNsrsbh;
            invoicegen::Page p = invoicegen::renderPage(o);
            if (printed[i].spoilCipher) {
                // A symbol of the second line printed over by its neighbour:
                // no reading of the page can pass that line's check.
                const auto& chars = p.truth.block(0)->chars;
                const auto& from = chars[41].rect;
                const auto& to = chars[40].rect;
                QVERIFY(chars[40].code != chars[41].code);
                for (int y = 0; y < std::min(from.bottom - from.top, to.bottom - to.top); ++y)
                    std::memcpy(p.image.row(to.top + y) + to.left, p.image.row(from.top + y) + from.left,
                                static_cast<size_t>(std::min(from.right - from.left, to.right - to.left)));
            }
            invoicegen::writePage(p, (pages + QString("/page_%1").arg(i + 1)).toStdString());
            truth.push_back(p.truth.fields);
        }
        plat::Registry reg(path("registry.reg").toStdString());
        reg.writeString(twscan::kRegistryKey, "Source", "folder:" + pages.toStdString());
        reg.save();

        FormOptions o;
        o.programFolder = programFolder_.toStdString();
        auto form = std::make_unique<TYSScanForm>(o);
        QVERIFY(form->createdOk());
        QVERIFY(form->driver().bound());
        QSignalSpy done(form.get(), &TYSScanForm::scanRunFinished);
        // A failing check must not leave the scan thread waiting for ever.
        const auto release = qScopeGuard([&] {
            if (form->waitingForOperator()) form->CancelBtnClick();
        });
        form->ScanBtnClick();
        QTRY_VERIFY_WITH_TIMEOUT(form->waitingForOperator(), 120000);
        QCOMPARE(rec_.texts(), QStringList{QString::fromUtf8("税控码有误！")});
        // The operator types the cipher from the paper and confirms.
        const std::string& mw = truth[1].at("Mw");
        const Field lines[] = {Field::MwEdt1, Field::MwEdt2, Field::MwEdt3, Field::MwEdt4, Field::MwEdt5};
        QString shown;
        for (Field f : lines) shown += form->edit(f)->text();
        QVERIFY(shown.toStdString() != mw);
        for (int i = 0; i < 5; ++i) form->edit(lines[i])->setText(QString::fromStdString(mw.substr(36 * i, 36)));
        form->OkBtnClick();
        QCOMPARE(rec_.texts(), QStringList{QString::fromUtf8("税控码有误！")});
        QTRY_VERIFY_WITH_TIMEOUT(done.count() == 1, 120000);
        QCOMPARE(rec_.texts().size(), 1);

        // Every page stored, with the fields as printed.
        QStringList expected;
        for (const auto& t : truth) {
            const std::string& rq = t.at("RQ");
            expected << QString::fromStdString(t.at("DM") + "|" + t.at("HM") + "|" + t.at("BH") + "|" + rq.substr(2, 2) +
                                               "-" + rq.substr(5, 2) + "-" + rq.substr(8, 2) + "|" + t.at("CYR") + "|" +
                                               t.at("SWJG") + "|" + t.at("BID") + "|" + t.at("SID") + "|" + t.at("Mw") +
                                               "|" + t.at("FpKind"));
        }
        QCOMPARE(rows(), expected);
        QCOMPARE(amounts(), (QList<double>{std::stod(truth[0].at("YF")), std::stod(truth[1].at("YF")),
                                           std::stod(truth[2].at("YF"))}));
        QCOMPARE(form->lsvLogs()->topLevelItemCount(), 3);
    }
};

QTEST_MAIN(RealDriverTest)
#include "tst_realdriver.moc"
