/*
 * Drives the result preview: it holds the result and, while comparing, a frame read on a pool
 * thread, and shows one of them in the BitmapView it scrolls, keeping zoom and scroll place across
 * switches. Each comparison increments frameRequest_ and tags its background read with that
 * number; FrameReadingFinished drops any answer whose number is no longer current, so only the
 * latest request is ever shown. Every zoom change passes through ApplyZoom, and fits_ decides
 * whether resizes and new pictures refit. Each change ends in Describe, which emits the text
 * Description builds.
 */
#include "PreviewPane.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <iterator>
#include <utility>

#include "BitmapImage.h"
#include "BitmapView.h"
#include "DecodeRules.h"
#include "FileNames.h"
#include "Picture.h"
#include "RunInBackground.h"
#include "StretchDraw.h"

namespace ombrix {
namespace {

// The zooms + and - step through; fit lies anywhere between.
constexpr double kZoomSteps[] = {1.0 / 32, 1.0 / 16, 1.0 / 12, 1.0 / 8, 1.0 / 6, 1.0 / 4, 1.0 / 3,
                                 1.0 / 2,  2.0 / 3,  1,        1.5,     2,       3,       4,
                                 6,        8,        12,       16,      24,      32};

// A zoom that differs by less is the same step.
constexpr double kSameZoom = 1.001;

// Runs on a pool thread; any std::exception becomes the failure text, so nothing escapes the
// background work. When a valid, non-empty result size differs from the frame's own, the frame is
// redrawn onto that size so the two compare pixel for pixel. The target is Rgb48 for wide or float
// sources, else Rgb24. ownSize keeps the file's size for the description, and the request number
// passes through unchanged.
FrameRead ReadFrame(const std::filesystem::path& file, QSize resultSize, int request) {
    try {
        Bitmap frame = LoadPicture(file);
        const QSize ownSize(frame.Width(), frame.Height());
        if (resultSize.isValid() && !resultSize.isEmpty() && ownSize != resultSize) {
            // Drawn as a run draws it onto the first image, so that each of
            // its pixels lies on the result's pixel it goes into.
            Bitmap drawn;
            drawn.Reset(IsWide(frame.Format()) || IsFloat(frame.Format()) ? PixelFormat::Rgb48 : PixelFormat::Rgb24);
            drawn.Allocate(resultSize.width(), resultSize.height());
            StretchDraw(drawn, {0, 0, resultSize.width(), resultSize.height()}, frame);
            frame = std::move(drawn);
        }
        return {std::make_shared<const Bitmap>(std::move(frame)), ownSize, {}, request};
    } catch (const std::exception& error) {
        return {nullptr, {}, QString::fromStdString(error.what()), request};
    }
}

// The step after zoom, larger or smaller; zoom itself beyond the last.
double NextStep(double zoom, bool larger) {
    // Going up, this takes the first step more than 0.1 % above zoom; going down, the last step
    // more than 0.1 % below it. A fitted zoom between steps thus lands on a neighbour, and a zoom
    // on a step, give or take rounding, moves past it. For example, 0.7 goes up to 1 and down to
    // 2/3, and 32 going up stays 32.
    if (larger) {
        const auto next = std::find_if(std::begin(kZoomSteps), std::end(kZoomSteps),
                                       [zoom](double step) { return step > zoom * kSameZoom; });
        return next != std::end(kZoomSteps) ? *next : zoom;
    }
    const auto next = std::find_if(std::rbegin(kZoomSteps), std::rend(kZoomSteps),
                                   [zoom](double step) { return step < zoom / kSameZoom; });
    return next != std::rend(kZoomSteps) ? *next : zoom;
}

// Below 10 % one decimal is shown (1/12 gives "8.3 %"); otherwise the value is rounded to a whole
// percent (2/3 gives "67 %").
QString Percent(double zoom) {
    return QStringLiteral("%1 %").arg(zoom * 100 < 10 ? QString::number(zoom * 100, 'f', 1)
                                                      : QString::number(std::lround(zoom * 100)));
}

}  // namespace

QString PictureFacts(const Bitmap& picture) {
    QString format;
    switch (picture.Format()) {
    case PixelFormat::Indexed1:
    case PixelFormat::Indexed4:
    case PixelFormat::Indexed8: {
        // A grey-ramp palette is named by the trailing zero bits of its entry count, which for a
        // power-of-two count such as 256 is its base-2 logarithm, giving "8-bit grey". Any other
        // palette gives its entry count and the format's bits per pixel.
        const auto entries = static_cast<qsizetype>(picture.ColorTable().size());
        format = decode_rules::IsGreyRamp(picture.ColorTable())
                     ? QStringLiteral("%1-bit grey").arg(std::countr_zero(static_cast<unsigned>(entries)))
                     : QStringLiteral("%1 colours (%2 bits a pixel)").arg(entries).arg(BitsPerPixel(picture.Format()));
        break;
    }
    case PixelFormat::Rgb555:
        format = QStringLiteral("5-bit colour (5-5-5)");
        break;
    case PixelFormat::Rgb565:
        format = QStringLiteral("5- and 6-bit colour (5-6-5)");
        break;
    case PixelFormat::Rgb24:
        format = QStringLiteral("8-bit colour");
        break;
    case PixelFormat::Rgb32:
        format = QStringLiteral("8-bit colour (32 bits a pixel)");
        break;
    case PixelFormat::Rgb48:
        format = QStringLiteral("16-bit colour");
        break;
    case PixelFormat::Grey16:
        format = QStringLiteral("16-bit grey");
        break;
    case PixelFormat::RgbFloat:
        format = QStringLiteral("32-bit float colour");
        break;
    case PixelFormat::GreyFloat:
        format = QStringLiteral("32-bit float grey");
        break;
    }
    return QStringLiteral("%1 × %2, %3").arg(picture.Width()).arg(picture.Height()).arg(format);
}

// The result starts as an empty Bitmap rather than null, so result_ can be dereferenced, as
// CompareWith does for its size. The watcher's finished signal is the only way a read frame
// reaches the pane.
PreviewPane::PreviewPane(QWidget* parent)
    : QScrollArea(parent),
      result_(std::make_shared<const Bitmap>()),
      frameReading_(new QFutureWatcher<ombrix::FrameRead>(this)) {
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::OpenHandCursor);
    connect(frameReading_, &QFutureWatcherBase::finished, this, &PreviewPane::FrameReadingFinished);
}

PreviewPane::~PreviewPane() = default;

// Null when no widget has been set or the widget is not a BitmapView.
BitmapView* PreviewPane::View() const {
    return qobject_cast<BitmapView*>(widget());
}

// Zoom and scroll place are kept; while comparing, the frame stays on show and only the text
// changes.
void PreviewPane::SetResult(Bitmap result, const QString& what) {
    result_ = std::make_shared<const Bitmap>(std::move(result));
    resultWhat_ = what;
    if (!comparing_)
        ShowChosen();
    else
        Describe();
}

// The lambda captures copies of the path, size and request number, so the background work holds
// nothing of the pane. A read that is still running from an earlier call comes back with an older
// number and is ignored. Until the new frame arrives, the view keeps what it showed, and
// Description reports "Reading …".
void PreviewPane::CompareWith(const QString& fileName) {
    comparing_ = true;
    frameName_ = ShownName(QFileInfo(fileName).fileName());
    frameFailure_.clear();
    frame_.reset();
    const QSize resultSize(result_->Width(), result_->Height());
    frameReading_->setFuture(RunInBackground([file = LocalPath(fileName), resultSize, request = ++frameRequest_] {
        return ReadFrame(file, resultSize, request);
    }));
    Describe();
}

// Incrementing the request number makes any read in flight stale, and makes FrameArrived false
// until a later comparison's answer arrives.
void PreviewPane::StopComparing() {
    comparing_ = false;
    ++frameRequest_;
    frame_.reset();
    ShowChosen();
}

// frameShown_ changes only when a current answer arrives, failure included.
bool PreviewPane::FrameArrived() const {
    return frameShown_ == frameRequest_;
}

void PreviewPane::FrameReadingFinished() {
    const ombrix::FrameRead read = frameReading_->result();
    // An answer to a request since taken back, or followed by another.
    if (read.request != frameRequest_ || !comparing_)
        return;
    // A failure counts as arrived: frame_ is null and frameFailure_ holds the message, so
    // ShowChosen shows the result and Description reports the failure.
    frameShown_ = read.request;
    frame_ = read.picture;
    frameFailure_ = read.failure;
    frameOwnSize_ = read.ownSize;
    ShowChosen();
}

void PreviewPane::ShowChosen() {
    BitmapView* view = View();
    if (view == nullptr)
        return;
    // While comparing with no frame yet, or after a failure, the result is shown instead.
    const std::shared_ptr<const Bitmap>& shown = comparing_ && frame_ ? frame_ : result_;
    // Compared by address, so SetPicture is called only when a different bitmap object is to be
    // shown.
    if (&view->Picture() != shown.get())
        view->SetPicture(shown);
    if (fits_)
        view->SetZoom(FittingZoom());
    Describe();
}

double PreviewPane::Zoom() const {
    const BitmapView* view = View();
    return view ? view->Zoom() : 1;
}

// The zoom at which the whole picture fits the viewport without scroll bars, taking the smaller
// axis ratio. For example, 4000 × 3000 in an 800 × 500 room gives min(0.2, 0.167) = 0.167. An
// empty picture gives 1.
double PreviewPane::FittingZoom() const {
    const Bitmap& picture = View()->Picture();
    if (picture.Width() == 0 || picture.Height() == 0)
        return 1;
    const QSize room = maximumViewportSize();
    return std::min(static_cast<double>(room.width()) / picture.Width(),
                    static_cast<double>(room.height()) / picture.Height());
}

void PreviewPane::ZoomIn() {
    ZoomAround(NextStep(Zoom(), true), viewport()->rect().center());
}

void PreviewPane::ZoomOut() {
    ZoomAround(NextStep(Zoom(), false), viewport()->rect().center());
}

void PreviewPane::FitToPane() {
    if (View() == nullptr)
        return;
    // Only this path sets fits_; ZoomAround clears it, so any other zoom leaves fit mode.
    fits_ = true;
    ApplyZoom(FittingZoom(), viewport()->rect().center());
}

void PreviewPane::ActualSize() {
    ZoomAround(1, viewport()->rect().center());
}

void PreviewPane::ZoomAround(double zoom, const QPoint& anchor) {
    fits_ = false;
    ApplyZoom(zoom, anchor);
}

void PreviewPane::ApplyZoom(double zoom, const QPoint& anchor) {
    BitmapView* view = View();
    if (view == nullptr)
        return;
    const double before = view->Zoom();
    // view->pos() is minus the scroll offset, so this gives the anchor's point in picture pixels.
    // Setting each bar to that point times the new zoom, minus the anchor, puts the point back
    // under the anchor. For example, with zoom going from 1 to 2, anchor (100, 50) and the view at
    // (−300, 0), the point is (400, 50) and the bars go to 700 and 50, clamped to their ranges.
    const QPointF onPicture = QPointF(anchor - view->pos()) / before;
    view->SetZoom(zoom);
    // The scroll bars' ranges are set here rather than when the view's
    // resizing reaches the pane, so that the place can be set at once.
    const QSize shown = view->size();
    horizontalScrollBar()->setRange(0, std::max(0, shown.width() - viewport()->width()));
    verticalScrollBar()->setRange(0, std::max(0, shown.height() - viewport()->height()));
    horizontalScrollBar()->setValue(static_cast<int>(std::lround(onPicture.x() * zoom - anchor.x())));
    verticalScrollBar()->setValue(static_cast<int>(std::lround(onPicture.y() * zoom - anchor.y())));
    Describe();
}

QString PreviewPane::Description() const {
    const BitmapView* view = View();
    // frame_ is non-null past this block while comparing, which the size check below relies on.
    if (comparing_ && !frame_) {
        if (!frameFailure_.isEmpty())
            return QStringLiteral("%1 could not be read: %2").arg(frameName_, frameFailure_);
        return QStringLiteral("Reading %1…").arg(frameName_);
    }
    if (view == nullptr || view->Picture().Width() == 0)
        return QString();
    const QString zoom = fits_ ? QStringLiteral("fit, ") + Percent(view->Zoom()) : Percent(view->Zoom());
    QString what = comparing_ ? frameName_ : resultWhat_;
    // The sizes differ only when ReadFrame redrew the frame onto the result's size.
    if (comparing_ && frameOwnSize_ != QSize(frame_->Width(), frame_->Height()))
        what += QStringLiteral(" (drawn from %1 × %2)").arg(frameOwnSize_.width()).arg(frameOwnSize_.height());
    return QStringLiteral("%1: %2 · %3").arg(what, PictureFacts(view->Picture()), zoom);
}

void PreviewPane::Describe() {
    emit DescriptionChanged(Description());
}

void PreviewPane::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        ZoomIn();
        return;
    case Qt::Key_Minus:
        ZoomOut();
        return;
    case Qt::Key_0:
        FitToPane();
        return;
    case Qt::Key_1:
        ActualSize();
        return;
    default:
        // Other keys, such as the arrows, scroll as usual.
        QScrollArea::keyPressEvent(event);
    }
}

// Any vertical turn, large or small, zooms exactly one step around the pointer; purely horizontal
// turns scroll.
void PreviewPane::wheelEvent(QWheelEvent* event) {
    const int turn = event->angleDelta().y();
    if (turn == 0) {
        QScrollArea::wheelEvent(event);
        return;
    }
    ZoomAround(NextStep(Zoom(), turn > 0), event->position().toPoint());
    event->accept();
}

void PreviewPane::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    dragging_ = true;
    dragFrom_ = event->position().toPoint();
    // Moving sets each bar to its value at the press minus the pointer's travel, so the picture
    // follows the pointer; for example, dragging 30 px right from 200 gives 170.
    scrolledFrom_ = QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
    viewport()->setCursor(Qt::ClosedHandCursor);
    event->accept();
}

void PreviewPane::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) {
        QScrollArea::mouseMoveEvent(event);
        return;
    }
    const QPoint moved = event->position().toPoint() - dragFrom_;
    horizontalScrollBar()->setValue(scrolledFrom_.x() - moved.x());
    verticalScrollBar()->setValue(scrolledFrom_.y() - moved.y());
    event->accept();
}

void PreviewPane::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing a different button leaves a drag in progress.
    if (!dragging_ || event->button() != Qt::LeftButton) {
        QScrollArea::mouseReleaseEvent(event);
        return;
    }
    dragging_ = false;
    viewport()->setCursor(Qt::OpenHandCursor);
    event->accept();
}

void PreviewPane::resizeEvent(QResizeEvent* event) {
    // The base runs first, so the viewport has its new size before the fit is recomputed around
    // its centre.
    QScrollArea::resizeEvent(event);
    if (fits_)
        FitToPane();
}

}  // namespace ombrix
