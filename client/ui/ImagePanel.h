// The floating image panel fpShadow over the scroll area, with its image
// fpImage showing a part of the scanned page at 40 per cent.
#pragma once

#include <QFrame>
#include <QImage>
#include <QPoint>
#include <string>

namespace tarvik {

class ImageFilters;
class PageBitmap;

class TImagePanel : public QFrame {
    Q_OBJECT
public:
    static constexpr int kImageWidth = 360, kImageHeight = 140;
    static constexpr int kTitleHeight = 17, kUnfoldedHeight = 163, kInitialWidth = 364;
    static constexpr int kViewWidth = 775, kViewHeight = 360;   // source pixels
    static constexpr int kShownWidth = 310, kShownHeight = 144;  // in the image

    explicit TImagePanel(QWidget* parent);

    // Shows a page image file: the same file as shown keeps its bitmap;
    // otherwise the file is loaded. Shown on success, hidden on failure.
    bool showPage(const ImageFilters& filters, const std::string& file, QPoint origin);
    // Draws the view at an origin (clamped to the page) into the image.
    void drawAt(QPoint origin);
    void release();

    QPoint viewOrigin() const { return origin_; }
    const QImage& page() const { return page_; }  // the 1-bit page
    const QImage& picture() const { return picture_; }  // what fpImage shows
    QWidget* fpImage() const { return image_; }
    const std::string& file() const { return file_; }
    QRect imageRect() const;

    // The 1-bit page as a mono image (0 black, 1 white).
    static QImage ToImage(const PageBitmap& bitmap);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    QWidget* image_ = nullptr;
    QImage page_;
    QImage picture_;
    std::string file_;
    QPoint origin_;
    bool panning_ = false, moving_ = false;
    QPoint last_;
};

} // namespace tarvik
