/*
 * Writes a file so that its path holds either the old contents or the whole new contents, and
 * never a partly written file. The constructor finds the file to replace, follows a symbolic link
 * to the file it points to, and refuses a folder. It then creates a new temporary file beside that
 * file and gives it the old file's permissions. Write adds bytes to the temporary file. Commit
 * flushes it, closes it and renames it over the target, and the destructor removes a temporary
 * file that was never renamed. Every failure throws through Fail, which names the path as the
 * caller gave it.
 */
#include "ReplacingFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ombrix {
namespace {

// Long enough that a name near the file system's limit still leaves room for
// the temporary name's additions.
constexpr int kNameKeptInTemporary = 200;
// A clash with an existing name (EEXIST) tries a new random name, up to this many times; any other
// error fails at once.
constexpr int kNameAttempts = 100;

QByteArray LocalName(const QString& path) {
    return QFile::encodeName(path);
}

}  // namespace

ReplacingFile::ReplacingFile(const QString& path) : path_(path), target_(path) {
    const QFileInfo link(path);
    // Replacing the link's target, not the link, leaves the link in place and pointing at the new
    // contents.
    if (link.isSymLink())
        target_ = link.symLinkTarget();
    struct stat existing {};
    if (::stat(LocalName(target_).constData(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode))
            Fail(EISDIR);
        // Decides two later steps: Commit flushes the data to disk and the new file copies the old
        // file's mode, and both only when an old file is being replaced.
        replaces_ = true;
    }
    const QFileInfo target(target_);
    for (int attempt = 1; descriptor_ < 0; ++attempt) {
        // For a target /pics/out.bmp this gives /pics/.out.bmp.<random number in base 36>.tmp. The
        // leading dot hides the file, and staying in the target's folder lets rename replace the
        // target in one step.
        temporary_ = target.absolutePath() + QStringLiteral("/.") + target.fileName().left(kNameKeptInTemporary) +
                     u'.' + QString::number(QRandomGenerator::global()->generate(), 36) + QStringLiteral(".tmp");
        // O_EXCL makes the call fail rather than open a file that already has this name; the umask
        // still trims the 0666 mode.
        descriptor_ = ::open(LocalName(temporary_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor_ < 0 && (errno != EEXIST || attempt == kNameAttempts)) {
            const int error = errno;
            temporary_.clear();
            Fail(error);
        }
    }
    // The new file takes the old one's permissions; if that is not allowed, it
    // keeps the ones every new file gets.
    if (replaces_)
        (void)::fchmod(descriptor_, existing.st_mode & 0777);
}

ReplacingFile::~ReplacingFile() {
    if (descriptor_ >= 0)
        ::close(descriptor_);
    // A name still held here means Commit never renamed the file, so removing it leaves the target
    // as it was.
    if (!temporary_.isEmpty())
        ::unlink(LocalName(temporary_).constData());
}

void ReplacingFile::Write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(descriptor_, bytes, size);
        if (written < 0) {
            // A write interrupted by a signal before it wrote anything is retried; a short write
            // just continues from the first byte not yet written.
            if (errno == EINTR)
                continue;
            Fail(errno);
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void ReplacingFile::Commit() {
    // Flushed before the rename, so the renamed file cannot replace the old contents with data
    // that is not yet on disk.
    if (replaces_ && ::fdatasync(descriptor_) != 0)
        Fail(errno);
    const int closed = ::close(descriptor_);
    // Reset before the result is checked, so the destructor does not close this descriptor a
    // second time even when close failed.
    descriptor_ = -1;
    if (closed != 0)
        Fail(errno);
    if (::rename(LocalName(temporary_).constData(), LocalName(target_).constData()) != 0)
        Fail(errno);
    temporary_.clear();
}

void ReplacingFile::Fail(int error) const {
    // The reason is the system's text for the error number, e.g. EISDIR gives "/a.bmp: cannot be
    // written (Is a directory)".
    throw CannotWriteError(path_, QString::fromStdString(std::generic_category().message(error)));
}

BitmapError CannotWriteError(const QString& path, const QString& reason) {
    return BitmapError((path + QStringLiteral(": cannot be written (") + reason + u')').toStdString());
}

}  // namespace ombrix
