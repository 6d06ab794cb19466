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

// A file written under a temporary name beside its target and renamed over it
// once complete: until Commit() succeeds, any file of the target's name stays
// as it was, and a ReplacingFile destroyed uncommitted leaves nothing behind.
// A target that is a symbolic link is written through the link.
//
// A file that replaces another is flushed to disk before the rename, so that a
// system crash cannot leave an empty or partial file where a good one stood. A
// new file is not: a crash can lose it, but nothing that was there before, and
// the save does not wait for the disk.
class ReplacingFile {
public:
    // Creates the temporary file. On failure, this and the other members throw
    // CannotWriteError(path, reason).
    explicit ReplacingFile(const std::filesystem::path& path);
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();

    void Write(const void* data, std::size_t size);
    void Commit();

private:
    [[noreturn]] void Fail(int error) const;

    std::filesystem::path path_;    // as given, for messages
    std::filesystem::path target_;  // the file that gets replaced: path_, or where its link points
    std::filesystem::path temporary_;
    int descriptor_ = -1;
    bool replaces_ = false;
};

}  // namespace ombrix
