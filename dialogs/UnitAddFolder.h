#pragma once

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QListWidgetItem;

namespace Ui {
class TFormAddFolder;
}

namespace ombrix {

// One entry of the drive picker: a file system the user can browse.
struct Drive {
    QString mountPoint;
    QString label;  // empty when the file system has none

    bool operator==(const Drive&) const = default;
};

// A mounted file system as the system reports it.
struct MountedVolume {
    QString rootPath;
    QString device;
    QString fileSystemType;
    QString label;
};

// The drives among volumes: always the root "/" first, then, in natural order
// of their mount points, the file systems that hold user files: those on a
// block device and network shares. Left out are the kernel's pseudo file
// systems (proc, sysfs, devtmpfs, devpts, tmpfs, cgroup, overlay, ...), which
// have no device, package images (squashfs), and the system's own mounts below
// /boot and /snap. A mount point listed twice counts once.
QList<Drive> BrowsableDrives(const QList<MountedVolume>& volumes);

// The drives of this machine: BrowsableDrives over its mounted folders.
QList<Drive> MountedDrives();

// Whether folder's entries can be read right now.
bool CanOpenFolder(const QString& folder);

// What the folder picker asks of the machine; tests replace it.
struct FolderAccess {
    std::function<QList<Drive>()> listDrives = MountedDrives;
    std::function<bool(const QString& folder)> canOpenFolder = CanOpenFolder;
};

// The folder picker of "Add All in Folder...": drives, the folders of the
// current drive and the bitmaps of the current folder side by side. Created
// once and reused, so it opens at the folder of its previous use; it starts at
// the program's working folder.
class TFormAddFolder : public QDialog {
    Q_OBJECT

public:
    explicit TFormAddFolder(QWidget* parent = nullptr, FolderAccess access = {});
    ~TFormAddFolder() override;

    // True when the dialog was left with "OK".
    bool WasAccepted() const { return FAccepted; }

    // The folder list's current folder: "/" for the root, otherwise without a
    // trailing separator.
    QString Directory() const { return FDirectory; }

    // The drive picker's drive (its mount point).
    QString DriveMountPoint() const;

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    void DriveComboBox1Change();
    void DirectoryListBox1Change();
    void DirectoryListBox1DblClick(QListWidgetItem* item);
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
    bool FAccepted = false;
};

// The one folder picker of the program, created at start-up and reused.
inline TFormAddFolder* FormAddFolder = nullptr;

}  // namespace ombrix
