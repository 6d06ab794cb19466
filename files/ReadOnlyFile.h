#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ombrix {

// A regular file open for reading, read at offsets. Every failure throws
// BitmapError "<path>: <reason>".
class ReadOnlyFile {
public:
    // Opens path without blocking (opening a named pipe would otherwise wait
    // for a writer) and refuses anything but a regular file: "cannot open
    // file", "not a file".
    explicit ReadOnlyFile(std::filesystem::path path);
    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile();

    const std::filesystem::path& Path() const { return path_; }
    // The size the file had when it was opened.
    std::uint64_t Size() const { return size_; }

    // Reads exactly size bytes at offset. A short or failed read is never
    // filled in: a picture averaged from bytes the file did not give would be
    // a wrong result that looks right.
    void ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t size) const;
    // Reads up to size bytes at offset; returns how many there were.
    std::size_t ReadUpTo(std::uint64_t offset, std::uint8_t* into, std::size_t size) const;
    // The whole file, as long as it was when opened.
    std::vector<std::uint8_t> ReadAll() const;

    [[noreturn]] void Fail(const std::string& reason) const;

private:
    std::filesystem::path path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace ombrix
