#include "ImageFile.h"

#include <jpeglib.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "BmpCodec.h"
#include "ReplacingFile.h"

namespace ombrix {
namespace {

// libjpeg reports an error by calling error_exit, which must not return: it
// keeps the message and jumps back to the setjmp in CompressJpeg.
struct JpegJob {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    std::jmp_buf failed{};
    char message[JMSG_LENGTH_MAX]{};
    unsigned char* encoded = nullptr;  // malloc'ed by libjpeg
    unsigned long encodedSize = 0;
};

void LeaveOnJpegError(j_common_ptr info) {
    auto* job = static_cast<JpegJob*>(info->client_data);
    (*info->err->format_message)(info, job->message);
    std::longjmp(job->failed, 1);
}

// Compresses the bitmap's pixels as read: 24- and 32-bit rows as they are
// stored, other rows converted to blue-green-red bytes in rowBuffer through
// colors. Between setjmp and the libjpeg calls that may jump back there lives no
// object that needs destroying, so the jump skips nothing.
bool CompressJpeg(JpegJob& job, const Bitmap& bitmap, const JpegOptions& options, std::vector<JSAMPLE>& rowBuffer,
                  std::vector<TColor>& colors) {
    job.info.err = jpeg_std_error(&job.errors);
    job.errors.error_exit = LeaveOnJpegError;
    job.info.client_data = &job;
    if (setjmp(job.failed)) {
        jpeg_destroy_compress(&job.info);
        return false;
    }
    jpeg_create_compress(&job.info);
    jpeg_mem_dest(&job.info, &job.encoded, &job.encodedSize);
    job.info.image_width = static_cast<JDIMENSION>(bitmap.Width());
    job.info.image_height = static_cast<JDIMENSION>(bitmap.Height());
    const int pixelBytes = BgrPixelBytes(bitmap.Format());
    job.info.input_components = pixelBytes == 4 ? 4 : 3;
    job.info.in_color_space = pixelBytes == 4 ? JCS_EXT_BGRX : JCS_EXT_BGR;
    jpeg_set_defaults(&job.info);
    jpeg_set_quality(&job.info, std::clamp(options.quality, 1, 100), TRUE);
    if (options.progressive)
        jpeg_simple_progression(&job.info);
    jpeg_start_compress(&job.info, TRUE);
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
        jpeg_write_scanlines(&job.info, &row, 1);
    }
    jpeg_finish_compress(&job.info);
    jpeg_destroy_compress(&job.info);
    return true;
}

}  // namespace

bool IsJpegFileName(const std::filesystem::path& path) {
    const std::string& name = path.native();
    const auto endsWith = [&name](std::string_view suffix) {
        return name.size() >= suffix.size() &&
               std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                          [](char a, char b) { return std::tolower(static_cast<unsigned char>(b)) == a; });
    };
    return endsWith(".jpg") || endsWith(".jpeg");
}

void SaveBmpFile(const Bitmap& bitmap, const std::filesystem::path& path) {
    ReplacingFile file(path);
    WriteBmp(bitmap, [&](const std::uint8_t* data, std::size_t size) { file.Write(data, size); });
    file.Commit();
}

void SaveJpegFile(const Bitmap& bitmap, const std::filesystem::path& path, const JpegOptions& options) {
    if (bitmap.Width() == 0 || bitmap.Height() == 0)
        throw CannotWriteError(path, "an empty image has no JPEG form");
    JpegJob job;
    std::vector<JSAMPLE> rowBuffer(3 * static_cast<std::size_t>(bitmap.Width()));
    std::vector<TColor> colors(static_cast<std::size_t>(bitmap.Width()));
    const bool compressed = CompressJpeg(job, bitmap, options, rowBuffer, colors);
    const std::unique_ptr<unsigned char, decltype(&std::free)> encoded(job.encoded, &std::free);
    if (!compressed)
        throw CannotWriteError(path, job.message);
    ReplacingFile file(path);
    file.Write(encoded.get(), job.encodedSize);
    file.Commit();
}

}  // namespace ombrix
