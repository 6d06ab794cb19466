#include "JpegFile.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

// After <cstddef> and <cstdio>: libjpeg's header uses size_t and FILE.
#include <jerror.h>
#include <jpeglib.h>

#include "DecodeRules.h"
#include "PictureSource.h"

namespace ombrix {
namespace {

// A file with more scans than this is refused. Every scan costs a pass over
// all the blocks of its components, however few bytes it holds, so a small
// hostile file could otherwise keep the reader busy for hours; encoders write
// about ten.
constexpr int kMaxScans = 1000;

// Nor may a file's scans pass over more pixels than this in all: 32 scans of
// the largest picture CheckSize admits (a few seconds of decoding), all 1000 of
// a picture of up to 8.5 million pixels.
constexpr std::uint64_t kMaxScanPixels = std::uint64_t{1} << 33;
std::atomic<std::uint64_t> scanPixelLimit{kMaxScanPixels};

// A file of several scans is held whole as DCT coefficients, 2 bytes a sample,
// until its last scan: the largest picture CheckSize admits, with three
// full-size components, takes 6 bytes a pixel, and the padding of its blocks
// adds under 1 %. No file makes the library take more than this.
constexpr long kMaxLibraryMemory = 7 * kMaxPixels;

// The encoder hands the file to the sink in pieces of this size.
constexpr std::size_t kPieceBytes = 64 * 1024;

// libjpeg reports an error by calling error_exit, which must not return: it
// keeps the reason and jumps back to the setjmp in Guarded. The library's calls
// made inside Guarded keep no object with a destructor alive, so the jump skips
// nothing.
struct LibraryCall {
    jpeg_error_mgr errors{};
    std::jmp_buf failed{};
    char reason[JMSG_LENGTH_MAX]{};
};

template <typename Steps>
bool Guarded(LibraryCall& call, const Steps& steps) {
    if (setjmp(call.failed))
        return false;
    steps();
    return true;
}

[[noreturn]] void LeaveOnLibraryError(j_common_ptr info) {
    auto* call = static_cast<LibraryCall*>(info->client_data);
    (*info->err->format_message)(info, call->reason);
    std::longjmp(call->failed, 1);
}

struct JpegReading : LibraryCall {
    explicit JpegReading(PictureSource& file);
    JpegReading(const JpegReading&) = delete;
    JpegReading& operator=(const JpegReading&) = delete;
    ~JpegReading() { jpeg_destroy_decompress(&info); }

    jpeg_decompress_struct info{};
    jpeg_progress_mgr progress{};
    // The file, taken a piece at a time as the library asks: reading stops at
    // the end marker, whatever follows it.
    jpeg_source_mgr input{};
    PictureSource& source;
    SourcePieces pieces;
    bool unread = false;       // the file could not be read: the source says why
    bool inImageData = false;  // past the headers: the markers up to the first scan
};

JpegReading& ReadingOf(j_common_ptr info) {
    return *static_cast<JpegReading*>(static_cast<LibraryCall*>(info->client_data));
}

[[noreturn]] void LeaveReading(JpegReading& reading, const char* reason) {
    std::snprintf(reading.reason, sizeof reading.reason, "%s", reason);
    std::longjmp(reading.failed, 1);
}

// libjpeg goes on after a warning with whatever it could make of the data. A
// warning that only concerns what we ignore, or bytes left over once every
// block has been decoded, lets the picture through as the library decodes it;
// any other means blocks that are missing or guessed, and a damaged picture
// would skew an average unnoticed, so it is refused.
void JudgeWarning(j_common_ptr info, int level) {
    if (level >= 0)  // a trace message
        return;
    JpegReading& reading = ReadingOf(info);
    switch (info->err->msg_code) {
    case JWRN_ADOBE_XFORM:  // an unknown colour transform code: YCbCr is taken, the common case
    case JWRN_BOGUS_ICC:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_JFIF_MAJOR:
        return;
    case JWRN_JPEG_EOF:
        LeaveReading(reading,
                     reading.inImageData ? "the file ends inside its image data" : "the file ends inside its header");
    default:
        LeaveOnLibraryError(info);
    }
}

// Checked as each scan is read, before it is decoded.
void CountScans(j_common_ptr info) {
    JpegReading& reading = ReadingOf(info);
    const jpeg_decompress_struct& picture = reading.info;
    const int scans = picture.input_scan_number;
    if (scans > kMaxScans) {
        std::snprintf(reading.reason, sizeof reading.reason, "the file has more than %d scans", kMaxScans);
        std::longjmp(reading.failed, 1);
    }
    const std::uint64_t pixels = std::uint64_t{picture.image_width} * picture.image_height;
    const std::uint64_t limit = scanPixelLimit.load(std::memory_order_relaxed);
    if (scans > 0 && static_cast<std::uint64_t>(scans) * pixels > limit) {
        std::snprintf(reading.reason, sizeof reading.reason,
                      "the file has more than %llu scans, the most a picture of %u \u00D7 %u pixels may have",
                      static_cast<unsigned long long>(limit / pixels), picture.image_width, picture.image_height);
        std::longjmp(reading.failed, 1);
    }
}

void StartInput(j_decompress_ptr) {}

void EndInput(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr info) {
    JpegReading& reading = ReadingOf(reinterpret_cast<j_common_ptr>(info));
    const std::optional<std::span<const std::uint8_t>> piece = reading.pieces.Next();
    if (!piece) {
        reading.unread = true;
        std::longjmp(reading.failed, 1);
    }
    if (piece->empty()) {
        // As the library's own sources do at the end of the file: a warning,
        // and an end marker, so that a decoder that goes on stops there.
        static const JOCTET kEndMarker[] = {0xFF, JPEG_EOI};
        WARNMS(info, JWRN_JPEG_EOF);
        info->src->next_input_byte = kEndMarker;
        info->src->bytes_in_buffer = sizeof kEndMarker;
        return TRUE;
    }
    info->src->next_input_byte = piece->data();
    info->src->bytes_in_buffer = piece->size();
    return TRUE;
}

// Segments the library passes over (those of other programs' data, which may
// be large) are not read.
void SkipInput(j_decompress_ptr info, long count) {
    if (count <= 0)
        return;
    jpeg_source_mgr& input = *info->src;
    const auto bytes = static_cast<std::size_t>(count);
    if (bytes <= input.bytes_in_buffer) {
        input.next_input_byte += bytes;
        input.bytes_in_buffer -= bytes;
        return;
    }
    ReadingOf(reinterpret_cast<j_common_ptr>(info)).pieces.Skip(bytes - input.bytes_in_buffer);
    input.bytes_in_buffer = 0;
}

JpegReading::JpegReading(PictureSource& file) : source(file), pieces(file) {
    info.err = jpeg_std_error(&errors);
    errors.error_exit = LeaveOnLibraryError;
    errors.emit_message = JudgeWarning;
    progress.progress_monitor = CountScans;
    info.client_data = static_cast<LibraryCall*>(this);
    input.init_source = StartInput;
    input.fill_input_buffer = FillInput;
    input.skip_input_data = SkipInput;
    input.resync_to_restart = jpeg_resync_to_restart;
    input.term_source = EndInput;
}

// The reason a step of the library failed: the file's own reading's when it
// could not be read.
[[noreturn]] void FailReading(const JpegReading& reading) {
    if (reading.unread)
        throw BitmapError(reading.source.Failure());
    decode_rules::Fail(reading.source.Name(), reading.reason);
}

// A destination that passes each full buffer to the sink, so that the file is
// never held whole. An exception from the sink cannot cross libjpeg's frames:
// it is kept, the library is left by longjmp, and EncodeJpeg throws it again.
struct JpegWriting : LibraryCall {
    explicit JpegWriting(const ByteSink& output);
    JpegWriting(const JpegWriting&) = delete;
    JpegWriting& operator=(const JpegWriting&) = delete;
    ~JpegWriting() { jpeg_destroy_compress(&info); }

    void Pass(std::size_t size) {
        bool passed = false;
        try {
            sink(buffer.data(), size);
            passed = true;
        } catch (...) {
            sinkError = std::current_exception();
        }
        if (!passed)
            std::longjmp(failed, 1);
        destination.next_output_byte = buffer.data();
        destination.free_in_buffer = buffer.size();
    }

    jpeg_compress_struct info{};
    jpeg_destination_mgr destination{};
    const ByteSink& sink;
    std::vector<JOCTET> buffer;
    std::exception_ptr sinkError;
};

JpegWriting& WritingOf(j_compress_ptr info) {
    return *static_cast<JpegWriting*>(static_cast<LibraryCall*>(info->client_data));
}

void StartDestination(j_compress_ptr info) {
    JpegWriting& writing = WritingOf(info);
    writing.destination.next_output_byte = writing.buffer.data();
    writing.destination.free_in_buffer = writing.buffer.size();
}

boolean PassFullBuffer(j_compress_ptr info) {
    JpegWriting& writing = WritingOf(info);
    writing.Pass(writing.buffer.size());
    return TRUE;
}

void PassLastBytes(j_compress_ptr info) {
    JpegWriting& writing = WritingOf(info);
    const std::size_t size = writing.buffer.size() - writing.destination.free_in_buffer;
    if (size > 0)
        writing.Pass(size);
}

JpegWriting::JpegWriting(const ByteSink& output) : sink(output), buffer(kPieceBytes) {
    info.err = jpeg_std_error(&errors);
    errors.error_exit = LeaveOnLibraryError;
    info.client_data = static_cast<LibraryCall*>(this);
    destination.init_destination = StartDestination;
    destination.empty_output_buffer = PassFullBuffer;
    destination.term_destination = PassLastBytes;
}

}  // namespace

void LimitJpegScansForTesting(std::uint64_t scanPixels) {
    scanPixelLimit = scanPixels > 0 ? scanPixels : kMaxScanPixels;
}

bool HasJpegSignature(const std::uint8_t* head, std::size_t size) {
    return size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

namespace {

// The coefficients of every block of every component, padded to whole blocks
// of its sampling factors, as the library holds them for a file of several
// scans.
std::uint64_t CoefficientBytes(const jpeg_decompress_struct& info) {
    const auto roundUp = [](std::uint64_t n, std::uint64_t unit) { return (n + unit - 1) / unit * unit; };
    std::uint64_t blocks = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        blocks += roundUp(component.width_in_blocks, static_cast<std::uint64_t>(component.h_samp_factor)) *
                  roundUp(component.height_in_blocks, static_cast<std::uint64_t>(component.v_samp_factor));
    }
    return blocks * sizeof(JBLOCK);
}

// Reads the markers up to the first scan and sets the library up to decode
// into the bitmap the header says.
PictureHeader ReadHeader(JpegReading& reading) {
    PictureSource& source = reading.source;
    const std::string& name = source.Name();
    std::uint8_t start[3] = {};
    const std::optional<std::size_t> size = source.Read(0, start, sizeof start);
    if (!size)
        throw BitmapError(source.Failure());
    if (!HasJpegSignature(start, *size))
        decode_rules::Fail(name, "not a JPEG file");
    jpeg_decompress_struct& info = reading.info;
    bool severalScans = false;
    const bool headerRead = Guarded(reading, [&] {
        jpeg_create_decompress(&info);
        info.mem->max_memory_to_use = kMaxLibraryMemory;
        info.progress = &reading.progress;
        info.src = &reading.input;
        jpeg_read_header(&info, TRUE);
        severalScans = jpeg_has_multiple_scans(&info);
    });
    if (!headerRead)
        FailReading(reading);

    PictureHeader header;
    if (severalScans)
        header.decodingBytes = CoefficientBytes(info);
    switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
        header.format = PixelFormat::Indexed8;
        header.table = decode_rules::GreyTable(8);
        info.out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
        header.format = PixelFormat::Rgb24;
        info.out_color_space = JCS_EXT_BGR;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        decode_rules::Fail(name, "CMYK JPEG files are not supported");
    default:
        decode_rules::Fail(name,
                           "JPEG files of " + std::to_string(info.num_components) + " components are not supported");
    }
    decode_rules::CheckSize(name, info.image_width, info.image_height);
    header.width = static_cast<int>(info.image_width);
    header.height = static_cast<int>(info.image_height);
    return header;
}

}  // namespace

PictureHeader ReadJpegHeader(PictureSource& source) {
    JpegReading reading(source);
    return ReadHeader(reading);
}

Bitmap DecodeJpeg(PictureSource& source, Bitmap recycled, const DecodeRequest& request) {
    JpegReading reading(source);
    PictureHeader header = ReadHeader(reading);
    const std::string& name = source.Name();
    decode_rules::CheckUnchanged(name, header, request);
    jpeg_decompress_struct& info = reading.info;
    Bitmap bitmap = decode_rules::NewBitmap(name, header.width, decode_rules::KeptHeight(header.height, request),
                                            header.format, std::move(header.table), std::move(recycled));
    decode_rules::PictureRows rows(bitmap, header.height, request.rows);

    reading.inImageData = true;
    const bool decoded = Guarded(reading, [&] {
        jpeg_start_decompress(&info);
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = rows.Target(static_cast<int>(info.output_scanline));
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
    });
    if (!decoded)
        FailReading(reading);
    return bitmap;
}

void EncodeJpeg(const Bitmap& bitmap, const JpegOptions& options, const ByteSink& sink) {
    if (bitmap.Width() == 0 || bitmap.Height() == 0)
        throw BitmapError("an empty image has no JPEG form");
    JpegWriting writing(sink);
    jpeg_compress_struct& info = writing.info;
    // 24- and 32-bit rows go to the library as they are stored; the others are
    // converted to blue-green-red bytes in rowBuffer.
    const int pixelBytes = BgrPixelBytes(bitmap.Format());
    std::vector<JSAMPLE> rowBuffer(pixelBytes ? 0 : 3 * static_cast<std::size_t>(bitmap.Width()));
    std::vector<TColor> colors(pixelBytes ? 0 : static_cast<std::size_t>(bitmap.Width()));
    const bool written = Guarded(writing, [&] {
        jpeg_create_compress(&info);
        info.dest = &writing.destination;
        info.image_width = static_cast<JDIMENSION>(bitmap.Width());
        info.image_height = static_cast<JDIMENSION>(bitmap.Height());
        info.input_components = pixelBytes == 4 ? 4 : 3;
        info.in_color_space = pixelBytes == 4 ? JCS_EXT_BGRX : JCS_EXT_BGR;
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, std::clamp(options.quality, 1, 100), TRUE);
        if (options.progressive)
            jpeg_simple_progression(&info);
        jpeg_start_compress(&info, TRUE);
        for (int y = 0; y < bitmap.Height(); ++y) {
            JSAMPROW row = rowBuffer.data();
            if (pixelBytes) {
                row = const_cast<JSAMPROW>(bitmap.ScanLine(y));  // libjpeg only reads it
            } else {
                bitmap.ReadRow(y, colors.data());
                for (std::size_t x = 0; x < colors.size(); ++x) {
                    rowBuffer[3 * x] = BlueOf(colors[x]);
                    rowBuffer[3 * x + 1] = GreenOf(colors[x]);
                    rowBuffer[3 * x + 2] = RedOf(colors[x]);
                }
            }
            jpeg_write_scanlines(&info, &row, 1);
        }
        jpeg_finish_compress(&info);
    });
    if (writing.sinkError)
        std::rethrow_exception(writing.sinkError);
    if (!written)
        throw BitmapError(writing.reason);
}

}  // namespace ombrix
