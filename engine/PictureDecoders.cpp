#include "PictureDecoders.h"

#include <algorithm>
#include <cstdint>

#include "BandSource.h"
#include "ParallelFor.h"
#include "StretchDraw.h"

namespace ombrix {
namespace {

// What the pictures being decoded at once may hold beside the run's own
// memory: each decoder holds its picture and what its decoding takes besides
// (and, for a picture of another size or format, the picture drawn onto the
// working image's); its file it reads a piece at a time.
constexpr std::uint64_t kDecodingBytes = 128 * 1024 * 1024;

// A picture loaded whole is read in this many pieces, shared by the threads:
// enough that one thread's slower start costs little.
constexpr int kWholeLoadPieces = 16;

std::uint64_t BitmapBytes(int width, int height, PixelFormat format) {
    return (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(BitsPerPixel(format)) + 31) / 32 * 4 *
           static_cast<std::uint64_t>(height);
}

bool HasLayoutOf(const PictureHeader& header, const Bitmap& image) {
    return header.width == image.Width() && header.height == image.Height() && header.format == image.Format() &&
           header.table == image.ColorTable();
}

// The rows of a picture of a given height that drawing it onto the working
// image's height samples, when it is taller; none, for the whole picture,
// otherwise.
std::vector<int> RowsDrawnFrom(int pictureHeight, int workingHeight) {
    return pictureHeight > workingHeight ? CentreSamples(workingHeight, pictureHeight) : std::vector<int>{};
}

}  // namespace

Bitmap LoadWhole(const std::filesystem::path& path) {
    OpenedPicture opened = OpenPictureToLoad(path);
    if (!opened.rows)
        return std::move(opened.whole);
    Bitmap loaded = opened.rows->Allocate();
    const int pieces = std::min(loaded.Height(), kWholeLoadPieces);
    ParallelFor(pieces, [&](int piece, int) {
        opened.rows->LoadRows(loaded, loaded.Height() * piece / pieces, loaded.Height() * (piece + 1) / pieces);
    });
    return loaded;
}

struct PictureDecoders::Decoder {
    Bitmap decoded;
    Bitmap drawn;
};

PictureDecoders::PictureDecoders(const Bitmap& working) : working_(working) {}

PictureDecoders::~PictureDecoders() = default;

const Bitmap& PictureDecoders::DecodeWith(Decoder& decoder, const DeferredPicture& picture) {
    decoder.decoded =
        picture.Decode(std::move(decoder.decoded), RowsDrawnFrom(picture.Header().height, working_.Height()));
    return DrawnOnto(working_, decoder.decoded, decoder.drawn);
}

const Bitmap& PictureDecoders::Decode(const DeferredPicture& picture) {
    if (decoders_.empty())
        decoders_.push_back(std::make_unique<Decoder>());
    return DecodeWith(*decoders_.front(), picture);
}

void PictureDecoders::DecodeEach(const std::vector<PendingPicture>& pictures, FirstUnreadable& unreadable,
                                 const std::function<void(const Bitmap&, int, int)>& use) {
    if (pictures.empty())
        return;
    std::uint64_t decoderBytes = 1;
    for (const PendingPicture& pending : pictures) {
        const PictureHeader& header = pending.picture->Header();
        std::uint64_t bytes =
            header.decodingBytes + BitmapBytes(header.width, std::min(header.height, working_.Height()), header.format);
        if (!HasLayoutOf(header, working_))
            bytes += BitmapBytes(working_.Width(), working_.Height(), working_.Format());
        decoderBytes = std::max(decoderBytes, bytes);
    }
    const int decoders = static_cast<int>(
        std::clamp<std::uint64_t>(kDecodingBytes / decoderBytes, 1, static_cast<std::uint64_t>(ParallelWorkers())));
    while (decoders_.size() < static_cast<std::size_t>(decoders))
        decoders_.push_back(std::make_unique<Decoder>());
    try {
        ParallelFor(static_cast<int>(pictures.size()), decoders, [&](int n, int worker) {
            const PendingPicture& pending = pictures[static_cast<std::size_t>(n)];
            const Bitmap* drawn;
            try {
                drawn = &DecodeWith(*decoders_[static_cast<std::size_t>(worker)], *pending.picture);
            } catch (const BitmapError& error) {
                const UnreadableImageError unreadableImage(pending.place, error.what());
                unreadable.Record(unreadableImage);
                throw unreadableImage;
            }
            use(*drawn, worker, decoders);
        });
    } catch (const UnreadableImageError&) {
        // Recorded where it happened.
    }
}

}  // namespace ombrix
