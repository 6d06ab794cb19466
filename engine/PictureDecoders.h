#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "Bitmap.h"
#include "Picture.h"
#include "UnreadableImage.h"

namespace ombrix {

// The picture at path, read whole now as LoadPicture reads it; a BMP file's
// rows by every processor core at once, since a run waits for it.
Bitmap LoadWhole(const std::filesystem::path& path);

// A picture whose decoding is left for later, with its place among the
// images of the run.
struct PendingPicture {
    std::unique_ptr<DeferredPicture> picture;
    std::size_t place;
};

// Where compressed pictures are decoded onto the working image: each decoded
// (of a picture taller than the working image, only the rows drawing it
// samples) and drawn onto the working image's size, format and table (as it
// is, when it has them). Each decoder keeps its bitmaps for its next picture,
// which most often has the same size and format.
class PictureDecoders {
public:
    explicit PictureDecoders(const Bitmap& working);
    ~PictureDecoders();

    // One picture, now. Throws BitmapError as decoding it does. The bitmap
    // stays until the next call.
    const Bitmap& Decode(const DeferredPicture& picture);

    // Decodes the pictures several at a time, as many as the memory budget for
    // decoding holds and one per processor core at most, and calls
    // use(drawn, decoder, decoders) for each on its decoder's thread. A picture
    // that cannot be decoded is recorded in unreadable, and no other starts.
    void DecodeEach(const std::vector<PendingPicture>& pictures, FirstUnreadable& unreadable,
                    const std::function<void(const Bitmap& drawn, int decoder, int decoders)>& use);

private:
    struct Decoder;

    const Bitmap& DecodeWith(Decoder& decoder, const DeferredPicture& picture);

    const Bitmap& working_;
    std::vector<std::unique_ptr<Decoder>> decoders_;
};

}  // namespace ombrix
