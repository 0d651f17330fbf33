// The scan window: toolbar, invoice list and the replica of the invoice; the
// view of the per-page cycle of a scan run.
#pragma once

#include <QWidget>
#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ImagePanel.h"
#include "Scanysdo.h"
#include "core/pagecycle.h"
#include "core/record.h"
#include "core/settings.h"
#include "fpapi.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QScrollArea;
class QSplitter;
class QToolBar;
class QToolButton;
class QTreeWidget;

namespace plat {
class Registry;
}

namespace tarvik {

class Tdbm;
class ImageFilters;
class FieldEntryFilter;

// The window message that makes the window fill the replica from the page.
constexpr int kFillPageMessage = 1317;  // user message base + 293

struct FormOptions {
    std::string programFolder;       // empty: the executable's folder
    std::vector<std::string> args;   // command line without the program name
    const ImageFilters* imageFilters = nullptr;  // null: the program's filters
};

class TYSScanForm : public QWidget, private PageCycleView {
    Q_OBJECT
public:
    explicit TYSScanForm(const FormOptions& options, QWidget* parent = nullptr);
    ~TYSScanForm() override;

    // False when the window could not be created (database unreachable);
    // the program then ends.
    bool createdOk() const { return createdOk_; }

    // Controls, for the cycle and for tests.
    QLineEdit* edit(Field f) const { return edits_[static_cast<int>(f)]; }
    QTreeWidget* lsvLogs() const { return lsvLogs_; }
    QCheckBox* dkCBx() const { return dkCBx_; }
    QLabel* dkLabel() const { return dkLabel_; }
    QLabel* imgRzOk() const { return imgRzOk_; }
    QLabel* imgRzNo() const { return imgRzNo_; }
    TImagePanel* fpShadow() const { return fpShadow_; }
    QFrame* replicaPanel() const { return fpPanel_; }
    QToolButton* button(const QString& caption) const;

    const ClientSettings& settings() const { return settings_; }
    const DriverBinding& driver() const { return driver_; }
    const FpPageResult& currentPage() const { return cycle_->page(); }
    bool scanRunning() const;
    bool waitingForOperator() const { return cycle_->waiting(); }
    bool submissionArmed() const { return cycle_->armed(); }
    // Image area of the field in work (1 to 8), kept between pages.
    int currentArea() const { return currentArea_; }
    const ImageFilters& imageFilters() const;

    // Field entry: an accepted key turns the edit's text blue; focus sets
    // the edit's background, the current area and the image view.
    void markEdited(Field f);
    void fieldFocused(Field f, bool in);

    // Result list entry with the running number and the invoice number.
    void AddListEntry(const QString& word);

    // Replica as data, and back.
    ReplicaFields replica() const;
    void setReplica(const ReplicaFields& r) override;

public slots:
    void ScanBtnClick();
    void OkBtnClick();
    void CancelBtnClick();
    void ParamBtnClick();
    void ReturnBtnClick();
    void dkCBxClick();

signals:
    void scanRunFinished();
    // The run waits for the operator to correct the replica.
    void waitingForCorrection();

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    // The cycle's view: steps run on the window's thread.
    bool runStep(const std::function<void()>& step) override;
    void requestFill() override;
    ReplicaFields replica() override;
    void clearReplica() override;
    void showFilled(bool cipherRed) override;
    void focusField(Field f) override;
    void showPageImage(const std::string& imagePath) override;
    void showStamps(bool passed, bool notPassed) override;
    void addListEntry(const std::string& word) override;
    void waitsForCorrection() override;
    AuthView& exchangeView() override;

    void buildToolbar();
    void buildReplica();
    QLineEdit* makeEdit(Field f, int x, int y, int width, int maxLength);
    QLabel* makeLabel(const QString& text, int x, int y, int w = -1, int h = 18);
    void centreReplica();

    void setEntryOrder();

    // Releases a waiting run and waits until its thread has ended.
    void EndScanRun();
    // Makes the program folder the current directory.
    void EnterProgramFolder();

    FormOptions options_;
    bool createdOk_ = false;
    ClientSettings settings_;
    std::unique_ptr<Tdbm> dbm_;
    DriverBinding driver_;
    std::unique_ptr<PageCycle> cycle_;
    std::unique_ptr<AuthView> exchangeView_;  // the window as the scan thread's exchange sees it
    int runningNumber_ = 0;
    std::atomic<bool> closing_{false};

    scanYSdo* thread_ = nullptr;

    std::array<QLineEdit*, kFieldCount> edits_{};
    QToolBar* toolbar_ = nullptr;
    QTreeWidget* lsvLogs_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QScrollArea* scrollBox_ = nullptr;
    QFrame* fpPanel_ = nullptr;
    QFrame* shadowPanel_ = nullptr;
    QWidget* page_ = nullptr;
    QCheckBox* dkCBx_ = nullptr;
    QLabel* dkLabel_ = nullptr;
    QLabel* imgRzOk_ = nullptr;
    QLabel* imgRzNo_ = nullptr;
    TImagePanel* fpShadow_ = nullptr;
    FieldEntryFilter* entry_ = nullptr;
    int currentArea_ = 1;
};

} // namespace tarvik
