#pragma once

#include <QList>
#include <QString>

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

// Whether path is folder or lies below it ("/" holds every path).
bool IsInsideFolder(const QString& path, const QString& folder);

// The drives of this machine: BrowsableDrives over its mounted folders.
QList<Drive> MountedDrives();

// Whether folder's entries can be read right now.
bool CanOpenFolder(const QString& folder);

}  // namespace ombrix
