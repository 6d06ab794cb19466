#include "PlainCombiner.h"

#include <bit>
#include <cstdint>

#include "BandSource.h"

namespace ombrix {

PlainCombiner::PlainCombiner(const Bitmap& working, const CombineOptions& options)
    : working_(working), options_(options), decoders_(working) {}

void PlainCombiner::AddWorking(const Bitmap& working) {
    images_.push_back(working);
}

void PlainCombiner::Add(OpenedPicture image) {
    if (image.rows)
        image.whole = image.rows->Load();
    if (image.later) {
        images_.push_back(decoders_.Decode(*image.later));
        return;
    }
    Bitmap canvas;
    images_.push_back(DrawnOnto(working_, image.whole, canvas));
}

// The count is that of the images added. A result of floating point is
// written as its own format stores it, little-endian.
void PlainCombiner::Finish(Bitmap& image, unsigned) {
    const MethodInfo& method = InfoOf(options_.method);
    const bool wide = IsWide(working_.Format());
    const bool toFloat = IsFloat(image.Format());
    const int channels = IsGrey(working_.Format()) ? 1 : 3;
    std::vector<std::uint16_t> values[3];
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            for (std::vector<std::uint16_t>& channel : values)
                channel.clear();
            for (const Bitmap& frame : images_) {
                if (wide) {
                    const std::uint8_t* pixel = frame.ScanLine(y) + 2 * channels * x;
                    for (int c = 0; c < channels; ++c)
                        values[c].push_back(static_cast<std::uint16_t>(pixel[2 * c] | pixel[2 * c + 1] << 8));
                } else {
                    const TColor color = frame.Pixel(x, y);
                    values[0].push_back(BlueOf(color));
                    values[1].push_back(GreenOf(color));
                    values[2].push_back(RedOf(color));
                }
            }
            if (toFloat) {
                std::uint8_t* pixel = image.ScanLine(y) + 4 * channels * x;
                for (int c = 0; c < channels; ++c) {
                    const auto bits = std::bit_cast<std::uint32_t>(method.plainFloat(values[c], options_));
                    for (int b = 0; b < 4; ++b)
                        pixel[4 * c + b] = static_cast<std::uint8_t>(bits >> (8 * b));
                }
                continue;
            }
            std::uint16_t combined[3];
            for (int c = 0; c < channels; ++c)
                combined[c] = method.plain(values[c], options_);
            if (wide) {
                std::uint8_t* pixel = image.ScanLine(y) + 2 * channels * x;
                for (int c = 0; c < channels; ++c) {
                    pixel[2 * c] = static_cast<std::uint8_t>(combined[c]);
                    pixel[2 * c + 1] = static_cast<std::uint8_t>(combined[c] >> 8);
                }
            } else {
                image.SetPixel(x, y, MakeColor(combined[2], combined[1], combined[0]));
            }
        }
    }
}

void PlainCombiner::Restart() {
    images_.clear();
}

}  // namespace ombrix
