#include "FileNames.h"

#include <QByteArray>
#include <QFile>

namespace ombrix {

std::filesystem::path LocalPath(const QString& name) {
    return QFile::encodeName(name).toStdString();
}

QString DisplayName(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

}  // namespace ombrix
