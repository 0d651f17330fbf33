/*
 * Builds the scan window and lets a page cycle on a second thread work with it. The constructor
 * makes the widgets, then opens the registry and database and binds the driver; if the registry or
 * database step fails, the window stays marked as not created. ScanBtnClick starts a thread on the
 * shared cycle, whose steps come back through runStep or the marshalled view, so widgets are
 * touched on the window's thread while the caller blocks. The fields live in edits_, indexed by
 * Field, and travel as ReplicaFields values. Closing sets closing_, releases the cycle's wait and
 * pumps events until the thread has ended.
 */
#include "Mainunit.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <unistd.h>

#include "core/config.h"
#include "core/dbmodu.h"
#include "FieldEntry.h"
#include "core/fill.h"
#include "core/pageimage.h"
#include "msgsink.h"
#include "platform/message.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace tarvik {
namespace {

// Colours as the window system's 0x00BBGGRR numbers.
QColor bgr(unsigned v) { return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF); }

// The low byte is red: 10512444 is 0xA0683C, so bgr gives red 60, green 104, blue 160.
const QColor kFrameColour = bgr(10512444);
const QColor kLabelColour = bgr(0x808000);  // teal
const QColor kEditColour = bgr(0x800000);   // navy
const QColor kCipherFailColour = bgr(255);  // red
const QColor kEditedColour = bgr(0xFF0000);  // blue
// 7916748 splits into red 204, green 204, blue 120, a pale yellow behind the field that has the
// focus.
const QColor kFocusColour = bgr(7916748);

constexpr int kPanelWidth = 684;
constexpr int kPanelHeight = 645;
constexpr int kImagePanelWidth = TImagePanel::kInitialWidth;

// The window as another thread sees it: every call runs on the window's thread.
class MarshalledAuthView : public AuthView {
public:
    MarshalledAuthView(QObject* window, AuthView& direct) : window_(window), direct_(direct) {}
    // The result is filled through a reference to a local, which is sound because onWindow returns
    // after the window's thread has run the lambda.
    ReplicaFields replica() override {
        ReplicaFields r;
        onWindow([&] { r = direct_.replica(); });
        return r;
    }
    void showStamps(bool passed, bool notPassed) override {
        onWindow([&] { direct_.showStamps(passed, notPassed); });
    }
    void addListEntry(const std::string& word) override {
        onWindow([&] { direct_.addListEntry(word); });
    }

private:
    // Blocks the caller until the window's thread has run fn. Calling it from the window's own
    // thread would deadlock, since that thread would wait for itself. Unlike runStep it does not
    // look at closing_, so a call made while the window closes is still answered, by the event
    // loop in EndScanRun.
    template <typename F> void onWindow(F&& fn) {
        QMetaObject::invokeMethod(window_, std::forward<F>(fn), Qt::BlockingQueuedConnection);
    }
    QObject* window_;
    AuthView& direct_;
};

// Labels, edits and the on-behalf controls of the invoice page, in the order
// they are made. Labels with a width of 0 take their natural size.
struct ReplicaEntry {
    enum Kind { Label, CentredLabel, Edit, HiddenEdit, OnBehalfBox, OnBehalfLabel } kind;
    const char* caption;  // label text; object name of the check box
    Field field;          // edits
    int x, y, width, height, maxLength;  // maxLength 0: no limit
};

// The page is 684 - 12 = 672 wide, which leaves 6 pixels of the coloured frame on each side.
constexpr int kPageWidth = kPanelWidth - 12;

constexpr ReplicaEntry L(const char* caption, int x, int y, int width = 0, int height = 18) {
    return {ReplicaEntry::Label, caption, Field::Count, x, y, width, height, 0};
}
constexpr ReplicaEntry E(Field f, int x, int y, int width, int maxLength = 0) {
    return {ReplicaEntry::Edit, nullptr, f, x, y, width, 18, maxLength};
}

// Hidden edits hold values without being seen. They must still be made, because replica(),
// setReplica() and clearReplica() go through all of edits_ without a null check.
constexpr ReplicaEntry H(Field f) { return {ReplicaEntry::HiddenEdit, nullptr, f, 0, 0, 10, 18, 0}; }

// Positions are relative to page_ and match the ruling in InvoicePage::paintEvent, so a row moved
// here must be moved there too. Each Field below Count needs one edit entry. The on-behalf box and
// label must each be present as well, since dkCBx_ and dkLabel_ are used without a check.
constexpr ReplicaEntry kReplicaLayout[] = {
    {ReplicaEntry::CentredLabel, "抵   扣   联", Field::Count, 0, 40, kPageWidth, 20, 0},
    // Date, code, number, machine number.
    L("开票日期", 14, 76), L("20", 76, 76), E(Field::kprqy, 92, 75, 24, 2), L("年", 118, 76),
    E(Field::kprqm, 134, 75, 24, 2), L("月", 160, 76), E(Field::kprqd, 176, 75, 24, 2), L("日", 202, 76),
    L("机打代码", 410, 76), E(Field::DMEdt, 470, 75, 130, 12),
    L("机器编号", 14, 101), E(Field::BHEdt, 76, 100, 130, 12),
    L("机打号码", 410, 101), E(Field::HMEdt, 470, 100, 100, 8),
    // Parties on the left, the cipher area on the right.
    L("承 运人及\n纳税人识别号", 12, 130, 84, 34), E(Field::CYREdt, 100, 137, 188, 20),
    L("收货人及\n纳税人识别号", 12, 170, 84, 34), E(Field::BIDEdt, 100, 177, 188, 21),
    L("发货人及\n纳税人识别号", 12, 210, 84, 34), E(Field::SIDEdt, 100, 217, 188, 21),
    L("主管税务机关\n及代码", 12, 250, 84, 34), E(Field::SWJGEdt, 100, 257, 188),
    L("税", 302, 150), L("控", 302, 196), L("码", 302, 242),
    E(Field::MwEdt1, 328, 134, 330), E(Field::MwEdt2, 328, 164, 330), E(Field::MwEdt3, 328, 194, 330),
    E(Field::MwEdt4, 328, 224, 330), E(Field::MwEdt5, 328, 254, 330),
    // Amounts, on-behalf unit.
    L("运费小计", 14, 298), L("￥", 80, 298), E(Field::YFEdt, 100, 297, 180),
    L("税额", 400, 298), L("￥", 440, 298), E(Field::TaxEdt, 482, 297, 170),
    L("代开单位\n及代码", 12, 330, 84, 34), E(Field::dkdmEdt, 100, 337, 280),
    {ReplicaEntry::OnBehalfBox, "dkCBx", Field::Count, 400, 338, 0, 0, 0},
    {ReplicaEntry::OnBehalfLabel, "（代开）", Field::Count, 420, 339, 0, 18, 0},
    // Rows of the form that the client does not capture.
    L("起运地、经由、\n到达地", 12, 370, 84, 34), L("运输货物信息", 14, 416), L("备注", 14, 470),
    // Hidden edits.
    H(Field::FpKindEdt), H(Field::RQEdt), H(Field::Edit1),
};

// The white invoice page with the ruling of the form.
class InvoicePage : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        p.setPen(QPen(kLabelColour, 1));
        // Outer table and its rows.
        const int l = 8, r = width() - 9;
        // With a page 672 wide, r is 663, and the table runs from y 126 to 126 + 330 = 456, the
        // end of the label column line below.
        p.drawRect(l, 126, r - l, 330);
        p.setPen(QPen(kLabelColour, 2));
        p.drawLine(l, 67, r, 67);
        p.setPen(QPen(kLabelColour, 1));
        // The lines at 166, 206 and 246 stop at x 292, so they divide the parties but leave the
        // cipher area beside them open. From 286 down, the lines cross the whole table.
        for (int y : {166, 206, 246, 286, 326, 366, 406}) p.drawLine(l, y, y <= 246 ? 292 : r, y);
        p.drawLine(292, 126, 292, 286);    // parties | cipher area
        p.drawLine(96, 126, 96, 456);      // label column
        p.drawLine(322, 126, 322, 286);    // cipher label column
        p.drawLine(388, 286, 388, 366);    // amounts split
        p.drawLine(476, 286, 476, 366);
    }
};

// A round seal picture for the result stamps.
QPixmap StampPicture(const QString& text, const QColor& colour) {
    QPixmap pm(104, 104);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 4));
    // The 4 pixel pen is centred on the outline, so the ring covers about 2 to 102 and fits the
    // 104 pixel picture without being cut.
    p.drawEllipse(4, 4, 96, 96);
    p.setPen(QPen(colour, 1.5));
    p.drawEllipse(12, 12, 80, 80);
    QFont f;
    // A size in pixels keeps the text in proportion to the fixed picture, whatever the screen's
    // resolution.
    f.setPixelSize(18);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(0, 24, 104, 28), Qt::AlignCenter, QString::fromUtf8("★"));
    p.drawText(QRect(0, 46, 104, 34), Qt::AlignCenter, text);
    return pm;
}

// The toolbar glyph of the scan button: a flatbed scanner.
QIcon ScanGlyph() {
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QPen(Qt::darkGray, 1));
    p.setBrush(QColor(0xD8, 0xD8, 0xD8));
    p.drawRect(2, 9, 16, 7);
    p.setBrush(QColor(0x40, 0x80, 0xC0));
    p.drawRect(4, 6, 12, 3);
    p.setPen(QPen(Qt::green, 1));
    p.drawLine(4, 12, 15, 12);
    return QIcon(pm);
}

} // namespace

// Members are initialised in the order the header declares them, so dbm_ exists when cycle_ takes
// a reference to it. The lambda looks up FpGetNewPage when it is called, which lets the cycle be
// built before driver_ is bound. The casts reach the privately inherited view from inside the
// class.
TYSScanForm::TYSScanForm(const FormOptions& options, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      options_(options),
      dbm_(std::make_unique<Tdbm>()),
      cycle_(std::make_unique<PageCycle>(static_cast<PageCycleView&>(*this), *dbm_, settings_,
                                         options.imageFilters,
                                         [this](FpPageResult* page) { return driver_.FpGetNewPage(page); })),
      exchangeView_(std::make_unique<MarshalledAuthView>(this, static_cast<AuthView&>(*this))) {
    setWindowTitle(QString::fromUtf8(kAppTitle));
    setFont(QFont("MS Sans Serif", 8));
    resize(841, 486);
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        QRect g = s->availableGeometry();
        move(g.center() - QPoint(width() / 2, height() / 2));
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildToolbar();
    layout->addWidget(toolbar_);

    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setHandleWidth(3);
    lsvLogs_ = new QTreeWidget(splitter_);
    lsvLogs_->setObjectName("lsvLogs");
    lsvLogs_->setColumnCount(3);
    lsvLogs_->setHeaderLabels({"No", QString::fromUtf8("号码"), QString::fromUtf8("结果")});
    lsvLogs_->setRootIsDecorated(false);
    lsvLogs_->setSelectionBehavior(QAbstractItemView::SelectRows);
    lsvLogs_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lsvLogs_->setStyleSheet("QTreeView::item { border-right: 1px solid #c0c0c0; border-bottom: 1px solid #c0c0c0; }");
    lsvLogs_->setColumnWidth(0, 30);
    lsvLogs_->setColumnWidth(1, 68);
    lsvLogs_->setColumnWidth(2, 60);
    lsvLogs_->headerItem()->setTextAlignment(1, Qt::AlignCenter);
    lsvLogs_->headerItem()->setTextAlignment(2, Qt::AlignCenter);
    lsvLogs_->setMinimumWidth(1);

    scrollBox_ = new QScrollArea(splitter_);
    scrollBox_->setObjectName("ScrollBox1");
    scrollBox_->setBackgroundRole(QPalette::Dark);  // application work space
    // The area keeps its own size; centreReplica sets it to cover the view and the replica.
    scrollBox_->setWidgetResizable(false);
    auto* area = new QWidget;
    area->setAutoFillBackground(false);
    scrollBox_->setWidget(area);
    buildReplica();

    splitter_->addWidget(lsvLogs_);
    splitter_->addWidget(scrollBox_);
    // Of the initial width of 841, the list gets 145 and the replica 696. The stretch factor then
    // gives extra width to the replica, and the list keeps its own.
    splitter_->setSizes({145, 841 - 145});
    splitter_->setStretchFactor(1, 1);
    // Dragging the splitter changes the view's width without resizing the window, so resizeEvent
    // alone would miss it.
    connect(splitter_, &QSplitter::splitterMoved, this, [this] { centreReplica(); });
    layout->addWidget(splitter_, 1);

    // The image panel floats over the scroll area's view, hidden until a page is shown.
    fpShadow_ = new TImagePanel(scrollBox_->viewport());
    // Its parent is the viewport and not the scrolled widget, so the panel stays where it is while
    // the replica scrolls beneath it.
    fpShadow_->move(0, 0);

    // Window creation.
    std::string programFolder = options_.programFolder.empty() ? plat::programFolder() : options_.programFolder;
    // Makes the folder end in a separator, so "/opt/app" becomes "/opt/app/". An empty path stays
    // empty, as a lone slash would name the root.
    if (!programFolder.empty() && programFolder.back() != '/' && programFolder.back() != '\\')
        programFolder += '/';
    settings_.programFolder = programFolder;

    // From here on, each failure shows a message and returns early with createdOk_ still false.
    // The widgets already exist then, but the driver is not bound.
    std::unique_ptr<plat::Registry> reg;
    try {
        reg = std::make_unique<plat::Registry>();
    } catch (const std::exception& e) {
        plat::showMessage(e.what(), {}, plat::MsgIcon::Error);
        return;
    }
    settings_.dataFolder = DataFolderFromArgs(options_.args, *reg);
    if (!dbm_->Open(settings_.dataFolder)) {
        plat::showMessage("无法连接本地网上认证数据库。", {}, plat::MsgIcon::Error);
        return;
    }
    try {
        ReadRegistrySettings(settings_, *reg);
    } catch (const std::exception& e) {
        plat::showMessage(e.what(), {}, plat::MsgIcon::Error);
        return;
    }
    EnterProgramFolder();
    driver_.bind(programFolder);
    dbm_->LoadParameters(settings_, *reg);
    // Set last, so true means that the registry, the data folder, the database and the settings
    // were all reached without a failure.
    createdOk_ = true;
}

// The order matters: the scan run must have ended before the scanner is terminated, because the
// run fetches its pages through the same driver. The terminate entry is null when it was not
// bound, hence the test.
TYSScanForm::~TYSScanForm() {
    delete entry_;  // no field events while the window's widgets go
    entry_ = nullptr;
    EndScanRun();
    if (driver_.FpScannerTerminate) driver_.FpScannerTerminate(0);
}

void TYSScanForm::EndScanRun() {
    // Set before the wait is released, so a run that wakes up finds its further steps refused. The
    // flag is not set back, and a second call, from the destructor after closeEvent, finds no
    // running thread and returns at once.
    closing_ = true;
    cycle_->ReleaseWait();
    if (thread_ && thread_->isRunning()) {
        // Let the run finish its current step; the window keeps answering
        // the calls it has already queued, and skips every later one.
        QEventLoop loop;
        // A bare wait() here could deadlock, as the run may be blocked on a call queued to this
        // very thread. Connecting before the second isRunning() test closes a gap: a thread that
        // ended earlier skips the loop, and one that ends later has its quit queued for the loop.
        connect(thread_, &QThread::finished, &loop, &QEventLoop::quit);
        if (thread_->isRunning()) loop.exec();
        thread_->wait();
    }
}

void TYSScanForm::buildToolbar() {
    toolbar_ = new QToolBar(QString::fromUtf8("扫描识别"), this);
    toolbar_->setObjectName("dxBarManager1Bar1");
    toolbar_->setMovable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar_->setFont(QFont(QString::fromUtf8("宋体"), 9));
    auto add = [this](const char* caption, auto slot, bool visible) {
        QAction* a = toolbar_->addAction(QString::fromUtf8(caption));
        a->setVisible(visible);
        if (slot) connect(a, &QAction::triggered, this, slot);
        return a;
    };
    QAction* scan = add("扫描识别", &TYSScanForm::ScanBtnClick, true);
    scan->setIcon(ScanGlyph());
    toolbar_->addSeparator();
    add(" 确定 ", &TYSScanForm::OkBtnClick, true);
    add(" 取消 ", &TYSScanForm::CancelBtnClick, true);
    add("参数", &TYSScanForm::ParamBtnClick, true);
    add(" 返回 ", &TYSScanForm::ReturnBtnClick, true);
    // These actions exist but are invisible and have no handler. The cast gives the null slot a
    // member function type, without which the connect call inside the generic lambda would not
    // compile.
    for (const char* hidden : {"录入", "检验", "修正", "上传", "图片", "save", "人工校正"})
        add(hidden, static_cast<void (TYSScanForm::*)()>(nullptr), false);
}

// The caption must match exactly, including the blanks some captions carry, as in " 确定 ". An
// unknown caption gives null.
QToolButton* TYSScanForm::button(const QString& caption) const {
    for (QAction* a : toolbar_->actions())
        if (a->text() == caption) return qobject_cast<QToolButton*>(toolbar_->widgetForAction(a));
    return nullptr;
}

QLabel* TYSScanForm::makeLabel(const QString& text, int x, int y, int w, int h) {
    auto* l = new QLabel(text, page_);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, kLabelColour);
    l->setPalette(pal);
    // The font has to be set before the size is taken, because adjustSize measures the text in the
    // current font.
    l->setFont(QFont(QString::fromUtf8("宋体"), 9));
    l->move(x, y);
    if (w > 0) l->resize(w, h);
    else l->adjustSize();
    return l;
}

// Makes the edit as a child of page_, which owns it, and files it in edits_ under its field
// number. A second call for the same field would replace the pointer and leave the first edit on
// the page, out of reach of the other methods.
QLineEdit* TYSScanForm::makeEdit(Field f, int x, int y, int width, int maxLength) {
    auto* e = new QLineEdit(page_);
    e->setObjectName(fieldName(f));
    e->setFrame(false);
    QFont font("Courier New", 10);
    font.setBold(true);
    e->setFont(font);
    QPalette pal = e->palette();
    pal.setColor(QPalette::Text, kEditColour);
    e->setPalette(pal);
    e->setGeometry(x, y, width, 18);
    if (maxLength > 0) e->setMaxLength(maxLength);
    edits_[static_cast<int>(f)] = e;
    return e;
}

void TYSScanForm::buildReplica() {
    QWidget* area = scrollBox_->widget();
    // Made before fpPanel_, so it lies underneath: later siblings are stacked on top. It has the
    // same size and is kept 4 pixels right and down, which makes it look like a shadow.
    shadowPanel_ = new QFrame(area);
    shadowPanel_->setObjectName("Panel2");
    // The scroll area's dark role would otherwise be inherited by the replica.
    shadowPanel_->setBackgroundRole(QPalette::Window);
    shadowPanel_->setAutoFillBackground(true);
    QPalette sp = shadowPanel_->palette();
    sp.setColor(QPalette::Window, Qt::black);
    shadowPanel_->setPalette(sp);
    shadowPanel_->resize(kPanelWidth, kPanelHeight);

    fpPanel_ = new QFrame(area);
    fpPanel_->setObjectName("fpPanel");
    fpPanel_->setBackgroundRole(QPalette::Window);
    fpPanel_->setAutoFillBackground(true);
    QPalette fp = fpPanel_->palette();
    fp.setColor(QPalette::Window, kFrameColour);
    fpPanel_->setPalette(fp);
    fpPanel_->resize(kPanelWidth, kPanelHeight);

    auto* caption = new QLabel(QString::fromUtf8("运输发票数据窗口"), fpPanel_);
    QPalette cp = caption->palette();
    cp.setColor(QPalette::WindowText, Qt::white);
    caption->setPalette(cp);
    QFont cf(QString::fromUtf8("宋体"), 9);
    cf.setBold(true);
    caption->setFont(cf);
    caption->setGeometry(8, 2, 300, 18);

    page_ = new InvoicePage(fpPanel_);
    page_->setObjectName("fpPage");
    page_->setBackgroundRole(QPalette::Window);
    page_->setForegroundRole(QPalette::WindowText);
    // The height is 645 - 28 = 617, so the page ends at 639 and leaves 6 pixels of frame below,
    // with 22 above for the caption.
    page_->setGeometry(6, 22, kPageWidth, kPanelHeight - 28);

    auto* title = new QLabel(QString::fromUtf8("公路、内河货物运输业统一发票"), page_);
    QFont tf(QString::fromUtf8("宋体"), 18);
    tf.setBold(true);
    title->setFont(tf);
    QPalette tp = title->palette();
    tp.setColor(QPalette::WindowText, kLabelColour);
    title->setPalette(tp);
    title->setAlignment(Qt::AlignCenter);
    title->setGeometry(0, 6, page_->width(), 32);

    for (const ReplicaEntry& e : kReplicaLayout) {
        switch (e.kind) {
        case ReplicaEntry::Label:
        case ReplicaEntry::CentredLabel:
        case ReplicaEntry::OnBehalfLabel: {
            QLabel* l = makeLabel(QString::fromUtf8(e.caption), e.x, e.y, e.width, e.height);
            if (e.kind == ReplicaEntry::CentredLabel) l->setAlignment(Qt::AlignCenter);
            if (e.kind == ReplicaEntry::OnBehalfLabel) {
                dkLabel_ = l;
                l->hide();
            }
            break;
        }
        case ReplicaEntry::Edit: makeEdit(e.field, e.x, e.y, e.width, e.maxLength); break;
        case ReplicaEntry::HiddenEdit: makeEdit(e.field, e.x, e.y, e.width, e.maxLength)->hide(); break;
        case ReplicaEntry::OnBehalfBox:
            dkCBx_ = new QCheckBox(page_);
            dkCBx_->setObjectName(e.caption);
            dkCBx_->move(e.x, e.y);
            break;
        }
    }
    // The signal is clicked and not toggled, because setChecked in setReplica would emit toggled
    // and run the handler again for a change made by the program.
    connect(dkCBx_, &QCheckBox::clicked, this, &TYSScanForm::dkCBxClick);
    edit(Field::dkdmEdt)->setEnabled(false);
    edit(Field::TaxEdt)->setEnabled(false);

    // The result stamps, hidden at the top right of the page.
    auto stamp = [this](const char* name, const char* text, const QColor& colour) {
        auto* l = new QLabel(page_);
        l->setObjectName(name);
        l->setPixmap(StampPicture(QString::fromUtf8(text), colour));
        l->setGeometry(page_->width() - 120, 2, 104, 104);
        l->hide();
        return l;
    };
    imgRzOk_ = stamp("imgRzOk", "认证通过", QColor(0xD0, 0x10, 0x10));
    imgRzNo_ = stamp("imgRzNo", "未通过", QColor(0x30, 0x30, 0x30));

    entry_ = new FieldEntryFilter(this);
    for (int i = 0; i < kFieldCount; ++i) {
        const Field f = static_cast<Field>(i);
        // Only fields with a nonzero image area get the entry filter.
        if (FieldArea(f)) entry_->install(edits_[i], f);
    }
    for (Field f : {Field::kprqy, Field::kprqm, Field::kprqd}) {
        edit(f)->setAttribute(Qt::WA_InputMethodEnabled, false);  // the input method stays closed
        edit(f)->setInputMethodHints(Qt::ImhNone);
    }
    setEntryOrder();

    // The y of 8 is lasting, since centreReplica changes just x. The x of 8 holds until the view
    // is wide enough for centring.
    fpPanel_->move(8, 8);
    centreReplica();
}

// Chains the edits pairwise, each call putting one field after the previous one. The order differs
// from the page: the date stands at the top but comes after TaxEdt here. All edits and the check
// box must exist before this runs.
void TYSScanForm::setEntryOrder() {
    const Field order[] = {Field::DMEdt,  Field::HMEdt,  Field::BHEdt,   Field::BIDEdt, Field::SIDEdt,
                           Field::YFEdt,  Field::CYREdt, Field::SWJGEdt, Field::dkdmEdt, Field::TaxEdt,
                           Field::kprqy,  Field::kprqm,  Field::kprqd,   Field::MwEdt1, Field::MwEdt2,
                           Field::MwEdt3, Field::MwEdt4, Field::MwEdt5};
    QWidget* prev = nullptr;
    for (Field f : order) {
        if (prev) QWidget::setTabOrder(prev, edit(f));
        prev = edit(f);
    }
    QWidget::setTabOrder(prev, dkCBx_);
}

const ImageFilters& TYSScanForm::imageFilters() const {
    return options_.imageFilters ? *options_.imageFilters : ProgramImageFilters();
}

void TYSScanForm::markEdited(Field f) {
    // Starting from the edit's own palette keeps the background that fieldFocused has set. The
    // blue lasts until showFilled colours the texts again.
    QPalette pal = edit(f)->palette();
    pal.setColor(QPalette::Text, kEditedColour);
    edit(f)->setPalette(pal);
}

void TYSScanForm::fieldFocused(Field f, bool in) {
    QPalette pal = edit(f)->palette();
    pal.setColor(QPalette::Base, in ? kFocusColour : QApplication::palette().color(QPalette::Base));
    edit(f)->setPalette(pal);
    // Losing the focus restores the background but leaves currentArea_ alone, so the next page
    // image opens at the area last worked on.
    if (!in) return;
    currentArea_ = FieldArea(f);
    if (fpShadow_) fpShadow_->drawAt(AreaOrigin(currentArea_));
}

void TYSScanForm::centreReplica() {
    if (!scrollBox_ || !fpPanel_) return;
    QWidget* area = scrollBox_->widget();
    const int viewW = scrollBox_->viewport()->width();
    const int centredLeft = (viewW - kPanelWidth) / 2;
    const int imageW = fpShadow_ ? fpShadow_->width() : kImagePanelWidth;
    // Centres the replica only if the point 320 pixels into it then lies more than 5 pixels right
    // of the image panel. With the panel 364 wide, centredLeft must be at least 50, so the view
    // needs 50 * 2 + 684 = 784 pixels. In a narrower view the replica keeps the x it has.
    if (centredLeft + 320 > imageW + 5) fpPanel_->move(centredLeft, fpPanel_->y());
    shadowPanel_->move(fpPanel_->x() + 4, fpPanel_->y() + 4);
    // Covers at least the view, and otherwise the replica with an 8 pixel margin. At position 8, 8
    // that is 700 by 661, and a smaller view gets scroll bars.
    area->resize(std::max(viewW, fpPanel_->x() + kPanelWidth + 8),
                 std::max(scrollBox_->viewport()->height(), fpPanel_->y() + kPanelHeight + 8));
}

void TYSScanForm::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    centreReplica();
}

ReplicaFields TYSScanForm::replica() const {
    ReplicaFields r;
    for (int i = 0; i < kFieldCount; ++i) r.text[i] = edits_[i]->text().toStdString();
    r.dkChecked = dkCBx_->isChecked();
    // isHidden reports the label's own state. isVisible would be false for as long as the window
    // itself is not shown.
    r.dkLabelVisible = !dkLabel_->isHidden();
    r.dkEnabled = edit(Field::dkdmEdt)->isEnabled();
    return r;
}

void TYSScanForm::setReplica(const ReplicaFields& r) {
    for (int i = 0; i < kFieldCount; ++i) {
        QLineEdit* e = edits_[i];
        QString t = QString::fromStdString(r.text[i]);
        // Unchanged texts are left alone, because setText would move the cursor to the end and
        // drop the undo history of the edit.
        if (e->text() != t) e->setText(t);
    }
    dkCBx_->setChecked(r.dkChecked);
    dkLabel_->setVisible(r.dkLabelVisible);
    edit(Field::dkdmEdt)->setEnabled(r.dkEnabled);
    // dkdmEdt and TaxEdt are enabled and disabled together, which is why replica() reads the state
    // from dkdmEdt alone.
    edit(Field::TaxEdt)->setEnabled(r.dkEnabled);
}

// ---- buttons ---------------------------------------------------------------

bool TYSScanForm::scanRunning() const { return thread_ && thread_->isRunning(); }

void TYSScanForm::ScanBtnClick() {
    if (scanRunning()) return;  // one scan run at a time: a press during a run is ignored
    if (!driver_.bound()) {
        plat::showMessage("未载入识别软件，不能扫描识别。", {}, plat::MsgIcon::Warning);
        return;
    }
    // The test above makes sure the previous run has ended; destroying a running QThread would
    // abort the program. On the first run the pointer is null and nothing is deleted.
    delete thread_;
    thread_ = new scanYSdo(*cycle_);
    connect(thread_, &QThread::finished, this, &TYSScanForm::scanRunFinished);
    thread_->start();
}

void TYSScanForm::OkBtnClick() { cycle_->Confirm(); }

void TYSScanForm::CancelBtnClick() { cycle_->Cancel(); }

void TYSScanForm::ParamBtnClick() {
    if (driver_.bound()) {
        driver_.FpSelectSource();
        static const char a = 'a';
        driver_.FpScanerSetting(&a);
    }
    // Done whether or not the driver is bound, so the program folder is the current directory
    // again even if a driver call changed it.
    EnterProgramFolder();
}

void TYSScanForm::EnterProgramFolder() {
    // A failure changes nothing that matters: the driver is addressed by full path.
    if (chdir(plat::resolvePath(settings_.programFolder).c_str()) != 0) return;
}

// Goes through closeEvent, so the button ends a scan run in the same way as closing the window.
void TYSScanForm::ReturnBtnClick() { close(); }

void TYSScanForm::dkCBxClick() {
    // The box has already changed when clicked arrives. The replica is read whole, adjusted for
    // the new state and the cycle's current page, and written back.
    ReplicaFields r = replica();
    ApplyKindToggle(dkCBx_->isChecked(), cycle_->page(), r);
    setReplica(r);
}

void TYSScanForm::closeEvent(QCloseEvent* e) {
    EndScanRun();
    fpShadow_->hide();
    e->accept();
}

// ---- the cycle's view (window thread) --------------------------------------

bool TYSScanForm::runStep(const std::function<void()>& step) {
    // Spares a run that goes on after closing from queueing steps and waiting for them. The caller
    // must be on another thread, because the blocking connection deadlocks on the window's own. A
    // false result means that the step did not run.
    if (closing_) return false;
    bool ran = false;
    QMetaObject::invokeMethod(
        this,
        [&] {
            // Tested again because closing can begin between the queueing of the step and its
            // delivery, which then happens in the event loop of EndScanRun.
            if (closing_) return;
            step();
            ran = true;
        },
        Qt::BlockingQueuedConnection);
    return ran;
}

void TYSScanForm::requestFill() {
    // sendEvent delivers at once and does not take ownership, so the event can live on the stack
    // and FillPage has run when this returns. It must be called on the window's thread. The number
    // 1317 lies above QEvent::User, which is 1000, and so collides with no event of Qt itself.
    QEvent fill(static_cast<QEvent::Type>(kFillPageMessage));
    QCoreApplication::sendEvent(this, &fill);
}

bool TYSScanForm::event(QEvent* e) {
    if (e->type() == static_cast<QEvent::Type>(kFillPageMessage)) {
        cycle_->FillPage();
        return true;
    }
    return QWidget::event(e);
}

// as_const picks the const overload that reads the widgets; a plain call would choose this one
// again and recurse without end.
ReplicaFields TYSScanForm::replica() { return std::as_const(*this).replica(); }

void TYSScanForm::clearReplica() {
    // Clears texts, stamps and image only. Text colours wait for showFilled, and the check box and
    // the result list keep their state.
    for (QLineEdit* e : edits_) e->clear();
    imgRzOk_->hide();
    imgRzNo_->hide();
    fpShadow_->hide();
}

void TYSScanForm::showFilled(bool cipherRed) {
    // All edits go back to navy first, which removes the blue and red left from the page before;
    // only then can the five cipher lines be turned red.
    for (QLineEdit* e : edits_) {
        QPalette pal = e->palette();
        pal.setColor(QPalette::Text, kEditColour);
        e->setPalette(pal);
    }
    if (cipherRed) {
        for (Field f : {Field::MwEdt1, Field::MwEdt2, Field::MwEdt3, Field::MwEdt4, Field::MwEdt5}) {
            QPalette pal = edit(f)->palette();
            pal.setColor(QPalette::Text, kCipherFailColour);
            edit(f)->setPalette(pal);
        }
    }
}

void TYSScanForm::focusField(Field f) { edit(f)->setFocus(Qt::OtherFocusReason); }

void TYSScanForm::showPageImage(const std::string& imagePath) {
    fpShadow_->showPage(imageFilters(), imagePath, AreaOrigin(currentArea_));
}

void TYSScanForm::waitsForCorrection() { emit waitingForCorrection(); }

void TYSScanForm::showStamps(bool passed, bool notPassed) {
    // Both stamps occupy the same place on the page, so passing false for one takes it away when
    // the other appears.
    imgRzOk_->setVisible(passed);
    imgRzNo_->setVisible(notPassed);
}

void TYSScanForm::addListEntry(const std::string& word) { AddListEntry(QString::fromStdString(word)); }

// Gives the exchange the marshalled wrapper instead of the window itself, so its calls from the
// scan thread reach the widgets on the window's thread.
AuthView& TYSScanForm::exchangeView() { return *exchangeView_; }

void TYSScanForm::AddListEntry(const QString& word) {
    auto* item = new QTreeWidgetItem(lsvLogs_);
    // The counter is raised before use, so the first entry is 1, and it runs on across scan runs
    // for the life of the window.
    item->setText(0, QString::number(++runningNumber_));
    // The invoice number is taken from the edit as it stands now, so an entry has to be added
    // before clearReplica empties the field.
    item->setText(1, edit(Field::HMEdt)->text());
    item->setText(2, word);
    item->setTextAlignment(1, Qt::AlignCenter);
    item->setTextAlignment(2, Qt::AlignCenter);
    lsvLogs_->scrollToItem(item);
}

} // namespace tarvik
