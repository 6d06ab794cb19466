#pragma once

#include <QPoint>
#include <QScrollArea>
#include <QSize>
#include <QString>

#include <filesystem>
#include <memory>

#include "Bitmap.h"

class QKeyEvent;
class QMouseEvent;
class QResizeEvent;
class QWheelEvent;
template <typename T>
class QFutureWatcher;

namespace ombrix {

class BitmapView;

// What reading a frame to compare gave: the frame drawn onto the result's
// size, or why it could not be read.
struct FrameRead {
    std::shared_ptr<const Bitmap> picture;
    QSize ownSize;
    QString failure;
    int request = 0;
};

// The result's preview: a scroll area around a BitmapView (its widget), which
// it zooms and pans. It opens at 100 %, the picture's top left corner in the
// corner, as it always has; "fit" shows the whole picture in the pane. The
// wheel zooms around the pointer, dragging pans, and the keys + (or =), -, 0
// (fit) and 1 (100 %) work while it has the focus. In place of the result it
// can show a frame of the run, drawn onto the result's size, at the same zoom
// and place, for comparing their sharpness; the frame is read off the
// window's thread. Showing never changes a picture: zooming is the view's.
class PreviewPane : public QScrollArea {
    Q_OBJECT

public:
    explicit PreviewPane(QWidget* parent = nullptr);
    ~PreviewPane() override;

    // The result, told as `what` (a run's result, or its result so far); shown
    // unless a frame is being compared with it. The zoom and place stay.
    void SetResult(Bitmap result, const QString& what);

    // Reads the picture file fileName and shows it in place of the result
    // once it has been read (or says why it could not be).
    void CompareWith(const QString& fileName);
    // Shows the result again.
    void StopComparing();
    bool Comparing() const { return comparing_; }
    // Whether the frame asked for last has been read (or has failed).
    bool FrameArrived() const;

    bool Fits() const { return fits_; }
    double Zoom() const;
    void ZoomIn();
    void ZoomOut();
    void FitToPane();
    void ActualSize();
    // Zooms to zoom, keeping the picture's point under anchor (a point of the
    // viewport) where it is.
    void ZoomAround(double zoom, const QPoint& anchor);

    // What is shown: what it is, its size and format, and the zoom.
    QString Description() const;

signals:
    void DescriptionChanged(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    BitmapView* View() const;
    void ShowChosen();
    void FrameReadingFinished();
    double FittingZoom() const;
    void ApplyZoom(double zoom, const QPoint& anchor);
    void Describe();

    std::shared_ptr<const Bitmap> result_;
    QString resultWhat_;
    std::shared_ptr<const Bitmap> frame_;
    QString frameName_;
    QString frameFailure_;
    QSize frameOwnSize_;
    bool comparing_ = false;
    bool fits_ = false;
    int frameRequest_ = 0;
    int frameShown_ = 0;
    QFutureWatcher<ombrix::FrameRead>* frameReading_;
    bool dragging_ = false;
    QPoint dragFrom_;
    QPoint scrolledFrom_;
};

// How the preview names a picture's pixel size and format, as "640 × 480,
// 8-bit colour".
QString PictureFacts(const Bitmap& picture);

}  // namespace ombrix
