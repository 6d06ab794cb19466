#include "Drives.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QStringList>

#include <algorithm>
#include <string>

#include <dirent.h>
#include <unistd.h>

#include "FileNames.h"
#include "NaturalOrder.h"

namespace ombrix {
namespace {

const QString kRoot = QStringLiteral("/");

}  // namespace

bool IsInsideFolder(const QString& path, const QString& folder) {
    if (folder == kRoot)
        return path.startsWith(kRoot);
    return path == folder || path.startsWith(folder + u'/');
}

QList<Drive> BrowsableDrives(const QList<MountedVolume>& volumes) {
    // Shares whose device is a host name or a tag rather than a block device.
    static const QStringList networkTypes = {
        QStringLiteral("nfs"),  QStringLiteral("nfs4"),     QStringLiteral("cifs"),
        QStringLiteral("smb3"), QStringLiteral("smbfs"),    QStringLiteral("fuse.sshfs"),
        QStringLiteral("9p"),   QStringLiteral("virtiofs"), QStringLiteral("vboxsf"),
    };
    static const QStringList systemFolders = {QStringLiteral("/boot"), QStringLiteral("/snap")};

    Drive root{kRoot, {}};
    QList<Drive> others;
    for (const MountedVolume& volume : volumes) {
        const QString mountPoint = QDir::cleanPath(volume.rootPath);
        if (mountPoint == kRoot) {
            root.label = volume.label;
            continue;
        }
        if (std::any_of(systemFolders.begin(), systemFolders.end(),
                        [&](const QString& folder) { return IsInsideFolder(mountPoint, folder); }))
            continue;
        const bool onBlockDevice =
            volume.device.startsWith(QLatin1String("/dev/")) && volume.fileSystemType != QLatin1String("squashfs");
        if (!onBlockDevice && !networkTypes.contains(volume.fileSystemType))
            continue;
        // A later mount on the same point hides the earlier one.
        others.removeIf([&](const Drive& drive) { return drive.mountPoint == mountPoint; });
        others.push_back({mountPoint, volume.label});
    }
    std::sort(others.begin(), others.end(),
              [](const Drive& a, const Drive& b) { return NaturalLess(a.mountPoint, b.mountPoint); });
    others.prepend(root);
    return others;
}

QList<Drive> MountedDrives() {
    QList<MountedVolume> volumes;
    for (const QStorageInfo& storage : QStorageInfo::mountedVolumes()) {
        // Containers bind-mount single files (/etc/hosts); only folders can be browsed.
        if (!QFileInfo(storage.rootPath()).isDir())
            continue;
        volumes.push_back({storage.rootPath(), QString::fromLocal8Bit(storage.device()),
                           QString::fromLatin1(storage.fileSystemType()), storage.name()});
    }
    return BrowsableDrives(volumes);
}

bool CanOpenFolder(const QString& folder) {
    const std::string path = LocalName(folder);
    // Listing a folder needs read permission, looking at its entries search permission.
    if (::access(path.c_str(), R_OK | X_OK) != 0)
        return false;
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return false;
    ::closedir(dir);
    return true;
}

}  // namespace ombrix
