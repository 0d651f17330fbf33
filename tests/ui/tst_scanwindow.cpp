// Whole scan runs through the scan window with the scripted driver, offscreen.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <fstream>
#include <memory>
#include <mutex>
#include <sqlite3.h>

#include "Mainunit.h"
#include "cipher_lines.h"
#include "core/fill.h"
#include "install_lib.h"
#include "serverkey.h"
#include "simulator.h"
#include "platform/message.h"

using namespace tarvik;

namespace {

// Each test builds a throwaway installation, feeds the window a list of scripted pages and then
// compares what comes out: the messages raised, the log list, the stored rows and the driver's own
// call log. The order matters: install() makes the folder and sets the environment, script()
// writes the pages into it, and only then does makeForm() build the window that loads the driver.
// Runs that need no operator go through runScan(). Tests where a page fails validation start the
// scan themselves, wait for waitingForOperator(), and then press OK, cancel or close. The recorder
// and the temporary folder are the shared state, and both are renewed between tests.
constexpr const char* kNsrsbh = "110101999999999";
// Only the start of the message: the test compares with startsWith, so further reasons in the list
// are not pinned. Codes 1 and 16 share it.
const QString kCodeOneMessage = QString::fromUtf8(
    "识别系统返回无法识别的错误，可能原因如下：\n  1. 没有正确连接扫描仪或扫描仪没有开机；");

// A cipher text of n lines whose check characters are right.
std::string ValidCipher(int lines, int seed) { return cipher_lines::Text(lines, static_cast<unsigned>(seed)); }

// The defaults describe a page that passes validation: a 12-digit dm, a cipher with right check
// characters, and sid holding the installed enterprise's number marked with "+". A test changes
// just the field whose rule it wants to break, so the first message shown belongs to that rule.
struct PageSpec {
    // The code the driver reports for the page. Only 0 comes with fields; see PageScript().
    int code = 0;
    std::string dm = "144031770001", hm = "00012345", sid = std::string(kNsrsbh) + "+", bid = "440300123456789";
    // Selects the cipher text. The stored fpid is made from the cipher and the taxpayer number, so
    // two pages meant as different invoices need different seeds, and two with equal seeds count
    // as the same invoice.
    int seed = 1;
    // "02" gives the page five cipher lines instead of four and adds the dkdm and Tax fields.
    std::string kind = "01";
};

// Turns a page into the text block the scripted driver reads: a "page" line with the code, one
// key=value line per field, then "end". A page with code 4 becomes just "page 4" and "end".
std::string PageScript(const PageSpec& p) {
    std::string s = "page " + std::to_string(p.code) + "\n";
    // A page with any other code carries no fields at all. The negative code test relies on this:
    // the window fills an empty page and the first rule to fail is the one for a missing dm.
    if (p.code == 0) {
        s += "Mw=" + ValidCipher(p.kind == "02" ? 5 : 4, p.seed) + "\n";
        // This date is stored in kprq as 07-05-31, and its year shows in the replica as 07.
        s += "DM=" + p.dm + "\nHM=" + p.hm + "\nBH=889900112233\nRQ=2007-05-31\n";
        s += "CYR=440300777888999\nSWJG=24403000000\n";
        s += "BID=" + p.bid + "\nSID=" + p.sid + "\n";
        s += "YF=1200.5\nFpKind=" + p.kind + "\n";
        if (p.kind == "02") s += "dkdm=440300555666777\nTax=36.02\n";
    }
    return s + "end\n";
}

// Takes the place of the message boxes. The lock lets the sink be called from another thread while
// the test reads the list.
class Recorder {
public:
    void install() {
        // Answering OK at once means no box can block an offscreen run. The lambda holds this, so
        // the sink has to be removed before the recorder goes away; cleanup() does that after each
        // test.
        plat::setMessageSink([this](const plat::Message& m) {
            std::lock_guard lk(mu_);
            messages_.push_back(m);
            return static_cast<int>(plat::kIdOk);
        });
    }
    QStringList texts() const {
        std::lock_guard lk(mu_);
        QStringList out;
        for (const auto& m : messages_) out << QString::fromStdString(m.text);
        return out;
    }
    // Returns a copy, so a test can go through the messages without holding the lock while more
    // may arrive.
    std::vector<plat::Message> all() const {
        std::lock_guard lk(mu_);
        return messages_;
    }
    void clear() {
        std::lock_guard lk(mu_);
        messages_.clear();
    }

private:
    mutable std::mutex mu_;
    std::vector<plat::Message> messages_;
};

} // namespace

// Qt Test calls init() before and cleanup() after every test function, and for a data-driven one
// around every row, so no test sees the messages or folder of another.
class ScanWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp_;
    Recorder rec_;
    // Set by install(), and valid only for the folder made in that call.
    QString programFolder_, dataFolder_, dbFile_, driverLog_;

    // Needs the folder from install(); before that tmp_ is null.
    QString path(const QString& rel) const { return tmp_->filePath(rel); }

    // An installation in a fresh folder: drives root, registry, database,
    // program folder with the given driver library in the driver slot.
    void install(const QString& driver = "ScriptedDriver.dll", int intime = 0, const std::string& server = "http://127.0.0.1:9/") {
        // Assigning a new folder deletes the previous one, so a test that installs more than once
        // must first destroy the form using the old one.
        tmp_ = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp_->isValid());
        // These variables stay set in the process, so each install() must overwrite them, and must
        // do so before a form is created.
        qputenv("TARVIK_DRIVES", path("drives").toUtf8());
        qputenv("TARVIK_REGISTRY", path("registry.reg").toUtf8());
        // The slash is part of the value, because file names are appended to it directly.
        programFolder_ = path("bin") + "/";
        dataFolder_ = path("data");
        QDir().mkpath(programFolder_);
        QDir().mkpath(dataFolder_);
        dbFile_ = dataFolder_ + "/RzNsr9x.mdb";
        install::CreateDatabase(dbFile_.toStdString(), false);
        install::EnterpriseRow e;
        // The same number that PageSpec puts in sid, which makes the enterprise a party to the
        // default invoice.
        e.nsrsbh = kNsrsbh;
        e.nsrmc = "Demo";
        install::InsertEnterprise(dbFile_.toStdString(), e);
        install::NetworkRow n;
        // The default address is on this machine, so a batch test never addresses an outside
        // server.
        n.server = server;
        // 0 leaves the window in batch mode, where pages are stored awaiting authentication; 1
        // makes settings().realTime() true, and each page is submitted during the run.
        n.intime = intime;
        install::InsertNetwork(dbFile_.toStdString(), n);
        install::RegistryValues v;
        v.path = dataFolder_.toStdString();
        install::WriteRegistryValues(path("registry.reg").toStdString(), v);
        // Whatever library is chosen gets the one name used for the driver slot. An empty name
        // leaves the slot empty for the missing driver test.
        if (!driver.isEmpty())
            QVERIFY(QFile::copy(QStringLiteral(DOUBLES_DIR "/") + driver, programFolder_ + "Brindle.dll"));
        // The log lies in the new folder, so the calls of an earlier installation cannot show up
        // in it.
        driverLog_ = path("driver.log");
        qputenv("SCRIPTED_DRIVER_LOG", driverLog_.toUtf8());
    }

    // Writes the pages in order; the stream is flushed when it goes out of scope, so the file is
    // complete on return. When the pages run out the driver reports the end of the batch, which
    // costs one more FpGetNewPage call: one page means two calls. A later run replays the script
    // from the start.
    void script(const std::vector<PageSpec>& pages) {
        std::ofstream out(path("pages.txt").toStdString());
        for (const auto& p : pages) out << PageScript(p);
        qputenv("SCRIPTED_DRIVER_SCRIPT", path("pages.txt").toUtf8());
    }

    // The caller owns the window, and can reset the pointer to observe what its destruction does,
    // such as the driver's terminate call.
    std::unique_ptr<TYSScanForm> makeForm() {
        FormOptions o;
        o.programFolder = programFolder_.toStdString();
        auto form = std::make_unique<TYSScanForm>(o);
        form->resize(1100, 720);
        return form;
    }

    // One entry per logged call, oldest first. A log that was never created gives an empty list,
    // which is how a test shows that the driver was not called.
    QStringList driverCalls() const {
        QFile f(driverLog_);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // One string per list entry, as running number, invoice number and result word:
    // "1|00012345|待认证".
    QStringList listWords(TYSScanForm& form) const {
        QStringList out;
        for (int i = 0; i < form.lsvLogs()->topLevelItemCount(); ++i) {
            auto* it = form.lsvLogs()->topLevelItem(i);
            out << it->text(0) + "|" + it->text(1) + "|" + it->text(2);
        }
        return out;
    }

    // Rows of RZ_YSFP_MX as "fphm rzjg tjcs", in row order.
    QStringList rows() const {
        sqlite3* db = nullptr;
        // A separate read-only connection, so that checking can neither create nor change the
        // file.
        sqlite3_open_v2(dbFile_.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT fphm, rzjg, tjcs, fpid, kprq, yfxj FROM RZ_YSFP_MX ORDER BY rowid", -1, &st,
                           nullptr);
        QStringList out;
        // If the statement could not be prepared, st stays null: the loop is skipped, the result
        // is an empty list, and finalizing null does nothing.
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            auto col = [&](int i) {
                // SQLite returns a null pointer for an SQL NULL, spelled out here to keep it apart
                // from an empty text. The pointer is good only until the next step, hence the copy
                // into a QString.
                const unsigned char* t = sqlite3_column_text(st, i);
                return t ? QString::fromUtf8(reinterpret_cast<const char*>(t)) : QString("NULL");
            };
            // For the default page this gives "00012345 1 1", then the fpid, then "07-05-31
            // 1200.5". Tests that compare a prefix end it with a space, so that a count of 2
            // cannot match 20.
            out << col(0) + " " + col(1) + " " + col(2) + " " + col(3) + " " + col(4) + " " + col(5);
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }

    // For runs that finish by themselves. If a page waits for the operator, the signal does not
    // come and the check fails after 30 seconds.
    void runScan(TYSScanForm& form) {
        // The spy must exist before the scan starts, or an early finish would be missed.
        QSignalSpy done(&form, &TYSScanForm::scanRunFinished);
        form.ScanBtnClick();
        QTRY_VERIFY_WITH_TIMEOUT(done.count() == 1, 30000);
    }

private slots:
    void init() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        rec_.clear();
        // Must precede the form, since building the window can already raise messages, for example
        // when the driver is missing.
        rec_.install();
    }

    void cleanup() {
        plat::setMessageSink({});
        tmp_.reset();
    }

    void validPageIsStoredAwaitingAuthentication() {
        install();
        script({PageSpec{}});
        auto form = makeForm();
        QVERIFY(form->createdOk());
        runScan(*form);
        QCOMPARE(rec_.texts(), QStringList());
        QCOMPARE(listWords(*form), QStringList{QString::fromUtf8("1|00012345|待认证")});
        // Computed from the same cipher as the scripted page, four lines with seed 1, so the
        // stored fpid can be compared exactly.
        const std::string id = MakeInvoiceId(ValidCipher(4, 1), kNsrsbh);
        QCOMPARE(rows(), QStringList{QString("00012345 1 1 %1 07-05-31 1200.5").arg(QString::fromStdString(id))});
        // The end of the batch clears the replica.
        QCOMPARE(form->edit(Field::DMEdt)->text(), QString());
        QVERIFY(!form->imgRzOk()->isVisibleTo(form.get()) && !form->imgRzNo()->isVisibleTo(form.get()));
        // Each page call gets a zero-filled record with the working folder slot set.
        const QStringList calls = driverCalls();
        QCOMPARE(calls.value(0), QString("FpScannerInitialize"));
        // In the log the folder reads c: followed by two backslashes; each pair in the literal is
        // one character.
        QCOMPARE(calls.filter("FpGetNewPage").value(0), QString("FpGetNewPage zeroed=1 tmppath=c:\\\\"));
        QCOMPARE(calls.filter("FpGetNewPage").size(), 2);  // the page, then the end of the batch
    }

    void pageFailingValidationWaitsUntilCorrected() {
        install();
        PageSpec bad;
        bad.dm = "14403177000";  // 11 digits
        PageSpec next;
        // A number and seed of its own make this a separate invoice, so two rows are expected at
        // the end.
        next.hm = "00012346";
        next.seed = 2;
        script({bad, next});
        auto form = makeForm();
        QSignalSpy waiting(form.get(), &TYSScanForm::waitingForCorrection);
        QSignalSpy done(form.get(), &TYSScanForm::scanRunFinished);
        form->ScanBtnClick();
        QTRY_VERIFY(form->waitingForOperator());
        QCOMPARE(rec_.texts(), QStringList{QString::fromUtf8("机打代码长度有误！")});
        QCOMPARE(waiting.count(), 1);
        QCOMPARE(driverCalls().filter("FpGetNewPage").size(), 1);  // the run waits
        // " 确定 " with the fault still there: the message again, still waiting.
        form->OkBtnClick();
        QCOMPARE(rec_.texts().size(), 2);
        QVERIFY(form->waitingForOperator());
        // Twelve digits satisfy the length rule. OK validates what the edits hold now, not what
        // the driver delivered, so this lets the run continue.
        form->edit(Field::DMEdt)->setText("144031770009");
        form->OkBtnClick();
        QTRY_VERIFY_WITH_TIMEOUT(done.count() == 1, 30000);
        QCOMPARE(listWords(*form), (QStringList{QString::fromUtf8("1|00012345|待认证"),
                                                QString::fromUtf8("2|00012346|待认证")}));
        QCOMPARE(rows().size(), 2);
    }

    // Cancelling a waiting page drops that page alone, and the run goes on to the next one.
    void cancelDuringWaitSkipsThePage() {
        install();
        PageSpec bad;
        bad.sid = "440300123456789";  // neither party marked with "+"
        bad.bid = "440300987654321";
        PageSpec next;
        next.hm = "00012347";
        next.seed = 3;
        script({bad, next});
        auto form = makeForm();
        QSignalSpy done(form.get(), &TYSScanForm::scanRunFinished);
        form->ScanBtnClick();
        QTRY_VERIFY(form->waitingForOperator());
        QCOMPARE(rec_.texts(), QStringList{QString::fromUtf8("收货纳税人识别号或发货纳税人识别号有误")});
        form->CancelBtnClick();
        QCOMPARE(form->edit(Field::DMEdt)->text(), QString());  // replica cleared
        QTRY_VERIFY_WITH_TIMEOUT(done.count() == 1, 30000);
        // The skipped page is neither listed nor stored; the next one is handled normally.
        QCOMPARE(listWords(*form), QStringList{QString::fromUtf8("1|00012347|待认证")});
        QCOMPARE(rows().size(), 1);
        // The cancel was used up by the waiting page. Had it stayed pending, the next invoice
        // would have been skipped as well, as in cancelWhileIdleSkipsTheNextInvoice().
        QVERIFY(form->submissionArmed());
    }

    // With no page waiting, cancel disarms submission, and the next invoice pays for it: 00012345
    // is read but neither listed nor stored. The one after it, 00012348, gets running number 1.
    void cancelWhileIdleSkipsTheNextInvoice() {
        install();
        PageSpec second;
        second.hm = "00012348";
        second.seed = 4;
        script({PageSpec{}, second});
        auto form = makeForm();
        form->CancelBtnClick();
        QVERIFY(!form->submissionArmed());
        runScan(*form);
        QCOMPARE(listWords(*form), QStringList{QString::fromUtf8("1|00012348|待认证")});
        QCOMPARE(rows().size(), 1);
    }

    void pageCodesShowTheirMessagesAndTheRunGoesOn_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("1") << 1 << kCodeOneMessage;
        QTest::newRow("16") << 16 << kCodeOneMessage;
        QTest::newRow("4") << 4 << QString::fromUtf8("扫描仪发生卡纸，请将发票取出。");
        QTest::newRow("5") << 5 << QString::fromUtf8("当前扫描发票为专用发票复印件，\n发票认证要求使用增值税专用发票抵扣联原件。\n");
        QTest::newRow("6") << 6 << QString::fromUtf8("当前扫描发票公路、内河货物运输业统一发票，\n发票认证要求使用货物运输业专用发票原件。\n");
    }

    // Runs once per row of the table above. The good page behind the problem page proves that the
    // run goes on.
    void pageCodesShowTheirMessagesAndTheRunGoesOn() {
        QFETCH(int, code);
        QFETCH(QString, message);
        install();
        PageSpec problem;
        problem.code = code;
        script({problem, PageSpec{}});
        auto form = makeForm();
        runScan(*form);
        const auto all = rec_.all();
        QCOMPARE(all.size(), size_t(1));
        QVERIFY(QString::fromStdString(all[0].text).startsWith(message));
        QCOMPARE(all[0].icon, plat::MsgIcon::Warning);
        QCOMPARE(all[0].caption, std::string());
        QCOMPARE(listWords(*form).size(), 1);
        // The problem page, the good page and the end of the batch.
        QCOMPARE(driverCalls().filter("FpGetNewPage").size(), 3);
    }

    // Unlike the codes in the table above, 2 stops the run at once, after a single call. The
    // script keeps its place, so the second press gets the good page behind it.
    void codeTwoEndsTheRunUntilTheNextPress() {
        install();
        PageSpec end;
        end.code = 2;
        script({end, PageSpec{}});
        auto form = makeForm();
        runScan(*form);
        QCOMPARE(driverCalls().filter("FpGetNewPage").size(), 1);
        QCOMPARE(listWords(*form), QStringList());
        runScan(*form);  // the next press scans again
        QCOMPARE(listWords(*form).size(), 1);
    }

    // A negative code neither ends the run nor has a message of its own; the page is handled like
    // a read one with every field empty.
    void negativeCodeFillsTheEmptyPageWhichFailsValidation() {
        install();
        PageSpec neg;
        neg.code = -7;
        script({neg});
        auto form = makeForm();
        QSignalSpy done(form.get(), &TYSScanForm::scanRunFinished);
        form->ScanBtnClick();
        QTRY_VERIFY(form->waitingForOperator());
        QCOMPARE(rec_.texts(), QStringList{QString::fromUtf8("机打代码不能为空！")});
        form->CancelBtnClick();
        QTRY_VERIFY_WITH_TIMEOUT(done.count() == 1, 30000);
        QCOMPARE(rows().size(), 0);
    }

    void sameInvoiceTwiceIsAlreadyCapturedOnlyWhenItPassed() {
        install();
        script({PageSpec{}, PageSpec{}});
        auto form = makeForm();
        runScan(*form);
        // Stored in batch mode as not yet authenticated: stored again, count rises.
        QCOMPARE(listWords(*form), (QStringList{QString::fromUtf8("1|00012345|待认证"),
                                                QString::fromUtf8("2|00012345|待认证")}));
        // The second page has the same fpid, so it updates the first row instead of adding one:
        // rzjg stays 1 and tjcs goes from 1 to 2, although the list shows both pages.
        QStringList r = rows();
        QCOMPARE(r.size(), 1);
        QVERIFY(r[0].startsWith("00012345 1 2 "));
        QCOMPARE(rec_.texts(), QStringList());

        // Once the row has passed, the same paper is a duplicate.
        sqlite3* db = nullptr;
        // Sets the result to passed behind the window's back, while it is open. The next run must
        // therefore look at the database and not at anything remembered from the first.
        sqlite3_open(dbFile_.toUtf8().constData(), &db);
        sqlite3_exec(db, "UPDATE RZ_YSFP_MX SET rzjg = 0", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        runScan(*form);  // the same two pages again
        // Skips the two entries of the first run; the running number carries on at 3.
        QCOMPARE(listWords(*form).mid(2), (QStringList{QString::fromUtf8("3|00012345|已采集"),
                                                       QString::fromUtf8("4|00012345|已采集")}));
        const auto all = rec_.all();
        QCOMPARE(all.size(), size_t(2));
        QCOMPARE(all[0].text, std::string("本发票信息已采集，请不要再次扫描."));
        QCOMPARE(all[0].caption, std::string("提示"));
        QCOMPARE(all[0].icon, plat::MsgIcon::Warning);
        // tjcs is still 2: a duplicate of a passed invoice leaves the row as it was.
        QVERIFY(rows()[0].startsWith("00012345 0 2 "));
    }

    // A missing driver does not stop the window from being created. It is reported once then, and
    // a press of the scan button adds one more message without starting a run.
    void missingDriverLibrary() {
        install(QString());
        auto form = makeForm();
        QVERIFY(form->createdOk());
        QCOMPARE(rec_.texts(), QStringList{QString::fromUtf8("载入识别软件时出错！")});
        QVERIFY(!form->driver().bound());
        rec_.clear();
        form->ScanBtnClick();  // no run without a driver
        QVERIFY(!form->scanRunning());
        QCOMPARE(rec_.texts().size(), 1);
    }

    // Here the library is present but cannot be bound completely, so the message is the one for
    // initialising, not for loading, and FpScannerInitialize is not called on the half-bound
    // driver.
    void driverMissingAnEntryPoint() {
        install("ScriptedDriverNoSetting.dll");
        auto form = makeForm();
        QCOMPARE(rec_.texts(), QStringList{QString::fromUtf8("初始化识别软件时出错！")});
        QVERIFY(!form->driver().bound());
        QVERIFY(!driverCalls().contains("FpScannerInitialize"));
    }

    void parameterButtonAndTermination() {
        install();
        script({});
        auto form = makeForm();
        // Starts from another folder, so that the next check proves the button itself switched to
        // the program folder.
        QDir::setCurrent(path("data"));
        form->button(QString::fromUtf8("参数"))->click();
        // The canonical path is needed because the temporary folder may be reached through a
        // symbolic link, which the current path has resolved.
        QCOMPARE(QDir::currentPath() + "/", QDir(programFolder_).canonicalPath() + "/");
        // The terminate call is logged when the window is destroyed, so this must come before the
        // log is read.
        form.reset();
        QCOMPARE(driverCalls(), (QStringList{"FpScannerInitialize", "FpSelectSource", "FpScanerSetting a",
                                             "FpScannerTerminate 0"}));
    }

    // The return button is pressed while the run is held up by a page without a number. The run
    // must be over by the time the click returns, and the second page must not be asked for.
    void closingWhileWaitingEndsCleanly() {
        install();
        PageSpec bad;
        bad.hm = "";
        script({bad, PageSpec{}});
        auto form = makeForm();
        form->show();
        form->ScanBtnClick();
        QTRY_VERIFY(form->waitingForOperator());
        form->button(QString::fromUtf8(" 返回 "))->click();
        QVERIFY(!form->scanRunning());
        QCOMPARE(driverCalls().filter("FpGetNewPage").size(), 1);  // no further page after closing
        form.reset();
        QCOMPARE(driverCalls().last(), QString("FpScannerTerminate 0"));
    }

    void notADatabaseEndsWithoutChangingTheFile() {
        install();
        QFile::remove(dbFile_);
        {
            QFile f(dbFile_);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("this is no database, just some text that looks nothing like one\n");
        }
        // Read before the window opens the file, to be compared byte for byte afterwards.
        const QByteArray before = [&] { QFile f(dbFile_); f.open(QIODevice::ReadOnly); return f.readAll(); }();
        auto form = makeForm();
        QVERIFY(!form->createdOk());
        const auto all = rec_.all();
        // First SQLite's own error, captioned with the database file, then the general message
        // that the database cannot be reached.
        QCOMPARE(all.size(), size_t(2));
        QVERIFY(QString::fromStdString(all[0].text).contains("not a database"));
        QVERIFY(QString::fromStdString(all[0].caption).endsWith("RzNsr9x.mdb"));
        QCOMPARE(all[1].text, std::string("无法连接本地网上认证数据库。"));
        QCOMPARE(all[1].icon, plat::MsgIcon::Error);
        const QByteArray after = [&] { QFile f(dbFile_); f.open(QIODevice::ReadOnly); return f.readAll(); }();
        QCOMPARE(after, before);
        // The window gave up on the database before it touched the driver.
        QVERIFY(driverCalls().isEmpty());
    }

    void malformedRegistryIsReportedAndKept() {
        install();
        const QByteArray bad = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\TELM_c_P]\n"
                               "\"Path\"=\"x\"\nthis line is broken\n";
        {
            QFile f(path("registry.reg"));
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bad);
        }
        auto form = makeForm();
        QVERIFY(!form->createdOk());
        QCOMPARE(rec_.all().size(), size_t(1));
        // The fifth line is the broken one, counting the header, the blank line, the key and the
        // Path value before it, and the message must name it.
        QVERIFY(QString::fromStdString(rec_.all()[0].text).contains(":5"));
        QFile f(path("registry.reg"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The file must not be rewritten from the part that could be read, which would lose the
        // rest.
        QCOMPARE(f.readAll(), bad);
    }

    // One simulator for the whole table: the client keeps the first server
    // address it used for the rest of the process.
    void realTimeModeSubmitsAndStoresTheAnswer() {
        authsim::ServiceKey key = authsim::GenerateServiceKey(256);
        authsim::Simulator sim(key, "/rz");
        // Port 0 lets the system pick a free one; the returned number goes into the server address
        // of every case.
        const int port = sim.start(0);
        QVERIFY(port > 0);
        // A row of the table pairs one server behaviour with what the window must show and store.
        // An empty word does not mean an empty database: the invoice is still stored, with rzjg 1.
        struct Case {
            const char* name;
            authsim::Behaviour behaviour;
            QString word;      // list entry; empty: none
            const char* rzjg;  // stored result
            QString message;   // start of the first message box; empty: none
            std::string caption;
        } cases[] = {
            {"pass", authsim::Behaviour::Pass, QString::fromUtf8("通过"), "0", {}, {}},
            {"530", authsim::Behaviour::Code530, QString::fromUtf8("通过"), "0", QString(), "系统提示530"},
            {"echo", authsim::Behaviour::EchoOtherNumber, QString::fromUtf8("未通过"), "1",
             QString::fromUtf8("当前认证发票号码[00012345]与认证返回结果发票号码["), "系统提示"},
            {"not a number", authsim::Behaviour::NotNumber, QString(), "1", QString::fromUtf8("网络连接错误"),
             "系统提示"},
            {"two lines", authsim::Behaviour::TwoLines, QString::fromUtf8("通过"), "0", {}, {}},
            {"http 500", authsim::Behaviour::Http500, QString(), "1", QString(), "提示"},
        };
        for (const Case& c : cases) {
            sim.setDefault(authsim::Plan{c.behaviour});
            install("ScriptedDriver.dll", 1, "http://127.0.0.1:" + std::to_string(port) + "/rz");
            std::string error;
            // install() has just written a new registry file, so the key must be added after it
            // and before the form that needs it.
            QVERIFY2(WriteServerKey(key.n, key.e, &error, path("registry.reg").toStdString()), error.c_str());
            ForgetServerKeyRecords();
            script({PageSpec{}});
            rec_.clear();
            auto form = makeForm();
            QVERIFY(form->settings().realTime());
            runScan(*form);
            QCOMPARE(listWords(*form), c.word.isEmpty() ? QStringList() : QStringList{"1|00012345|" + c.word});
            QStringList r = rows();
            QCOMPARE(r.size(), 1);
            // The count is 1 in every case, so an exchange that failed is counted as well.
            QVERIFY2(r[0].startsWith(QString("00012345 %1 1 ").arg(c.rzjg)), c.name);
            const auto all = rec_.all();
            if (c.caption.empty()) {
                QVERIFY2(all.empty(), c.name);
            } else {
                QVERIFY2(!all.empty(), c.name);
                // For cases without a message text only the caption is pinned.
                QVERIFY2(QString::fromStdString(all[0].text).startsWith(c.message), c.name);
                QCOMPARE(all[0].caption, c.caption);
            }
            // Every exchange is written to the day's log in the program folder.
            QCOMPARE(QDir(programFolder_ + "LOG").entryList(QDir::Files).size(), 1);
            // The next install() deletes the folder with the database and driver this form is
            // using, so the form has to go first.
            form.reset();
        }
    }

    void replicaLayoutAndScreenshot() {
        install();
        PageSpec p;
        p.kind = "02";
        p.bid = "440300123456789";
        p.sid = "440300987654321";  // waits: no party marked, so the filled replica stays
        script({p});
        auto form = makeForm();
        // Without a font for simplified Chinese the saved picture would not show the labels.
        QVERIFY(!QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty());
        QCOMPARE(form->replicaPanel()->size(), QSize(684, 645));
        QCOMPARE(form->edit(Field::DMEdt)->maxLength(), 12);
        QCOMPARE(form->edit(Field::BIDEdt)->maxLength(), 21);
        QCOMPARE(form->edit(Field::CYREdt)->maxLength(), 20);
        QCOMPARE(form->lsvLogs()->headerItem()->text(1), QString::fromUtf8("号码"));
        form->show();
        QSignalSpy done(form.get(), &TYSScanForm::scanRunFinished);
        form->ScanBtnClick();
        QTRY_VERIFY(form->waitingForOperator());
        QVERIFY(form->dkCBx()->isChecked());
        QVERIFY(form->dkLabel()->isVisible());
        QVERIFY(form->edit(Field::TaxEdt)->isEnabled());
        QCOMPARE(form->edit(Field::kprqy)->text(), QString("07"));
        QCOMPARE(form->edit(Field::YFEdt)->text(), QString("1200.5"));  // rules after the failing one did not run
        // Kind "02" has five cipher lines of 36 characters, 180 in all, so the fifth edit must be
        // full.
        QCOMPARE(form->edit(Field::MwEdt5)->text().size(), 36);
        QDir().mkpath(QStringLiteral(ARTIFACTS_DIR));
        // Taken while the page is waiting, because the cancel below clears the replica.
        QVERIFY(form->grab().save(QStringLiteral(ARTIFACTS_DIR "/scan-window.png")));
        form->CancelBtnClick();
        QTRY_VERIFY_WITH_TIMEOUT(done.count() == 1, 30000);
        // The panel is centred in a wide scroll area and the shadow follows it.
        const QWidget* shadow = form->findChild<QFrame*>("Panel2");
        // Compares the two positions with each other, so the check holds wherever centring puts
        // the panel.
        QCOMPARE(shadow->pos(), form->replicaPanel()->pos() + QPoint(4, 4));
    }
};

// Supplies main() with a QApplication. As the class with Q_OBJECT is defined in a source file and
// not a header, the moc output has to be included after it.
QTEST_MAIN(ScanWindowTest)
#include "tst_scanwindow.moc"
