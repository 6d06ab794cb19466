#include "InputListBox.h"

#include <QCoreApplication>
#include <QDrag>
#include <QDropEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>

#include "FileNames.h"

#include <algorithm>

namespace ombrix {
namespace {

const QString kRowMimeType = QStringLiteral("application/x-ombrix-list-row");

// Names one box of one running program: a drag that ends in another program,
// or in another box, must not be taken for one of its own.
QString BoxMark(const InputListBox* box) {
    return QStringLiteral("%1/%2").arg(QCoreApplication::applicationPid()).arg(reinterpret_cast<quintptr>(box));
}

// Entries hold file names as the file layer keeps them, so that each opens
// its own file; a name's bytes that are no text are shown as U+FFFD.
class ShownNameDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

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
};

}  // namespace

InputListBox::InputListBox(QWidget* parent) : QListWidget(parent) {
    setItemDelegate(new ShownNameDelegate(this));
    setDragEnabled(true);
    // The box draws its own mark of where a dragged entry would land.
    setDropIndicatorShown(false);
    viewport()->setAcceptDrops(true);
    connect(this, &QListWidget::itemSelectionChanged, this, [this] {
        if (!selectedItems().isEmpty())
            removedRow_ = -1;
    });
    // New entries end what the arrows went on from.
    connect(model(), &QAbstractItemModel::rowsInserted, this, [this] { removedRow_ = -1; });
}

InputListBox::~InputListBox() {
    // The list's own destructor empties the model and its selection, whose
    // signals must no longer reach this part of the box.
    model()->disconnect(this);
    disconnect(this, nullptr, this, nullptr);
}

void InputListBox::RemoveEntry(int row) {
    delete takeItem(row);
    selectionModel()->clear();
    removedRow_ = row;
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
    setDragEnabled(enabled);
}

std::unique_ptr<QMimeData> InputListBox::RowDragData(int row) const {
    auto rowData = std::make_unique<QMimeData>();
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
    if (parts.size() != 2 || parts[0] != BoxMark(this))
        return -1;
    bool isNumber = false;
    const int row = parts[1].toInt(&isNumber);
    return isNumber && row >= 0 && row < count() ? row : -1;
}

void InputListBox::MoveEntry(int from, int to) {
    if (from < 0 || from >= count() || to < 0 || to >= count())
        return;
    if (from != to) {
        QListWidgetItem* entry = takeItem(from);
        insertItem(to, entry);
    }
    setCurrentRow(to);
}

void InputListBox::startDrag(Qt::DropActions) {
    const int row = currentRow();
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
    return row(entry) + (point.y() > visualItemRect(entry).center().y() ? 1 : 0);
}

void InputListBox::ShowGap(int gap) {
    if (gap == shownGap_)
        return;
    shownGap_ = gap;
    viewport()->update();
}

void InputListBox::dragEnterEvent(QDragEnterEvent* event) {
    dragMoveEvent(event);
}

void InputListBox::dragMoveEvent(QDragMoveEvent* event) {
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
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.drawLine(0, y, viewport()->width(), y);
}

}  // namespace ombrix
