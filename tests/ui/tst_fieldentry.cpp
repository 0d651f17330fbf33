// Field entry on the replica and the image panel, offscreen.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <memory>

#include "FieldEntry.h"
#include "ImagePanel.h"
#include "Mainunit.h"
#include "core/fill.h"
#include "core/pageimage.h"
#include "install_lib.h"
#include "platform/message.h"
#include "platform/paths.h"

using namespace tarvik;

namespace {

// The enterprise row, the scripted pages and the expected invoice ids all use this number, so they
// have to change together.
constexpr const char* kNsrsbh = "110101999999999";
// Text is navy until the operator types and blue afterwards, red marks a failing cipher, and
// kFocus is the background of the field that has the focus.
const QColor kNavy(0, 0, 0x80), kBlue(0, 0, 255), kRed(255, 0, 0), kFocus(204, 204, 120);

QColor TextColour(QLineEdit* e) { return e->palette().color(QPalette::Text); }

// A white 1-bit page with black boxes, saved as a BMP (and copied to TIFF
// through the filters when the name asks for it).
QImage MakePage(int w, int h, const QList<QRect>& black) {
    // In this format a pixel is an index into the colour table: 0 is black and 1 is white, so
    // fill(1) makes the paper. The loops include right() and bottom() because a QRect's right edge
    // is left + width - 1.
    QImage img(w, h, QImage::Format_Mono);
    img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    img.fill(1);
    for (const QRect& r : black)
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) img.setPixel(x, y, 0);
    return img;
}

// A page with the cipher area's lines printed, for the screenshot.
QImage MakeTextPage() {
    // Text is painted in full colour and reduced to one bit at the end. The threshold conversion
    // turns each grey edge pixel into black or white instead of scattering dots.
    QImage rgb(1700, 2340, QImage::Format_RGB32);
    rgb.fill(Qt::white);
    QPainter p(&rgb);
    QFont f("DejaVu Sans Mono");
    f.setPixelSize(34);
    p.setFont(f);
    p.setPen(Qt::black);
    const char* lines[] = {"0+4*3-1/<>92+5-8*0316<7>4/1-2+6*93c1", "71>2<3*0-9+/15>82<4*06-3+/79>2<1*0a",
                           "3/4>5<6*7-8+9/0>1<2*3-4+5/6>7<8*9-0b", "*1-2+3/4>5<6*7-8+9/0>1<2*3-4+5/6>7<8"};
    for (int i = 0; i < 4; ++i) p.drawText(940, 400 + 60 * i, QString::fromLatin1(lines[i]));
    p.drawRect(925, 360, 760, 270);
    p.end();
    return rgb.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
}

// A name ending in .bmp is written directly. For other names a BMP is first written beside the
// target and then copied through the filters, so the TIFF comes from the same code that the
// program uses. Both steps have to succeed.
bool SavePage(const QImage& img, const QString& file, const ImageFilters& filters) {
    if (file.endsWith(".bmp", Qt::CaseInsensitive)) return img.save(file, "BMP");
    const QString bmp = file + ".src.bmp";
    return img.save(bmp, "BMP") && CopyPageImage(filters, bmp.toStdString(), file.toStdString());
}

// Sends the event straight to the widget. The local and global points are independent, so a drag
// can be played by changing the global point alone. button is the one that changed, buttons are
// those held down, which is what a move is judged by.
void Mouse(QWidget* w, QEvent::Type type, QPoint local, QPoint global, Qt::MouseButton button,
           Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(local), QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

} // namespace

// Each form test calls install first and makeForm afterwards, because the form is given the folder
// that install fills. The form is local to the test function and therefore gone before cleanup
// deletes the folder. The filters are bound once and shared by all tests.
class FieldEntryTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp_;
    QString programFolder_;
    ImageFilters filters_;
    // Texts of the messages shown since init, in order.
    std::vector<std::string> messages_;

    QString path(const QString& rel) const { return tmp_->filePath(rel); }

    // Builds a complete program environment in a temporary folder: drives, registry file, database
    // and driver. The environment variables point the program there, so they have to be set before
    // a form is made.
    void install() {
        tmp_ = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp_->isValid());
        qputenv("TARVIK_DRIVES", path("drives").toUtf8());
        qputenv("TARVIK_REGISTRY", path("registry.reg").toUtf8());
        programFolder_ = path("bin") + "/";
        QDir().mkpath(programFolder_);
        QDir().mkpath(path("data"));
        const std::string db = path("data/RzNsr9x.mdb").toStdString();
        install::CreateDatabase(db, false);
        install::EnterpriseRow e;
        e.nsrsbh = kNsrsbh;
        e.nsrmc = "Demo";
        install::InsertEnterprise(db, e);
        install::NetworkRow n;
        n.server = "http://127.0.0.1:9/";
        install::InsertNetwork(db, n);
        install::RegistryValues v;
        v.path = path("data").toStdString();
        install::WriteRegistryValues(path("registry.reg").toStdString(), v);
        // The scripted driver is installed under the file name of the real one, so the form loads
        // it in the ordinary way.
        QVERIFY(QFile::copy(QStringLiteral(DOUBLES_DIR "/ScriptedDriver.dll"), programFolder_ + "Brindle.dll"));
        qputenv("SCRIPTED_DRIVER_LOG", path("driver.log").toUtf8());
    }

    // The form receives a pointer to the filters, so a set passed in by a test has to outlive the
    // form. Without one, the shared filters are used.
    std::unique_ptr<TYSScanForm> makeForm(const ImageFilters* filters = nullptr) {
        FormOptions o;
        o.programFolder = programFolder_.toStdString();
        o.imageFilters = filters ? filters : &filters_;
        auto form = std::make_unique<TYSScanForm>(o);
        form->resize(1100, 720);
        form->show();
        // Key presses are sent to the application's focus widget, and a widget only gets that
        // focus in an active window. So the form is activated and waited for before it is handed
        // out.
        QApplication::setActiveWindow(form.get());
        if (!QTest::qWaitForWindowActive(form.get())) qWarning("window not active");
        return form;
    }

    QString focusName() const {
        QWidget* w = QApplication::focusWidget();
        return w ? w->objectName() : QString();
    }

    // Presses and releases a key in the widget that has the focus.
    void press(Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); }

    // Pages for the scripted driver: each waits for correction with a month
    // of 13, a rule that leaves the focus where it is.
    void script(const QStringList& imagePaths) {
        // The file lies in the folder made by install, so install has to run first. Each image
        // path yields one page with otherwise identical data.
        std::ofstream out(path("pages.txt").toStdString());
        for (const QString& image : imagePaths) {
            // The 144 ones are also what the scan tests pass to MakeInvoiceId, and a different
            // cipher here would change the id they look for.
            out << "page 0\nMw=" << std::string(144, '1') << "\nDM=144031770001\nHM=00012345\nBH=889900112233\n"
                << "RQ=2007-13-31\nCYR=440300777888999\nSWJG=24403000000\nBID=440300123456789\nSID=" << kNsrsbh
                << "+\nYF=1200.5\nFpKind=01\nImagePath=" << image.toStdString() << "\nend\n";
        }
        qputenv("SCRIPTED_DRIVER_SCRIPT", path("pages.txt").toUtf8());
    }

private slots:
    void initTestCase() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QVERIFY(filters_.bind());
        // bind() also succeeds when only one of the two filters was found, as the last test uses,
        // so both are checked by themselves.
        QVERIFY(filters_.tiffBound() && filters_.bmpBound());
    }

    void init() {
        messages_.clear();
        // Records the text and answers OK at once, so no message box waits for a user. The sink
        // refers to this object, and cleanup removes it after each test.
        plat::setMessageSink([this](const plat::Message& m) {
            messages_.push_back(m.text);
            return static_cast<int>(plat::kIdOk);
        });
    }

    void cleanup() {
        plat::setMessageSink({});
        tmp_.reset();
    }

    // Each row gives a field, the keys typed, the text that must remain, and whether the text
    // turns blue. It turns blue only if at least one key was taken; a row whose keys are all
    // dropped keeps navy.
    void keyRules_data() {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("blue");
        const int bid = int(Field::BIDEdt), mw = int(Field::MwEdt1);
        QTest::newRow("taxpayer capitals") << bid << "abcxyz9+" << "ABCXYZ9+" << true;
        QTest::newRow("lower o and i dropped") << bid << "aoib" << "AB" << true;
        QTest::newRow("only o and i: nothing, colour kept") << bid << "oi" << "" << false;
        QTest::newRow("capital O and I taken") << bid << "OI" << "OI" << true;
        QTest::newRow("taxpayer drops others") << int(Field::SWJGEdt) << "2-4.a*" << "24A" << true;
        QTest::newRow("taxpayer max 21") << int(Field::SIDEdt) << "1234567890123456789012345" << "123456789012345678901"
                                         << true;
        QTest::newRow("carrier max 20") << int(Field::CYREdt) << "abcdefghjklmnpqrstuvwxyz" << "ABCDEFGHJKLMNPQRSTUV"
                                        << true;
        QTest::newRow("code digits only") << int(Field::DMEdt) << "1a2.3-4" << "1234" << true;
        QTest::newRow("code max 12") << int(Field::DMEdt) << "12345678901234" << "123456789012" << true;
        QTest::newRow("number max 8") << int(Field::HMEdt) << "0001234567" << "00012345" << true;
        QTest::newRow("machine number") << int(Field::BHEdt) << "88x99" << "8899" << true;
        // The x is dropped before the length is counted, so 1 and 2 fill the field and the 3 finds
        // no room.
        QTest::newRow("date parts max 2") << int(Field::kprqm) << "1x23" << "12" << true;
        // The keys become symbols one by one: . gives >, a comma gives <, = gives +, [ gives > and
        // ] gives <.
        QTest::newRow("cipher mappings") << mw << ".,=[]" << "><+><" << true;
        QTest::newRow("cipher drops the rest") << mw << "&(ab9*/-<>" << "9*/-<>" << true;
        QTest::newRow("cipher dropped only") << mw << "&(" << "" << false;
        // Digits, the point and the minus sign pass, while letters, the comma and the plus sign
        // are dropped.
        QTest::newRow("amount") << int(Field::YFEdt) << "12.5-x,+" << "12.5-" << true;
        QTest::newRow("on-behalf code takes all") << int(Field::dkdmEdt) << "ab.,oi" << "ab.,oi" << true;
        QTest::newRow("tax takes all") << int(Field::TaxEdt) << "3.6x" << "3.6x" << true;
    }

    void keyRules() {
        QFETCH(int, field);
        QFETCH(QString, keys);
        QFETCH(QString, text);
        QFETCH(bool, blue);
        install();
        auto form = makeForm();
        // A disabled field cannot take the focus, so this has to come before setFocus for the rows
        // that test those two fields.
        form->dkCBx()->click();  // enables dkdmEdt and TaxEdt
        QLineEdit* e = form->edit(static_cast<Field>(field));
        e->setFocus();
        QCOMPARE(TextColour(e), kNavy);
        QTest::keyClicks(e, keys);
        QCOMPARE(e->text(), text);
        QCOMPARE(TextColour(e), blue ? kBlue : kNavy);
        QCOMPARE(focusName(), e->objectName());  // typing never moves
    }

    // Covers input that keyRules does not: a key with Shift, Backspace, and text that arrives
    // without key events.
    void shiftOAndBackspace() {
        install();
        auto form = makeForm();
        QLineEdit* bid = form->edit(Field::BIDEdt);
        bid->setFocus();
        QTest::keyClick(bid, 'O', Qt::ShiftModifier);
        QCOMPARE(bid->text(), QString("O"));
        // Backspace always passes and turns the text blue.
        QLineEdit* dm = form->edit(Field::DMEdt);
        dm->setText("1234");
        dm->setFocus();
        // Puts the cursor behind the last character with nothing selected, so Backspace removes
        // only the 4. Setting the text by program has left the colour navy, as the next check
        // shows.
        dm->end(false);
        QCOMPARE(TextColour(dm), kNavy);
        QTest::keyClick(dm, Qt::Key_Backspace);
        QCOMPARE(dm->text(), QString("123"));
        QCOMPARE(TextColour(dm), kBlue);
        // Text committed by an input method passes the same rules.
        QLineEdit* hm = form->edit(Field::HMEdt);
        hm->setFocus();
        QInputMethodEvent im;
        // A commit delivers several characters at once, so the rules have to filter the string:
        // "12ab3" leaves "123".
        im.setCommitString("12ab3");
        QApplication::sendEvent(hm, &im);
        QCOMPARE(hm->text(), QString("123"));
    }

    // Enter adds a "<" up to 20 characters and nothing from 21 on; 36 is a full line.
    void enterInACipherLine_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("adds");
        QTest::newRow("10 characters") << 10 << true;
        QTest::newRow("20 characters") << 20 << true;
        QTest::newRow("21 characters") << 21 << false;
        QTest::newRow("full line") << 36 << false;
    }

    void enterInACipherLine() {
        QFETCH(int, length);
        QFETCH(bool, adds);
        install();
        auto form = makeForm();
        QLineEdit* line = form->edit(Field::MwEdt2);
        const QString before(length, '7');
        line->setText(before);
        QPalette pal = line->palette();
        // Red is neither the resting colour nor the typing colour, so any recolouring by Enter
        // would be seen.
        pal.setColor(QPalette::Text, kRed);  // as the fill leaves a failing cipher
        line->setPalette(pal);
        line->setFocus();
        line->end(false);
        QTest::keyClick(line, Qt::Key_Return);
        QCOMPARE(line->text(), adds ? before + "<" : before);
        QCOMPARE(TextColour(line), kRed);  // the Enter mapping keeps the colour
        // The focus moves on whether or not a "<" was added.
        QCOMPARE(focusName(), QString("MwEdt3"));
    }

    // Return, Down and Space all move to the next field, in the order of the form and not in Tab
    // order; Up moves back. The first field has nothing before it and keeps the focus.
    void movingOnKeyRelease() {
        install();
        auto form = makeForm();
        QVERIFY(!form->edit(Field::dkdmEdt)->isEnabled());  // kind "01"
        form->edit(Field::kprqy)->setFocus();
        QStringList seen{focusName()};
        for (int i = 0; i < 16; ++i) {
            // The three keys take turns: i = 0 is Return, 1 is Down, 2 is Space, and so on.
            // Fifteen presses lead from kprqy to YFEdt, and the sixteenth has nowhere to go.
            press(i % 3 == 0 ? Qt::Key_Return : i % 3 == 1 ? Qt::Key_Down : Qt::Key_Space);
            seen << focusName();
        }
        QCOMPARE(seen, (QStringList{"kprqy", "kprqm", "kprqd", "DMEdt", "HMEdt", "BHEdt", "MwEdt1", "MwEdt2",
                                    "MwEdt3", "MwEdt4", "MwEdt5", "BIDEdt", "CYREdt", "SIDEdt", "SWJGEdt", "YFEdt",
                                    "YFEdt"}));  // kind "01": YFEdt keeps the focus
        QCOMPARE(form->edit(Field::DMEdt)->text(), QString());  // the space was not typed
        press(Qt::Key_Up);
        QCOMPARE(focusName(), QString("SWJGEdt"));
        form->edit(Field::BIDEdt)->setFocus();
        press(Qt::Key_Up);
        QCOMPARE(focusName(), QString("MwEdt5"));
        form->edit(Field::kprqy)->setFocus();
        press(Qt::Key_Up);
        QCOMPARE(focusName(), QString("kprqy"));

        // With kind "02" the field dkdmEdt is enabled, so YFEdt now has a successor.
        form->dkCBx()->click();  // kind "02"
        form->edit(Field::YFEdt)->setFocus();
        press(Qt::Key_Return);
        QCOMPARE(focusName(), QString("dkdmEdt"));
        // Moving by these keys ends here: none of the three leaves dkdmEdt, so TaxEdt is reached
        // by Tab or by setting the focus.
        for (Qt::Key k : {Qt::Key_Return, Qt::Key_Down, Qt::Key_Up}) {
            press(k);
            QCOMPARE(focusName(), QString("dkdmEdt"));
        }
        form->edit(Field::TaxEdt)->setFocus();
        press(Qt::Key_Return);
        QCOMPARE(focusName(), QString("TaxEdt"));
    }

    // Tab goes from the machine number straight on to BIDEdt and takes the dates and cipher lines
    // last, unlike the order of Return. The 18 presses visit 19 widgets once each.
    void tabFollowsTheWindowsOrder() {
        install();
        auto form = makeForm();
        // Tab skips disabled widgets, so without this click dkdmEdt and TaxEdt would not appear in
        // the list.
        form->dkCBx()->click();
        form->edit(Field::DMEdt)->setFocus();
        QStringList seen{focusName()};
        for (int i = 0; i < 18; ++i) {
            press(Qt::Key_Tab);
            seen << focusName();
        }
        QCOMPARE(seen, (QStringList{"DMEdt", "HMEdt", "BHEdt", "BIDEdt", "SIDEdt", "YFEdt", "CYREdt", "SWJGEdt",
                                    "dkdmEdt", "TaxEdt", "kprqy", "kprqm", "kprqd", "MwEdt1", "MwEdt2", "MwEdt3",
                                    "MwEdt4", "MwEdt5", "dkCBx"}));
    }

    void focusColourCurrentAreaAndInputMethod() {
        install();
        auto form = makeForm();
        QCOMPARE(form->currentArea(), 1);
        // The unfocused background is taken from YFEdt before that field gets the focus, and
        // serves to check that SWJGEdt returns to it.
        const QColor window = form->edit(Field::YFEdt)->palette().color(QPalette::Base);
        QLineEdit* swjg = form->edit(Field::SWJGEdt);
        swjg->setFocus();
        QCOMPARE(swjg->palette().color(QPalette::Base), kFocus);
        QCOMPARE(QColor(swjg->grab().toImage().pixel(swjg->width() - 3, 2)), kFocus);  // painted, not only set
        QCOMPARE(form->currentArea(), 5);
        form->edit(Field::YFEdt)->setFocus();
        QCOMPARE(swjg->palette().color(QPalette::Base), window);
        QCOMPARE(form->edit(Field::YFEdt)->palette().color(QPalette::Base), kFocus);
        QCOMPARE(form->currentArea(), 7);
        const struct { Field f; int area; } areas[] = {
            {Field::kprqd, 1}, {Field::SIDEdt, 2}, {Field::BHEdt, 3}, {Field::MwEdt5, 4},
            {Field::CYREdt, 5}, {Field::dkdmEdt, 6}, {Field::YFEdt, 7}, {Field::TaxEdt, 8}};
        // Enables dkdmEdt and TaxEdt. Without it they would refuse the focus, and areas 6 and 8
        // would not be reached.
        form->dkCBx()->click();
        for (const auto& a : areas) {
            form->edit(a.f)->setFocus();
            QCOMPARE(form->currentArea(), a.area);
        }
        // Input methods are off in the three date parts only; DMEdt stands for the fields that
        // keep them.
        for (Field f : {Field::kprqy, Field::kprqm, Field::kprqd})
            QVERIFY(!form->edit(f)->testAttribute(Qt::WA_InputMethodEnabled));
        QVERIFY(form->edit(Field::DMEdt)->testAttribute(Qt::WA_InputMethodEnabled));
    }

    // One click has to change the kind field, the current page's record, the label and the two
    // fields together. The second click shows that all of them go back.
    void onBehalfCheckBoxSetsTheKind() {
        install();
        auto form = makeForm();
        form->dkCBx()->click();
        QCOMPARE(form->edit(Field::FpKindEdt)->text(), QString("02"));
        QCOMPARE(slot(form->currentPage().FpKind), std::string("02"));
        QVERIFY(form->dkLabel()->isVisible());
        QVERIFY(form->edit(Field::dkdmEdt)->isEnabled() && form->edit(Field::TaxEdt)->isEnabled());
        form->dkCBx()->click();
        QCOMPARE(form->edit(Field::FpKindEdt)->text(), QString("01"));
        QCOMPARE(slot(form->currentPage().FpKind), std::string("01"));
        QVERIFY(!form->dkLabel()->isVisible());
        QVERIFY(!form->edit(Field::dkdmEdt)->isEnabled() && !form->edit(Field::TaxEdt)->isEnabled());
    }

    // ---- the image panel -------------------------------------------------

    void viewOriginRules_data() {
        // origin is the page pixel expected at the view's top left corner, after the area's own
        // origin has been held inside the page.
        QTest::addColumn<QSize>("page");
        QTest::addColumn<int>("area");
        QTest::addColumn<QPoint>("origin");
        // 1700 wide: W = 1696, so x stops at 1696 - 775 = 921.
        QTest::newRow("1700x2340 area 1") << QSize(1700, 2340) << 1 << QPoint(200, 50);
        QTest::newRow("1700x2340 area 4") << QSize(1700, 2340) << 4 << QPoint(921, 350);
        QTest::newRow("1700x2340 area 5") << QSize(1700, 2340) << 5 << QPoint(921, 750);
        // The greatest y is 2340 - 360 = 1980, so 1730 stands and only x is cut back. W is the
        // width rounded down to a multiple of 32, here 53 * 32 = 1696.
        QTest::newRow("1700x2340 area 8") << QSize(1700, 2340) << 8 << QPoint(921, 1730);
        QTest::newRow("1700x2340 area 6") << QSize(1700, 2340) << 6 << QPoint(220, 1730);
        // 1200 wide: W = 1184, x = 1184 - 775 = 409; 900 high: y = 900 - 360.
        QTest::newRow("1200x900 area 5") << QSize(1200, 900) << 5 << QPoint(409, 540);
        QTest::newRow("1200x900 area 1") << QSize(1200, 900) << 1 << QPoint(200, 50);
        // Both limits would be negative, 300 - 360 = -60 for y, and such a page is shown from 0.
        QTest::newRow("smaller than the view") << QSize(500, 300) << 5 << QPoint(0, 0);
    }

    // Prints a block exactly where the view should start, so the check of the number is backed by
    // the pixels that are drawn.
    void viewOriginRules() {
        QFETCH(QSize, page);
        QFETCH(int, area);
        QFETCH(QPoint, origin);
        QTemporaryDir dir;
        const QPoint o = AreaOrigin(area);
        // A black block at the area's origin, 100 x 50 page pixels.
        const QImage img = MakePage(page.width(), page.height(),
                                    {QRect(origin, QSize(std::min(100, page.width() - origin.x()), 50))});
        const QString file = dir.filePath("page.tif");
        QVERIFY(SavePage(img, file, filters_));
        QWidget area_(nullptr);
        area_.resize(800, 600);
        // Declared after its parent, so it is destroyed first; otherwise the parent would try to
        // delete an object on the stack.
        TImagePanel panel(&area_);
        QVERIFY(panel.showPage(filters_, file.toStdString(), o));
        // The parent is not shown in this test, so isVisible() would be false. isVisibleTo tells
        // whether the panel would appear together with its parent.
        QVERIFY(panel.isVisibleTo(&area_));
        QCOMPARE(panel.size(), QSize(364, 159));
        QCOMPARE(panel.fpImage()->size(), QSize(360, 140));
        QCOMPARE(panel.viewOrigin(), origin);
        // 40 per cent: the block fills the picture's corner, the rest is white.
        QVERIFY(qGray(panel.picture().pixel(10, 8)) < 64);
        // At 40 per cent the block of 100 by 50 covers 40 by 20 picture pixels. (10, 8) lies
        // inside it and (60, 40) outside.
        QVERIFY(qGray(panel.picture().pixel(60, 40)) > 192);
    }

    void panningMovingAndFolding() {
        QTemporaryDir dir;
        const QString file = dir.filePath("page.TIF");
        QVERIFY(SavePage(MakeTextPage(), file, filters_));
        QWidget area(nullptr);
        area.resize(800, 600);
        area.show();
        TImagePanel panel(&area);
        QVERIFY(panel.showPage(filters_, file.toStdString(), AreaOrigin(1)));
        // A QImage copy shares its data and cacheKey, so this serves later to prove that the
        // bitmap was not loaded again.
        QImage first = panel.page();

        // Panning: the picture follows the mouse.
        const QPoint in(100, 60);
        Mouse(&panel, QEvent::MouseButtonPress, in, {1000, 1000}, Qt::LeftButton, Qt::LeftButton);
        Mouse(&panel, QEvent::MouseMove, in, {900, 950}, Qt::NoButton, Qt::LeftButton);
        // The mouse went 100 left and 50 up, and the view moved by the same number of page pixels,
        // from (200, 50) to (300, 100). The picture's scale does not enter into it.
        QCOMPARE(panel.viewOrigin(), QPoint(300, 100));
        Mouse(&panel, QEvent::MouseMove, in, {-9000, -9000}, Qt::NoButton, Qt::LeftButton);
        QCOMPARE(panel.viewOrigin(), QPoint(921, 1980));  // stops at the edge
        Mouse(&panel, QEvent::MouseMove, in, {-8990, -8990}, Qt::NoButton, Qt::LeftButton);
        // The 10 pixels back count from the edge and from the last mouse position, so the
        // overshoot does not have to be undone first.
        QCOMPARE(panel.viewOrigin(), QPoint(911, 1970));  // and comes back at once
        Mouse(&panel, QEvent::MouseMove, in, {9000, 9000}, Qt::NoButton, Qt::LeftButton);
        QCOMPARE(panel.viewOrigin(), QPoint(0, 0));
        Mouse(&panel, QEvent::MouseButtonRelease, in, {9000, 9000}, Qt::LeftButton, Qt::NoButton);
        // The move comes without a held button after the release and must have no effect.
        Mouse(&panel, QEvent::MouseMove, in, {8000, 8000}, Qt::NoButton, Qt::NoButton);
        QCOMPARE(panel.viewOrigin(), QPoint(0, 0));  // the drag ended

        // The same file again keeps its bitmap and view.
        QVERIFY(panel.showPage(filters_, file.toStdString(), AreaOrigin(5)));
        QCOMPARE(panel.page().cacheKey(), first.cacheKey());
        // Showing the same file again ignores the origin that is passed, so the operator's view is
        // not lost. Only drawAt below moves it.
        QCOMPARE(panel.viewOrigin(), QPoint(0, 0));
        panel.drawAt(AreaOrigin(4));
        QDir().mkpath(QStringLiteral(ARTIFACTS_DIR));
        QVERIFY(panel.grab().save(QStringLiteral(ARTIFACTS_DIR "/image-panel.png")));

        // Moving the panel by its title, kept inside the area.
        panel.move(50, 50);
        // A point in the title, which is 17 high. A press here moves the panel, while the earlier
        // presses at y = 60 moved the picture.
        const QPoint title(40, 8);
        Mouse(&panel, QEvent::MouseButtonPress, title, {500, 500}, Qt::LeftButton, Qt::LeftButton);
        Mouse(&panel, QEvent::MouseMove, title, {530, 520}, Qt::NoButton, Qt::LeftButton);
        // Moved 30 right and 20 down from (50, 50).
        QCOMPARE(panel.pos(), QPoint(80, 70));
        Mouse(&panel, QEvent::MouseMove, title, {-500, -500}, Qt::NoButton, Qt::LeftButton);
        QCOMPARE(panel.pos(), QPoint(0, 0));
        Mouse(&panel, QEvent::MouseMove, title, {5000, 5300}, Qt::NoButton, Qt::LeftButton);
        // x stops 5 pixels short of the right edge, at 800 - 5 - 364 = 431. y takes the full way
        // from the stop at 0: 5300 + 500 = 5800.
        QCOMPARE(panel.pos(), QPoint(800 - 5 - 364, 5800));
        // A move without the button ends the drag even though no release was seen. The next move
        // has the button held again but no new press, so the panel stays.
        Mouse(&panel, QEvent::MouseMove, title, {4000, 4000}, Qt::NoButton, Qt::NoButton);  // button no longer held
        Mouse(&panel, QEvent::MouseMove, title, {3000, 3000}, Qt::NoButton, Qt::LeftButton);
        QCOMPARE(panel.pos(), QPoint(800 - 5 - 364, 5800));

        // Double-click folds to the title and unfolds to 163.
        Mouse(&panel, QEvent::MouseButtonDblClick, title, {0, 0}, Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(panel.height(), 17);
        Mouse(&panel, QEvent::MouseButtonDblClick, title, {0, 0}, Qt::LeftButton, Qt::LeftButton);
        // Unfolding sets a fixed height of 163, which is not the 159 the panel is created with.
        QCOMPARE(panel.height(), 163);

        // A file that does not load hides the panel.
        QVERIFY(!panel.showPage(filters_, dir.filePath("missing.tif").toStdString(), AreaOrigin(1)));
        QVERIFY(panel.isHidden());
        // The old page is dropped as well, so it cannot be taken for the page of the file that
        // failed.
        QVERIFY(panel.page().isNull());
    }

    // A page that is mostly black is turned round when loaded. Here only 150 by 20 of 1000 by 900
    // pixels are white, so afterwards the background reads white and the text black.
    void negativePageIsShownInverted() {
        QTemporaryDir dir;
        QImage img = MakePage(1000, 900, {QRect(0, 0, 1000, 900)});
        for (int y = 60; y < 80; ++y)
            for (int x = 250; x < 400; ++x) img.setPixel(x, y, 1);  // white text on black
        const QString file = dir.filePath("neg.bmp");
        QVERIFY(SavePage(img, file, filters_));
        QWidget area(nullptr);
        TImagePanel panel(&area);
        QVERIFY(panel.showPage(filters_, file.toStdString(), AreaOrigin(1)));
        QCOMPARE(qGray(panel.page().pixel(10, 10)), 255);
        QCOMPARE(qGray(panel.page().pixel(300, 70)), 0);
    }

    // ---- pages of a scan run ---------------------------------------------

    void scanStoresTheImageAndShowsTheCurrentArea() {
        install();
        // This folder plays drive c: for the program, so "c:\temp1.TIF" in the script is the file
        // saved here, and KOVA\FPIMG is expected beneath it.
        QDir().mkpath(path("drives/c"));
        QVERIFY(SavePage(MakePage(1700, 2340, {QRect(1320, 350, 300, 100)}), path("drives/c/temp1.TIF"), filters_));
        script({"c:\\temp1.TIF", "c:\\temp1.TIF"});
        auto form = makeForm();
        // The spies are connected before the scan starts, so a signal sent early is still counted.
        QSignalSpy done(form.get(), &TYSScanForm::scanRunFinished);
        QSignalSpy waiting(form.get(), &TYSScanForm::waitingForCorrection);
        form->ScanBtnClick();
        QTRY_COMPARE(waiting.count(), 1);
        const std::string id = MakeInvoiceId(std::string(144, '1'), kNsrsbh);
        QCOMPARE(slot(form->currentPage().ImagePath), InvoiceImagePath(id));
        QVERIFY(QFile::exists(path("drives/c/KOVA/FPIMG/" + QString::fromStdString(id) + ".tif")));
        TImagePanel* panel = form->fpShadow();
        QVERIFY(panel->isVisible());
        // Month 13 raises the only message, so storing and showing the image raised none.
        QCOMPARE(messages_, std::vector<std::string>{"开票日期有误！"});
        form->edit(Field::kprqd)->setFocus();
        QCOMPARE(panel->viewOrigin(), QPoint(200, 50));  // area 1
        form->edit(Field::MwEdt1)->setFocus();
        QCOMPARE(panel->viewOrigin(), QPoint(921, 350));
        QVERIFY(qGray(panel->picture().pixel(200, 10)) < 64);  // the block printed there
        // The block starts at page x 1320. From the view's 921 that is 399 page pixels, or about
        // 160 in the picture at 40 per cent: x = 200 is on the block and x = 100 is left of it.
        QVERIFY(qGray(panel->picture().pixel(100, 10)) > 192);
        QDir().mkpath(QStringLiteral(ARTIFACTS_DIR));
        QVERIFY(form->grab().save(QStringLiteral(ARTIFACTS_DIR "/scan-window-image-panel.png")));
        // Gives up the page in correction, which hides the panel and lets the run go on to the
        // next one.
        form->CancelBtnClick();
        QVERIFY(panel->isHidden());
        // The next page opens at the area in work.
        QTRY_COMPARE(waiting.count(), 2);
        QVERIFY(panel->isVisible());
        QCOMPARE(messages_.size(), size_t(2));
        // MwEdt1 had the focus when the first page was left, and the date message does not move
        // it, so area 4 carries over.
        QCOMPARE(form->currentArea(), 4);
        QCOMPARE(panel->viewOrigin(), QPoint(921, 350));
        form->CancelBtnClick();
        // Waits up to 30 seconds, as the default of the QTRY macros is only 5.
        QTRY_VERIFY_WITH_TIMEOUT(done.count() == 1, 30000);
        QCOMPARE(messages_.size(), size_t(2));  // the two validation messages, nothing about images
    }

    void withoutTheTiffFilterThePanelStaysHidden() {
        install();
        QDir().mkpath(path("drives/c"));
        // The TIFF itself is made with the complete filters; only the form works without the TIFF
        // filter.
        QVERIFY(SavePage(MakePage(800, 600, {}), path("drives/c/temp1.tif"), filters_));
        script({"c:\\temp1.tif"});
        ImageFilters bmpOnly;
        // The folder "none" does not exist, so the TIFF filter cannot be loaded, yet bind still
        // reports success through the BMP filter. The object is declared before the form, which
        // keeps a pointer to it.
        QVERIFY(bmpOnly.bind(path("none/twtiff32.dll").toStdString(), "twbmp32.dll"));
        auto form = makeForm(&bmpOnly);
        QSignalSpy done(form.get(), &TYSScanForm::scanRunFinished);
        form->ScanBtnClick();
        QTRY_VERIFY(form->waitingForOperator());
        const std::string id = MakeInvoiceId(std::string(144, '1'), kNsrsbh);
        // Nothing was copied: the record keeps the driver's image, and the operator is told.
        QCOMPARE(slot(form->currentPage().ImagePath), std::string("c:\\temp1.tif"));
        QVERIFY(!QFile::exists(path("drives/c/KOVA/FPIMG/" + QString::fromStdString(id) + ".tif")));
        // The message about the image is the first one shown, ahead of any message from validating
        // the page.
        QCOMPARE(messages_.front(), PageImageNotStoredMessage(InvoiceImagePath(id)));
        QVERIFY(form->fpShadow()->isHidden());
        form->CancelBtnClick();
        QTRY_VERIFY_WITH_TIMEOUT(done.count() == 1, 30000);
    }
};

QTEST_MAIN(FieldEntryTest)
#include "tst_fieldentry.moc"
