#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "BitmapError.h"
#include "RemovedOnSignal.h"

namespace ombrix {

// The error every failed save throws: "<path>: cannot be written (<reason>)".
class CannotWriteError : public BitmapError {
public:
    CannotWriteError(const std::filesystem::path& path, const std::string& reason)
        : BitmapError(path.string() + ": cannot be written (" + reason + ')') {}
};

// Throws the CannotWriteError that a save to path would end in, found without
// writing anything, so that a caller can refuse an output before any work:
// a folder, a socket or a block device; a folder that does not exist; a file
// that may not be written (one without any write permission counts as
// read-only even to the superuser, as the read-only attribute does elsewhere);
// a new file in a folder that cannot take it.
void CheckCanWrite(const std::filesystem::path& path);

// A file written under a temporary name beside its target and renamed over it
// once complete: until Commit() succeeds, any file of the target's name stays
// as it was, and a ReplacingFile destroyed uncommitted leaves nothing behind.
// A chain of symbolic links is followed to the file it ends in, which is the
// one replaced (or created, for a link to nothing); the links stay.
//
// Where the file system keeps no unnamed files, the temporary file has a
// hidden name of its own from the start; SIGHUP, SIGINT and SIGTERM remove it
// before they end the program (see RemovedOnSignal).
//
// Where no temporary file can be made beside a writable file (a folder the
// user may not write), the file itself is overwritten, as editors do. The new
// file is then held in memory until Commit(), which copies the old one into
// memory too and reserves the new one's full size on the disk before the
// first byte goes to the file: a full disk fails the save there, with the old
// file as it was. A write that fails after all puts the old file back; only
// when that fails too (or the old file may be written but not read) is the old
// file lost, and the message says so. A program killed, or a system that
// crashes, in the moments the file is being written can still leave it part
// new, part old. A named pipe or a character device (a terminal, /dev/stdout)
// is written directly, as the bytes come, and never replaced. CheckCanWrite()
// lists what is refused.
//
// A file that replaces another, or is overwritten, is flushed to disk before
// Commit() returns, so that a system crash cannot leave an empty or partial
// replacement where a good file stood. A new file is not: a crash can lose it,
// but nothing that was there before, and the save does not wait for the disk.
class ReplacingFile {
public:
    // Creates the temporary file (or opens the file written directly). On
    // failure, this and the other members throw CannotWriteError(path, reason).
    explicit ReplacingFile(const std::filesystem::path& path);
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();

    void Write(const void* data, std::size_t size);
    void Commit();

private:
    enum class Way { NewFile, Replace, Overwrite, Stream };

    void OpenTemporary(unsigned existingMode);
    void OpenNamedTemporary();
    void NameTemporary();
    void Hold(const std::uint8_t* bytes, std::size_t size);
    void OverwriteInPlace();
    [[noreturn]] void Fail(int error) const;

    std::filesystem::path path_;    // as given, for messages
    std::filesystem::path target_;  // the file written: path_, or where its links lead
    std::filesystem::path folder_;  // target_'s
    // The new file's name until it takes target_'s. A file the system can keep
    // without a name until it is complete gets one only then, so that a save
    // cut short (a crash, a signal) leaves nothing behind.
    std::filesystem::path temporary_;
    RemovedOnSignal temporaryRemovedOnSignal_;
    bool unnamed_ = false;
    int descriptor_ = -1;
    Way way_ = Way::NewFile;
    bool readable_ = false;  // the file overwritten, for the copy put back
    // The new file held until Commit(), when the file is overwritten in place,
    // in pieces so that it grows without being moved.
    std::vector<std::vector<std::uint8_t>> held_;
    std::size_t heldSize_ = 0;
};

// For tests: saves act as on a file system that keeps no unnamed files (true),
// or as the file system does (false, the default).
void RefuseUnnamedFilesForTesting(bool refuse);

// For tests: once saves have written `after` more bytes, their next `failures`
// writes fail with ENOSPC, as on a disk that fills up (and stays full, for
// many failures); then writes go through again, as they do by default.
void FailWritesForTesting(std::size_t after, int failures);

}  // namespace ombrix
