#pragma once

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

#include "Drives.h"
#include "FolderPictures.h"

class QListWidgetItem;

namespace Ui {
class TFormAddFolder;
}

namespace ombrix {

// What the folder picker asks of the machine; tests replace it.
struct FolderAccess {
    std::function<QList<Drive>()> listDrives = MountedDrives;
    std::function<bool(const QString& folder)> canOpenFolder = CanOpenFolder;
};

// The folder picker of "Add All in Folder...": drives, the folders of the
// current drive and the bitmaps of the current folder side by side. The
// highlighted folder is the current folder, whose bitmaps are shown and which
// "OK" adds; a double click enters it, to show its own subfolders, and so do
// Right, Space and Enter on a folder not yet entered; Backspace goes up. Created once
// and reused, so it opens at the folder of its previous use; it starts at the
// program's working folder. A folder typed in the path box is entered with
// Enter, as a double click enters one; the box shows the folder entered.
class TFormAddFolder : public QDialog {
    Q_OBJECT

public:
    explicit TFormAddFolder(QWidget* parent = nullptr, FolderAccess access = {});
    ~TFormAddFolder() override;

    // True when the dialog was left with "OK".
    bool WasAccepted() const { return FAccepted; }

    // The folder list's current (highlighted) folder: "/" for the root,
    // otherwise without a trailing separator.
    QString Directory() const { return FDirectory; }

    // The pictures the file-type box takes, which "OK" adds (bitmaps at first).
    PictureTypes Types() const;

    // The drive picker's drive (its mount point).
    QString DriveMountPoint() const;

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormShow();
    void DriveComboBox1Change();
    void DirectoryListBox1Change();
    void DirectoryListBox1Click(QListWidgetItem* item);
    void DirectoryListBox1DblClick(QListWidgetItem* item);
    void EnterFolder(const QString& folder);
    void EditPathEnter();
    void FilterComboBox1Change();
    void ButtonOKClick();
    void ButtonCancelClick();
    void FillDriveComboBox();
    void SelectDrive(const QString& mountPoint);
    QString DriveOf(const QString& folder) const;
    void SetDirectory(const QString& folder);

    std::unique_ptr<Ui::TFormAddFolder> ui;
    FolderAccess FAccess;
    QString FLastDrive;  // mount point of the last drive the folder list could switch to
    QString FDirectory;
    QString FEnteredFolder;  // the folder whose subfolders the folder list shows
    bool FAccepted = false;
};

// The one folder picker of the program, created at start-up and reused.
inline TFormAddFolder* FormAddFolder = nullptr;

}  // namespace ombrix
