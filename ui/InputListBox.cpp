/*
 * Shows input file names in a QListWidget drawn as a table. A separate QHeaderView sits in the top
 * viewport margin, and a delegate paints each entry's cells under its sections. Added rows queue a
 * header read, and one background job at a time reads the facts of every queued file before any
 * thumbnail. Thumbnails are made only for files whose facts read without failure, and results go
 * into hashes keyed by file name that painting looks up. Entries can be removed, sorted by natural
 * name order or modification time, and moved by a drag inside the box. After a removal, the arrow
 * keys continue from the removed row.
 */
#include "InputListBox.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDrag>
#include <QDropEvent>
#include <QFutureWatcher>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QToolTip>

#include "FileNames.h"
#include "NaturalOrder.h"
#include "PreviewImage.h"
#include "RunInBackground.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace ombrix {
namespace {

const QString kRowMimeType = QStringLiteral("application/x-ombrix-list-row");

// Names one box of one running program: a drag that ends in another program,
// or in another box, must not be taken for one of its own.
QString BoxMark(const InputListBox* box) {
    // The process id tells programs apart and the box's address tells boxes in one process apart.
    return QStringLiteral("%1/%2").arg(QCoreApplication::applicationPid()).arg(reinterpret_cast<quintptr>(box));
}

enum Column { kNameColumn, kSizeColumn, kFormatColumn, kDepthColumn, kColumns };

// Room between a cell's edge and its text.
constexpr int kCellPadding = 4;

// The shown name's file name and its folder ("" for a name without one).
std::pair<QString, QString> FileAndFolder(const QString& shown) {
    // "/a/b.png" gives ("b.png", "/a"); "/b.png" gives ("b.png", "/"), so a root folder still
    // shows; "b.png" gives ("b.png", "").
    const qsizetype slash = shown.lastIndexOf(u'/');
    if (slash < 0)
        return {shown, QString()};
    return {shown.mid(slash + 1), slash == 0 ? QStringLiteral("/") : shown.left(slash)};
}

// Entries hold file names as the file layer keeps them, so that each opens
// its own file; a name's bytes that are no text are shown as U+FFFD. Each
// entry is painted as a row of the box's table, its cells under the header's
// sections.
class ShownNameDelegate : public QStyledItemDelegate {
public:
    explicit ShownNameDelegate(InputListBox* box) : QStyledItemDelegate(box), box_(box) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        // Every row is as wide as all header sections together. It is as tall as the larger of a
        // thumbnail plus 2 pixels and a text line plus 4; with uniform item sizes one hint serves
        // all rows.
        return QSize(box_->Header()->length(),
                     std::max(InputListBox::kThumbnailSide + 2, option.fontMetrics.height() + 4));
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        // The style draws only the background and selection; text and icon are cleared because the
        // cells are painted by hand below.
        background.text.clear();
        background.icon = QIcon();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

        const QString name = index.data(Qt::DisplayRole).toString();
        const bool selected = option.state.testFlag(QStyle::State_Selected);
        const QColor text = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        QColor dimmed = text;
        dimmed.setAlphaF(0.55f);
        const QFontMetrics& metrics = option.fontMetrics;
        const auto cell = [&](int column) {
            const QHeaderView* header = box_->Header();
            // Maps a header section onto this row through sectionViewportPosition, then trims the
            // padding on both sides.
            return QRect(option.rect.left() + header->sectionViewportPosition(column), option.rect.top(),
                         header->sectionSize(column), option.rect.height())
                .adjusted(kCellPadding, 0, -kCellPadding, 0);
        };
        painter->save();

        QRect nameCell = cell(kNameColumn);
        // Null until the background read has made one. The name still starts after the thumbnail's
        // square, so names line up either way.
        const QImage thumbnail = box_->ThumbnailOf(name);
        if (!thumbnail.isNull()) {
            const QSize side = thumbnail.size().scaled(InputListBox::kThumbnailSide, InputListBox::kThumbnailSide,
                                                       Qt::KeepAspectRatio);
            // Centred inside a kThumbnailSide square at the cell's left edge.
            const QRect place(QPoint(nameCell.left() + (InputListBox::kThumbnailSide - side.width()) / 2,
                                     nameCell.center().y() - side.height() / 2),
                              side);
            painter->drawImage(place, thumbnail);
        }
        nameCell.setLeft(nameCell.left() + InputListBox::kThumbnailSide + kCellPadding);
        const auto [file, folder] = FileAndFolder(ShownName(name));
        const QString shownFile = metrics.elidedText(file, Qt::ElideRight, nameCell.width());
        painter->setPen(text);
        painter->drawText(nameCell, Qt::AlignLeft | Qt::AlignVCenter, shownFile);
        // The folder starts two spaces after the possibly shortened file name and is drawn only if
        // room is left. It is shortened in the middle, so both ends of the path stay visible.
        const int folderLeft = metrics.horizontalAdvance(shownFile) + 2 * metrics.horizontalAdvance(u' ');
        if (!folder.isEmpty() && folderLeft < nameCell.width()) {
            painter->setPen(dimmed);
            painter->drawText(nameCell.adjusted(folderLeft, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                              metrics.elidedText(folder, Qt::ElideMiddle, nameCell.width() - folderLeft));
        }

        // No facts yet leaves the other columns blank until ReadFinished stores them and repaints.
        if (const FrameFacts* facts = box_->FactsOf(name)) {
            if (!facts->failure.isEmpty()) {
                // The reason without the name it starts with, which the row shows already.
                QString reason = facts->failure;
                // Keeps the text after the last ": ", so "x.png: bad header" shows "bad header".
                // The reason spans from the size column to the depth column.
                if (const qsizetype colon = reason.lastIndexOf(QStringLiteral(": ")); colon >= 0)
                    reason = reason.mid(colon + 2);
                const QRect rest = cell(kSizeColumn).united(cell(kDepthColumn));
                painter->setPen(dimmed);
                painter->drawText(rest, Qt::AlignLeft | Qt::AlignVCenter,
                                  metrics.elidedText(reason, Qt::ElideRight, rest.width()));
            } else {
                painter->setPen(text);
                const std::pair<int, QString> cells[] = {
                    {kSizeColumn, QStringLiteral("%1 × %2").arg(facts->size.width()).arg(facts->size.height())},
                    {kFormatColumn, facts->format},
                    {kDepthColumn, QStringLiteral("%1 bits").arg(facts->bitsPerPixel)}};
                for (const auto& [column, value] : cells)
                    painter->drawText(cell(column), Qt::AlignLeft | Qt::AlignVCenter,
                                      metrics.elidedText(value, Qt::ElideRight, cell(column).width()));
            }
        }
        painter->restore();
    }

    QString displayText(const QVariant& value, const QLocale& locale) const override {
        return ShownName(QStyledItemDelegate::displayText(value, locale));
    }

    // Two frames deep in the same long folder look alike where the box cuts
    // their names short: the tool tip gives the whole name.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event->type() != QEvent::ToolTip || !index.isValid())
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        QToolTip::showText(event->globalPos(), ShownName(index.data(Qt::DisplayRole).toString()), view);
        return true;
    }

private:
    InputListBox* box_;
};

}  // namespace

InputListBox::InputListBox(QWidget* parent)
    : QListWidget(parent),
      header_(new QHeaderView(Qt::Horizontal, this)),
      reading_(new QFutureWatcher<ReadResult>(this)) {
    // This model only gives the header its four labels; it has no rows, and the entries stay in
    // the list's own model.
    auto* columns = new QStandardItemModel(0, kColumns, header_);
    columns->setHorizontalHeaderLabels({tr("Name"), tr("Size"), tr("Format"), tr("Depth")});
    header_->setModel(columns);
    header_->setObjectName(QStringLiteral("InputListHeader"));
    header_->setSectionsClickable(false);
    // Name takes whatever width is left; the other sections have fixed pixel widths.
    header_->setSectionResizeMode(kNameColumn, QHeaderView::Stretch);
    header_->resizeSection(kSizeColumn, 76);
    header_->resizeSection(kFormatColumn, 50);
    header_->resizeSection(kDepthColumn, 56);
    // The delegate reads section positions while painting, so any resize needs a repaint.
    connect(header_, &QHeaderView::sectionResized, viewport(), qOverload<>(&QWidget::update));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUniformItemSizes(true);
    setItemDelegate(new ShownNameDelegate(this));
    setDragEnabled(true);
    // The box draws its own mark of where a dragged entry would land.
    setDropIndicatorShown(false);
    viewport()->setAcceptDrops(true);
    connect(this, &QListWidget::itemSelectionChanged, this, [this] {
        // A selection the user makes ends the after-removal state, so the arrows behave as usual
        // again.
        if (!selectedItems().isEmpty())
            removedRow_ = -1;
    });
    // New entries end what the arrows went on from.
    connect(model(), &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        removedRow_ = -1;
        EntriesAdded(first, last);
    });
    // Emptied: nothing is left to read for.
    connect(model(), &QAbstractItemModel::modelReset, this, [this] {
        // Only the queues are cleared. facts_ and thumbnails_ are kept, so a file added again is
        // not read again.
        factsToRead_.clear();
        thumbnailsToMake_.clear();
    });
    connect(reading_, &QFutureWatcherBase::finished, this, &InputListBox::ReadFinished);
}

InputListBox::~InputListBox() {
    // The list's own destructor empties the model and its selection, whose
    // signals must no longer reach this part of the box.
    model()->disconnect(this);
    disconnect(this, nullptr, this, nullptr);
}

void InputListBox::RemoveEntry(int row) {
    RemoveEntries({row});
}

void InputListBox::RemoveEntries(QList<int> rows) {
    // Duplicates are dropped: rows {5, 2, 5} become {2, 5}, row 5 is removed before row 2, and
    // removedRow_ becomes 2.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.isEmpty())
        return;
    // From the last, so that no row still to be removed moves up.
    for (auto row = rows.crbegin(); row != rows.crend(); ++row)
        delete takeItem(*row);
    // Clearing the selection also clears the current index. removedRow_ is set afterwards, so that
    // signals from the removal and the clearing cannot reset it.
    selectionModel()->clear();
    removedRow_ = rows.front();
}

void InputListBox::SortEntries(SortKey key) {
    struct Entry {
        QListWidgetItem* item;
        QString file;
        QString name;
        std::optional<std::filesystem::file_time_type> changed;
    };
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(count()));
    // Taking from the last row keeps the remaining rows in place. The reverse below restores the
    // list order, which the stable sort then keeps for ties.
    for (int row = count() - 1; row >= 0; --row) {
        QListWidgetItem* entry = takeItem(row);
        const QString name = entry->text();
        std::optional<std::filesystem::file_time_type> changed;
        // Modification times are read only when sorting by date. A file that cannot be stat'ed
        // gets no time.
        if (key == SortKey::Date) {
            std::error_code error;
            const auto time = std::filesystem::last_write_time(LocalPath(name), error);
            if (!error)
                changed = time;
        }
        entries.push_back({entry, FileAndFolder(name).first, name, changed});
    }
    std::reverse(entries.begin(), entries.end());
    if (key == SortKey::Name) {
        // File names compare first and the whole shown name only breaks ties. So "x/img2.png"
        // sorts before "a/img10.png", and "a/img2.png" before "b/img2.png".
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            if (NaturalLess(a.file, b.file) || NaturalLess(b.file, a.file))
                return NaturalLess(a.file, b.file);
            return NaturalLess(a.name, b.name);
        });
    } else {
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            // Entries without a time go after every entry with one and keep their order among
            // themselves.
            if (!a.changed || !b.changed)
                return a.changed.has_value() && !b.changed.has_value();
            return *a.changed < *b.changed;
        });
    }
    // Adding the items back fires rowsInserted, but EntriesAdded skips names already in facts_, so
    // sorting starts no new reads.
    for (const Entry& entry : entries)
        addItem(entry.item);
    selectionModel()->clear();
}

void InputListBox::SetBackgroundPaused(bool paused) {
    // Pausing only stops new jobs; a running one still finishes. Unpausing starts the next read at
    // once.
    readingPaused_ = paused;
    ReadNext();
}

bool InputListBox::BackgroundIdle() const {
    // Idle means nothing is queued and no job is running.
    return factsToRead_.empty() && thumbnailsToMake_.empty() && !readingBusy_;
}

const FrameFacts* InputListBox::FactsOf(const QString& fileName) const {
    const auto found = facts_.constFind(fileName);
    // Points into facts_; the delegate uses it at once, before ReadFinished can insert again.
    return found == facts_.cend() ? nullptr : &*found;
}

QImage InputListBox::ThumbnailOf(const QString& fileName) const {
    return thumbnails_.value(fileName);
}

void InputListBox::EntriesAdded(int first, int last) {
    for (int row = first; row <= last; ++row) {
        const QString name = item(row)->text();
        // A name already read is not queued again, which covers sorting and re-adding.
        if (!facts_.contains(name))
            factsToRead_.push_back(name);
    }
    ReadNext();
}

void InputListBox::ReadNext() {
    // Only one job runs at a time; ReadFinished calls back here to start the next.
    if (readingPaused_ || readingBusy_)
        return;
    // Every entry's facts before any small picture: they cost a header each.
    while (!factsToRead_.empty() && facts_.contains(factsToRead_.front()))
        factsToRead_.pop_front();
    // The thumbnail queue is only looked at once the facts queue is empty, in keeping with the
    // order above.
    while (factsToRead_.empty() && !thumbnailsToMake_.empty() && thumbnails_.contains(thumbnailsToMake_.front()))
        thumbnailsToMake_.pop_front();
    ReadResult next;
    if (!factsToRead_.empty()) {
        next.fileName = factsToRead_.front();
        factsToRead_.pop_front();
    } else if (!thumbnailsToMake_.empty()) {
        next.fileName = thumbnailsToMake_.front();
        next.thumbnail = true;
        thumbnailsToMake_.pop_front();
    } else {
        return;
    }
    readingBusy_ = true;
    // next is captured by value and filled in the job's own copy, so the background thread never
    // touches the box. The result comes back through the watcher.
    reading_->setFuture(RunInBackground([next]() mutable {
        const std::filesystem::path path = LocalPath(next.fileName);
        if (next.thumbnail)
            next.image = ReadPreviewImage(path, kThumbnailSide).image;
        else
            next.facts = ReadFrameFacts(path);
        return next;
    }));
}

void InputListBox::ReadFinished() {
    readingBusy_ = false;
    // The result is stored even if its entry has been removed meanwhile, since everything is keyed
    // by file name.
    const ReadResult result = reading_->result();
    if (result.thumbnail) {
        thumbnails_.insert(result.fileName, result.image);
    } else {
        facts_.insert(result.fileName, result.facts);
        // Only files whose headers could be read get a thumbnail queued.
        if (result.facts.failure.isEmpty())
            thumbnailsToMake_.push_back(result.fileName);
    }
    viewport()->update();
    ReadNext();
}

void InputListBox::updateGeometries() {
    // Placing the header moves the viewport, which asks for the geometries again.
    if (placingHeader_)
        return;
    placingHeader_ = true;
    const int height = header_->sizeHint().height();
    // Reserves a top margin as tall as the header for the header to sit in.
    setViewportMargins(0, height, 0, 0);
    // The scroll bars are placed first: the header spans the viewport they leave.
    QListWidget::updateGeometries();
    const QRect area = viewport()->geometry();
    // Puts the header in the margin right above the viewport, with the same width.
    header_->setGeometry(area.left(), area.top() - height, area.width(), height);
    placingHeader_ = false;
}

void InputListBox::keyPressEvent(QKeyEvent* event) {
    const bool arrow = event->key() == Qt::Key_Down || event->key() == Qt::Key_Up;
    if (removedRow_ >= 0 && arrow && event->modifiers() == Qt::NoModifier && count() > 0) {
        // Nothing is selected after a removal, and nothing is current: the
        // arrows would start again from the top.
        const int row = event->key() == Qt::Key_Down ? removedRow_ : removedRow_ - 1;
        setCurrentRow(std::clamp(row, 0, count() - 1));
        return;
    }
    QListWidget::keyPressEvent(event);
}

void InputListBox::SetMovesEnabled(bool enabled) {
    movesEnabled_ = enabled;
    // Drags are started only while moves are allowed.
    setDragEnabled(enabled);
}

std::unique_ptr<QMimeData> InputListBox::RowDragData(int row) const {
    auto rowData = std::make_unique<QMimeData>();
    // The payload is UTF-8 text: this box's mark, a space, and the row number.
    rowData->setData(kRowMimeType, (BoxMark(this) + u' ' + QString::number(row)).toUtf8());
    return rowData;
}

bool InputListBox::IsOwnRowDrag(const QMimeData& dragged) const {
    return DraggedRow(dragged) >= 0;
}

int InputListBox::DraggedRow(const QMimeData& dragged) const {
    if (!dragged.hasFormat(kRowMimeType))
        return -1;
    const QStringList parts = QString::fromUtf8(dragged.data(kRowMimeType)).split(u' ');
    // Anything other than exactly a mark and a row, or the mark of another box, is not this box's
    // drag.
    if (parts.size() != 2 || parts[0] != BoxMark(this))
        return -1;
    bool isNumber = false;
    const int row = parts[1].toInt(&isNumber);
    // The row is checked against the current count, since entries may have changed since the drag
    // started.
    return isNumber && row >= 0 && row < count() ? row : -1;
}

void InputListBox::MoveEntry(int from, int to) {
    // Out-of-range rows are ignored with no change to the list.
    if (from < 0 || from >= count() || to < 0 || to >= count())
        return;
    if (from != to) {
        QListWidgetItem* entry = takeItem(from);
        insertItem(to, entry);
    }
    // The moved entry becomes current even when from equals to.
    setCurrentRow(to);
}

void InputListBox::startDrag(Qt::DropActions) {
    const int row = currentRow();
    // Without a current row there is nothing to drag.
    if (!movesEnabled_ || row < 0)
        return;
    // The drop moves the entry itself; unlike the list's own drags, nothing is
    // removed here once the drag has ended.
    auto* drag = new QDrag(this);
    drag->setMimeData(RowDragData(row).release());
    drag->exec(Qt::MoveAction);
}

int InputListBox::GapAt(const QPoint& point) const {
    const QListWidgetItem* entry = itemAt(point);
    if (entry == nullptr)
        return point.y() < 0 ? 0 : count();
    // Over the lower half of an entry, the gap after that entry is taken.
    return row(entry) + (point.y() > visualItemRect(entry).center().y() ? 1 : 0);
}

void InputListBox::ShowGap(int gap) {
    // Repaints only when the gap changes, not on every mouse move.
    if (gap == shownGap_)
        return;
    shownGap_ = gap;
    viewport()->update();
}

void InputListBox::dragEnterEvent(QDragEnterEvent* event) {
    // Handled like a move, so the gap shows at once and the drag is accepted or refused from the
    // start.
    dragMoveEvent(event);
}

void InputListBox::dragMoveEvent(QDragMoveEvent* event) {
    // Refuses drags from elsewhere, drags while moves are off, and drags that cannot move.
    if (!movesEnabled_ || DraggedRow(*event->mimeData()) < 0 || !event->possibleActions().testFlag(Qt::MoveAction)) {
        ShowGap(-1);
        event->ignore();
        return;
    }
    ShowGap(GapAt(event->position().toPoint()));
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void InputListBox::dragLeaveEvent(QDragLeaveEvent* event) {
    ShowGap(-1);
    event->accept();
}

void InputListBox::dropEvent(QDropEvent* event) {
    ShowGap(-1);
    const int from = DraggedRow(*event->mimeData());
    if (!movesEnabled_ || from < 0 || !event->possibleActions().testFlag(Qt::MoveAction)) {
        event->ignore();
        return;
    }
    const int gap = GapAt(event->position().toPoint());
    // Taking the entry out first closes its own gap, which moves every later one up.
    MoveEntry(from, gap > from ? gap - 1 : gap);
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void InputListBox::paintEvent(QPaintEvent* event) {
    QListWidget::paintEvent(event);
    if (shownGap_ < 0 || count() == 0)
        return;
    const int y =
        shownGap_ < count() ? visualItemRect(item(shownGap_)).top() : visualItemRect(item(count() - 1)).bottom() + 1;
    QPainter painter(viewport());
    // A 2-pixel line in the highlight colour marks where the entry would land.
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.drawLine(0, y, viewport()->width(), y);
}

}  // namespace ombrix
