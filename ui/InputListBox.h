#pragma once

#include <QHash>
#include <QImage>
#include <QListWidget>

#include <deque>
#include <memory>

#include "FrameFacts.h"

class QHeaderView;
class QMimeData;
template <typename T>
class QFutureWatcher;

namespace ombrix {

// A list box of file names (as the file layer keeps them, shown with U+FFFD for
// bytes that are no text) whose entries the user can drag to another place in
// the list. Such a drag carries a data type of this box's own, marked with
// the box it came from: drags from anywhere else (files from a file manager)
// are left to the box's owner, and a drag from another box moves nothing here.
//
// The box shows its entries as a table of frames under a header: the file's
// name with its folder dimmed and a small picture of it, its size, format and
// bits a pixel. Those are read in the background, one file at a time, the
// facts from the headers first and the small pictures after, and kept by file
// name; the window never waits for them.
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
    // The same for several rows: removes them all, and Down then selects the
    // entry that followed the first of them.
    void RemoveEntries(QList<int> rows);

    // How the entries may be put in order; the order decides the result.
    enum class SortKey { Name, Date };
    // Puts the entries in order of their file names (natural order, then the
    // folders), or of their files' last changes (oldest first; files that
    // cannot be looked at last), entries that compare equal keeping theirs.
    void SortEntries(SortKey key);

    // While paused, no file is read for the table: a run has every core to
    // itself. Reading goes on where it stopped when resumed.
    void SetBackgroundPaused(bool paused);
    // Whether every entry's facts and small picture have been read.
    bool BackgroundIdle() const;
    // What has been read of a file, when it has been.
    const FrameFacts* FactsOf(const QString& fileName) const;
    QImage ThumbnailOf(const QString& fileName) const;
    // The table's header: name, size, format, depth.
    QHeaderView* Header() const { return header_; }

    // The side of the small pictures, in pixels.
    static constexpr int kThumbnailSide = 24;

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void updateGeometries() override;

private:
    // The row a drag of this box's own carries, or -1.
    int DraggedRow(const QMimeData& dragged) const;
    // The gap between entries nearest to a point of the viewport: 0 before the
    // first entry, count() after the last.
    int GapAt(const QPoint& point) const;
    void ShowGap(int gap);

    // The background reading: what is still to be read, by file name.
    void EntriesAdded(int first, int last);
    void ReadNext();
    struct ReadResult {
        QString fileName;
        bool thumbnail = false;
        FrameFacts facts;
        QImage image;
    };
    void ReadFinished();

    QHeaderView* header_;
    QHash<QString, FrameFacts> facts_;
    QHash<QString, QImage> thumbnails_;
    std::deque<QString> factsToRead_;
    std::deque<QString> thumbnailsToMake_;
    QFutureWatcher<ReadResult>* reading_;
    // From a read's start until its result is kept: the watcher says it has
    // ended before its result has come.
    bool readingBusy_ = false;
    bool readingPaused_ = false;
    bool placingHeader_ = false;

    bool movesEnabled_ = true;
    int shownGap_ = -1;    // where a dragged entry would land, while a drag is over the box
    int removedRow_ = -1;  // where the last entry removed stood, until the selection changes
};

}  // namespace ombrix
