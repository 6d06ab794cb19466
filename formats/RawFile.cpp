#include "RawFile.h"

#include <libraw/libraw.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>

#include "BitmapError.h"
#include "CodecSignatures.h"
#include "DecodeRules.h"
#include "PictureSource.h"
#include "WholeFile.h"

namespace ombrix {
namespace {

using decode_rules::Fail;

// LibRaw takes 16 bytes a pixel to decode a picture, so that a small file
// claiming a large one could make it reserve gigabytes for nothing: a file
// may claim 2^20 pixels, and 64 more for each of its bytes. Raw data takes
// about a byte a pixel even compressed; a flat picture compressed losslessly,
// a tenth of that.
constexpr std::uint64_t kFreePixels = std::uint64_t{1} << 20;
constexpr std::uint64_t kPixelsPerByte = 64;

// The file image as LibRaw reads it, which notes a read that the file ends
// before while the image data is being read: LibRaw's loaders of
// uncompressed data go on without a word.
class WatchedStream : public LibRaw_buffer_datastream {
public:
    WatchedStream(std::span<std::uint8_t> bytes) : LibRaw_buffer_datastream(bytes.data(), bytes.size()) {}

    int read(void* into, std::size_t size, std::size_t count) override {
        const INT64 start = tell();
        const int result = LibRaw_buffer_datastream::read(into, size, count);
        if (watching && static_cast<std::size_t>(tell() - start) < size * count)
            endedEarly = true;
        return result;
    }

    bool watching = false;
    bool endedEarly = false;
};

// The whole of LibRaw's work on one file: its processing settings are those
// of "dcraw_emu -4 -w -t 0".
class LibRawWork {
public:
    LibRawWork(std::span<const std::uint8_t> bytes, const std::string& name)
        : raw_(std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE)),
          // LibRaw reads the file image; it writes nothing into it.
          bytes_(const_cast<std::uint8_t*>(bytes.data()), bytes.size()),
          name_(name) {
        libraw_output_params_t& params = raw_->imgdata.params;
        params.output_bps = 16;
        params.gamm[0] = 1;
        params.gamm[1] = 1;
        params.no_auto_bright = 1;
        params.use_camera_wb = 1;
        params.user_flip = 0;
        // LibRaw reports data it could not read (a file cut short, damaged
        // compressed data) here, and goes on; the picture is refused after.
        raw_->set_dataerror_handler(OnDataError, this);
        Open();
        const libraw_image_sizes_t& sizes = raw_->imgdata.sizes;
        decode_rules::CheckSize(name, sizes.raw_width, sizes.raw_height);
        const auto rawPixels = static_cast<std::uint64_t>(sizes.raw_width) * sizes.raw_height;
        if (rawPixels > kFreePixels + kPixelsPerByte * bytes.size())
            Fail(name, "the file is too small for a picture of " + std::to_string(sizes.raw_width) + " \u00D7 " +
                           std::to_string(sizes.raw_height) + " pixels");
        Check(raw_->adjust_sizes_info_only(), "the file ends inside its headers");
        decode_rules::CheckSize(name, sizes.width, sizes.height);
        header_ = {sizes.width, sizes.height, PixelFormat::Rgb48, {}};
        // The file, held whole; the raw samples (2 bytes each); LibRaw's
        // image of four 16-bit samples a pixel; the picture made of it.
        const auto pixels = static_cast<std::uint64_t>(sizes.width) * static_cast<std::uint64_t>(sizes.height);
        header_.decodingBytes = bytes.size() + 2 * rawPixels + 8 * pixels + 6 * pixels;
    }

    const PictureHeader& Header() const { return header_; }

    // Writes the picture's red, green and blue samples, row by row from the
    // top, into samples (3 × width × height of them).
    void Decode(std::uint16_t* samples) {
        // adjust_sizes_info_only leaves the sizes changed: LibRaw opens the
        // file again before unpacking it.
        Open();
        stream_->watching = true;
        Check(raw_->unpack());
        if (dataError_ || stream_->endedEarly)
            Fail(name_, "the file ends inside its image data, or its image data is damaged");
        Check(raw_->dcraw_process());
        int error = 0;
        const std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> image(
            raw_->dcraw_make_mem_image(&error), LibRaw::dcraw_clear_mem);
        if (!image)
            Check(error == 0 ? LIBRAW_UNSPECIFIED_ERROR : error);
        if (image->type != LIBRAW_IMAGE_BITMAP || image->bits != 16 || (image->colors != 1 && image->colors != 3) ||
            image->width != header_.width || image->height != header_.height)
            Fail(name_, "LibRaw made another picture than its reading of the file's headers said");
        const auto pixels = static_cast<std::size_t>(header_.width) * static_cast<std::size_t>(header_.height);
        const auto* made = reinterpret_cast<const std::uint16_t*>(image->data);
        for (std::size_t i = 0; i < pixels; ++i)
            for (std::size_t c = 0; c < 3; ++c)
                samples[3 * i + c] = made[i * image->colors + (image->colors == 3 ? c : 0)];
    }

private:
    void Open() {
        stream_ = std::make_unique<WatchedStream>(bytes_);
        Check(raw_->open_datastream(stream_.get()), "the file ends inside its headers");
    }

    static void OnDataError(void* work, const char*, int) { static_cast<LibRawWork*>(work)->dataError_ = true; }

    void Check(int result, const char* endedEarly = "the file ends inside its image data") const {
        if (result == LIBRAW_SUCCESS)
            return;
        if (result == LIBRAW_FILE_UNSUPPORTED)
            Fail(name_, "not a camera raw file that LibRaw reads");
        if (result == LIBRAW_UNSUFFICIENT_MEMORY)
            Fail(name_, "not enough memory");
        if (result == LIBRAW_IO_ERROR)
            Fail(name_, endedEarly);
        Fail(name_, std::string("the raw file is damaged (") + libraw_strerror(result) + ")");
    }

    std::unique_ptr<LibRaw> raw_;
    std::span<std::uint8_t> bytes_;
    std::unique_ptr<WatchedStream> stream_;
    const std::string& name_;
    bool dataError_ = false;
    PictureHeader header_;
};

// Memory the program and a child process it starts share.
template <typename T>
class SharedMemory {
public:
    SharedMemory(std::size_t count, const std::string& name) : bytes_(std::max<std::size_t>(count, 1) * sizeof(T)) {
        void* memory = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            Fail(name, "not enough memory");
        data_ = static_cast<T*>(memory);
    }
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    ~SharedMemory() { ::munmap(data_, bytes_); }

    T* Data() const { return data_; }

private:
    std::size_t bytes_;
    T* data_ = nullptr;
};

// What a child process tells of its work besides what it writes.
struct ChildOutcome {
    char failure[1024];
    int width;
    int height;
    std::uint64_t decodingBytes;
};

// How long LibRaw may take over one file: far longer than the largest raw
// file takes.
constexpr int kMostChildMilliseconds = 300'000;

// Runs work in a child process of its own: LibRaw crashes and loops on some
// damaged files, and such a file must be refused as any other damaged file
// is, not end or hang the program. The child's BitmapError comes back as the
// program's.
template <typename Work>
void InChildProcess(const std::string& name, ChildOutcome& outcome, Work&& work) {
    outcome.failure[0] = '\0';
    const pid_t child = ::fork();
    if (child < 0)
        Fail(name, "no process could be started to read it");
    if (child == 0) {
        // A crash ends the child as the system ends it, whatever the program
        // would otherwise do on one.
        for (const int crash : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
            std::signal(crash, SIG_DFL);
        int status = 0;
        try {
            work();
        } catch (const std::exception& error) {
            std::strncpy(outcome.failure, error.what(), sizeof outcome.failure - 1);
            outcome.failure[sizeof outcome.failure - 1] = '\0';
            status = 1;
        }
        ::_exit(status);
    }
    const int watch = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    pollfd ended{watch, POLLIN, 0};
    bool finished = watch >= 0;
    while (finished && ::poll(&ended, 1, kMostChildMilliseconds) < 0 && errno == EINTR) {
    }
    finished = finished && (ended.revents & POLLIN) != 0;
    if (watch >= 0)
        ::close(watch);
    if (!finished && watch >= 0)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!finished)
        Fail(name, "LibRaw did not finish reading the file in " + std::to_string(kMostChildMilliseconds / 60'000) +
                       " minutes");
    if (WIFSIGNALED(status))
        Fail(name, "the raw file is damaged (LibRaw stopped on it, signal " + std::to_string(WTERMSIG(status)) + ")");
    if (WEXITSTATUS(status) != 0)
        throw BitmapError(outcome.failure[0] != '\0' ? outcome.failure : name + ": the raw file could not be read");
}

// A camera raw file as LibRaw reads it, each reading in a child process.
class RawPicture {
public:
    RawPicture(std::span<const std::uint8_t> bytes, const std::string& name) : bytes_(bytes), name_(name) {
        SharedMemory<ChildOutcome> outcome(1, name);
        InChildProcess(name, *outcome.Data(), [&] {
            const PictureHeader header = LibRawWork(bytes, name).Header();
            outcome.Data()->width = header.width;
            outcome.Data()->height = header.height;
            outcome.Data()->decodingBytes = header.decodingBytes;
        });
        header_ = {outcome.Data()->width, outcome.Data()->height, PixelFormat::Rgb48, {}};
        // And the samples the child process gives.
        header_.decodingBytes = outcome.Data()->decodingBytes + 6 * PixelCount();
    }

    const PictureHeader& Header() const { return header_; }

    void Decode(decode_rules::PictureRows& rows) {
        SharedMemory<ChildOutcome> outcome(1, name_);
        SharedMemory<std::uint16_t> samples(3 * PixelCount(), name_);
        InChildProcess(name_, *outcome.Data(), [&] {
            LibRawWork work(bytes_, name_);
            if (work.Header().width != header_.width || work.Header().height != header_.height)
                Fail(name_, "changed after it was checked");
            work.Decode(samples.Data());
        });
        const auto width = static_cast<std::size_t>(header_.width);
        for (int y = 0; y < header_.height; ++y) {
            std::uint8_t* kept = rows.Kept(y);
            if (!kept)
                continue;
            const std::uint16_t* row = samples.Data() + 3 * width * static_cast<std::size_t>(y);
            for (std::size_t x = 0; x < width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    const std::uint16_t v = row[3 * x + static_cast<std::size_t>(c)];
                    kept[6 * x + 2 * (2 - c)] = static_cast<std::uint8_t>(v);
                    kept[6 * x + 2 * (2 - c) + 1] = static_cast<std::uint8_t>(v >> 8);
                }
            }
        }
    }

private:
    std::size_t PixelCount() const {
        return static_cast<std::size_t>(header_.width) * static_cast<std::size_t>(header_.height);
    }

    std::span<const std::uint8_t> bytes_;
    const std::string& name_;
    PictureHeader header_;
};

void CheckSignature(PictureSource& source) {
    decode_rules::CheckSignature(source, HasRawSignature, 16, 8, "the file ends inside its header",
                                 "not a camera raw file");
}

}  // namespace

bool OpensAsRaw(PictureSource& source) {
    try {
        const WholeFile file(source, source.Size());
        RawPicture picture(file.Bytes(), source.Name());
        return true;
    } catch (const BitmapError&) {
        return false;
    }
}

PictureHeader ReadRawHeader(PictureSource& source) {
    CheckSignature(source);
    const WholeFile file(source, source.Size());
    return RawPicture(file.Bytes(), source.Name()).Header();
}

Bitmap DecodeRaw(PictureSource& source, Bitmap recycled, const DecodeRequest& request) {
    CheckSignature(source);
    return DecodeWholeFile<RawPicture>(source, std::move(recycled), request);
}

}  // namespace ombrix
