#pragma once

#include <QListWidget>

#include <memory>

class QMimeData;

namespace ombrix {

// A list box of file names (as the file layer keeps them, shown with U+FFFD for
// bytes that are no text) whose entries the user can drag to another place in
// the list. Such a drag carries a data type of this box's own, marked with
// the box it came from: drags from anywhere else (files from a file manager)
// are left to the box's owner, and a drag from another box moves nothing here.
class InputListBox : public QListWidget {
    Q_OBJECT

public:
    explicit InputListBox(QWidget* parent = nullptr);
    ~InputListBox() override;

    // Whether entries can be dragged to another place; when not, such drags
    // are refused.
    void SetMovesEnabled(bool enabled);
    bool MovesEnabled() const { return movesEnabled_; }

    // What a drag of the entry at row carries.
    std::unique_ptr<QMimeData> RowDragData(int row) const;
    // Whether data is a drag of an entry of this box.
    bool IsOwnRowDrag(const QMimeData& dragged) const;

    // Moves the entry at row from so that it stands at row to, the others
    // keeping their order, and makes it the selected entry.
    void MoveEntry(int from, int to);

    // Removes the entry at row and leaves no entry selected, so that a second
    // removal removes nothing the user did not choose; Down then selects the
    // entry that followed it, and Up the one before it.
    void RemoveEntry(int row);

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The row a drag of this box's own carries, or -1.
    int DraggedRow(const QMimeData& dragged) const;
    // The gap between entries nearest to a point of the viewport: 0 before the
    // first entry, count() after the last.
    int GapAt(const QPoint& point) const;
    void ShowGap(int gap);

    bool movesEnabled_ = true;
    int shownGap_ = -1;    // where a dragged entry would land, while a drag is over the box
    int removedRow_ = -1;  // where the last entry removed stood, until the selection changes
};

}  // namespace ombrix
