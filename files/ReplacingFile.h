#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "BitmapError.h"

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
// Where no temporary file can be made beside a writable file (a folder the
// user may not write), the file itself is overwritten, as editors do; a failure
// then can leave it half written, and is reported as any other. A named pipe
// or a character device (a terminal, /dev/stdout) is written directly and
// never replaced. CheckCanWrite() lists what is refused.
//
// A file that replaces another, or is overwritten, is flushed to disk before
// Commit() returns, so that a system crash cannot leave an empty or partial
// file where a good one stood. A new file is not: a crash can lose it, but
// nothing that was there before, and the save does not wait for the disk.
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
    [[noreturn]] void Fail(int error) const;

    std::filesystem::path path_;    // as given, for messages
    std::filesystem::path target_;  // the file written: path_, or where its links lead
    std::filesystem::path folder_;  // target_'s
    // The new file's name until it takes target_'s. A file the system can keep
    // without a name until it is complete gets one only then, so that a save
    // cut short (a crash, a signal) leaves nothing behind.
    std::filesystem::path temporary_;
    bool unnamed_ = false;
    int descriptor_ = -1;
    Way way_ = Way::NewFile;
    std::size_t written_ = 0;
};

}  // namespace ombrix
