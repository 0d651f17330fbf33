/*
 * Shows a view of a scanned page in a panel that can be moved and folded, and lets the mouse pan
 * over the page. showPage loads the file and keeps it as a 1-bit image; drawAt cuts the view at a
 * clamped origin and scales it into picture_, which the child widget paints. A mouse press chooses
 * between panning and moving the panel, and the release ends both.
 */
#include "ImagePanel.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cstring>

#include "core/pageimage.h"

namespace tarvik {

namespace {

// fpImage: paints the panel's picture; the panel handles the mouse.
class PanelImage : public QWidget {
public:
    PanelImage(TImagePanel* panel) : QWidget(panel), panel_(panel) {
        // Mouse events fall through to the panel, whose handlers compare positions in their own
        // coordinates with imageRect.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawImage(0, 0, panel_->picture());
    }

private:
    TImagePanel* panel_;
};

} // namespace

TImagePanel::TImagePanel(QWidget* parent) : QFrame(parent) {
    setObjectName("fpShadow");
    setWindowTitle(QString::fromUtf8("发票扫描图像窗口"));
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    setAutoFillBackground(true);
    setMouseTracking(true);  // a move without the button held ends moving the panel
    image_ = new PanelImage(this);
    image_->setObjectName("fpImage");
    image_->setGeometry(2, kTitleHeight, kImageWidth, kImageHeight);
    picture_ = QImage(kImageWidth, kImageHeight, QImage::Format_RGB32);
    picture_.fill(Qt::white);
    resize(kInitialWidth, kUnfoldedHeight);
    hide();
}

QRect TImagePanel::imageRect() const { return image_->geometry(); }

QImage TImagePanel::ToImage(const PageBitmap& bitmap) {
    QImage img(bitmap.width(), bitmap.height(), QImage::Format_Mono);
    if (img.isNull()) return img;
    // Index 0 is black and 1 is white, matching PageBitmap, where a set bit is white.
    img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    // Copied row by row because the padding differs: at 40 pixels wide a PageBitmap row has 6
    // bytes, while a QImage scan line is aligned to 4 and has 8.
    for (int y = 0; y < bitmap.height(); ++y) std::memcpy(img.scanLine(y), bitmap.row(y), bitmap.rowBytes());
    return img;
}

void TImagePanel::release() {
    page_ = QImage();
    // Forgetting the name makes the next showPage read the file again, even if it is the same one.
    file_.clear();
}

bool TImagePanel::showPage(const ImageFilters& filters, const std::string& file, QPoint origin) {
    if (!file.empty() && file == file_ && !page_.isNull()) {
        // The file already shown: its bitmap and view stay.
        show();
        raise();
        return true;
    }
    // Dropped before loading, so that a failed load cannot leave the former page behind.
    release();
    PageBitmap bitmap;
    if (LoadPageImage(filters, file, bitmap)) page_ = ToImage(bitmap);
    if (!page_.isNull()) file_ = file;
    if (page_.isNull()) {
        hide();
        return false;
    }
    image_->resize(kImageWidth, kImageHeight);
    resize(kImageWidth + 4, kImageHeight + 19);
    show();
    raise();
    drawAt(origin);
    return true;
}

void TImagePanel::drawAt(QPoint origin) {
    if (page_.isNull()) return;
    int x = std::max(origin.x(), 0), y = std::max(origin.y(), 0);
    // The width is cut to a multiple of 32, 1700 becoming 1696, which is as far as ApplyPolarity
    // inverts a row.
    const int w = page_.width() / 32 * 32, h = page_.height();
    if (x + kViewWidth > w) x = w - kViewWidth;
    if (y + kViewHeight > h) y = h - kViewHeight;
    // A page smaller than the view is shown from its corner.
    x = std::max(x, 0);
    y = std::max(y, 0);
    // Keeping the clamped origin means that dragging beyond an edge does not add up, and dragging
    // back takes effect at once.
    origin_ = QPoint(x, y);

    QImage view(kViewWidth, kViewHeight, QImage::Format_RGB32);
    view.fill(Qt::white);
    {
        // The inner block ends this painter before the view is read for scaling.
        QPainter p(&view);
        p.drawImage(QPoint(0, 0), page_, QRect(x, y, std::min(kViewWidth, w - x), std::min(kViewHeight, h - y)));
    }
    QPainter p(&picture_);
    p.drawImage(QPoint(0, 0), view.scaled(kShownWidth, kShownHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    p.end();
    image_->update();
}

void TImagePanel::paintEvent(QPaintEvent* e) {
    QFrame::paintEvent(e);
    QPainter p(this);
    const QRect title(1, 1, width() - 2, kTitleHeight - 2);
    p.fillRect(title, QColor(0x0A, 0x24, 0x6A));
    p.setPen(Qt::white);
    QFont f = font();
    f.setPixelSize(12);
    p.setFont(f);
    p.drawText(title.adjusted(4, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, windowTitle());
}

void TImagePanel::mousePressEvent(QMouseEvent* e) {
    // Global positions are used because the panel moves under the pointer, which would shift local
    // ones.
    last_ = e->globalPosition().toPoint();
    if (imageRect().contains(e->position().toPoint())) panning_ = true;
    else moving_ = true;
}

void TImagePanel::mouseMoveEvent(QMouseEvent* e) {
    const QPoint now = e->globalPosition().toPoint();
    if (panning_) {
        // Dragging 10 pixels to the right lowers the origin by 10, so the page follows the
        // pointer.
        drawAt(origin_ + (last_ - now));
        last_ = now;
    } else if (moving_) {
        if (!(e->buttons() & Qt::LeftButton)) {
            moving_ = false;
            return;
        }
        QPoint to = pos() + (now - last_);
        // Without a parent the limit equals the panel's own right edge and has no effect. In a
        // parent 1000 wide, a panel of 600 stops at x = 395. The outer maximum with 0 wins when
        // the panel is wider than the room.
        const int right = parentWidget() ? parentWidget()->width() - 5 : to.x() + width();
        to.setX(std::max(0, std::min(to.x(), right - width())));
        to.setY(std::max(0, to.y()));
        move(to);
        last_ = now;
    }
}

void TImagePanel::mouseReleaseEvent(QMouseEvent*) {
    panning_ = false;
    moving_ = false;
}

void TImagePanel::mouseDoubleClickEvent(QMouseEvent*) {
    // A double click begins with an ordinary press, so both drag states are cleared before the
    // height changes between folded and unfolded.
    panning_ = false;
    moving_ = false;
    resize(width(), height() > kTitleHeight ? kTitleHeight : kUnfoldedHeight);
}

} // namespace tarvik
