#include "PlainCombiner.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>

#include "BandSource.h"

namespace ombrix {

namespace {

// A pixel's blue, green and red (its grey alone, of one channel) as the plain
// paths read them: through Pixel(), or at 16 bits a channel from the stored
// words.
std::array<std::uint16_t, 3> ChannelsAt(const Bitmap& frame, int x, int y, int channels) {
    if (IsWide(frame.Format())) {
        const std::uint8_t* pixel = frame.ScanLine(y) + 2 * channels * x;
        std::array<std::uint16_t, 3> words{};
        for (int c = 0; c < channels; ++c)
            words[static_cast<std::size_t>(c)] = static_cast<std::uint16_t>(pixel[2 * c] | pixel[2 * c + 1] << 8);
        return words;
    }
    const TColor color = frame.Pixel(x, y);
    return {BlueOf(color), GreenOf(color), RedOf(color)};
}

// Each channel's values combined by the method's plain definition, stored at
// (x, y): as words at 16 bits a channel, as the floats of its plain float
// definition in a result of floating point (little-endian, as its format
// stores them), otherwise through SetPixel().
void StoreCombined(Bitmap& image, int x, int y, int channels, std::vector<std::uint16_t> (&values)[3],
                   const CombineOptions& options) {
    const MethodInfo& method = InfoOf(options.method);
    if (IsFloat(image.Format())) {
        std::uint8_t* pixel = image.ScanLine(y) + 4 * channels * x;
        for (int c = 0; c < channels; ++c) {
            const auto bits = std::bit_cast<std::uint32_t>(method.plainFloat(values[c], options));
            for (int b = 0; b < 4; ++b)
                pixel[4 * c + b] = static_cast<std::uint8_t>(bits >> (8 * b));
        }
        return;
    }
    std::uint16_t combined[3] = {};
    for (int c = 0; c < channels; ++c)
        combined[c] = method.plain(values[c], options);
    if (IsWide(image.Format())) {
        std::uint8_t* pixel = image.ScanLine(y) + 2 * channels * x;
        for (int c = 0; c < channels; ++c) {
            pixel[2 * c] = static_cast<std::uint8_t>(combined[c]);
            pixel[2 * c + 1] = static_cast<std::uint8_t>(combined[c] >> 8);
        }
    } else {
        image.SetPixel(x, y, MakeColor(combined[2], combined[1], combined[0]));
    }
}

}  // namespace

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

// The count is that of the images added.
void PlainCombiner::Finish(Bitmap& image, unsigned) {
    const int channels = IsGrey(working_.Format()) ? 1 : 3;
    std::vector<std::uint16_t> values[3];
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            for (std::vector<std::uint16_t>& channel : values)
                channel.clear();
            for (const Bitmap& frame : images_) {
                const std::array<std::uint16_t, 3> pixel = ChannelsAt(frame, x, y, channels);
                for (int c = 0; c < channels; ++c)
                    values[c].push_back(pixel[static_cast<std::size_t>(c)]);
            }
            StoreCombined(image, x, y, channels, values, options_);
        }
    }
}

void PlainCombiner::Restart() {
    images_.clear();
}

PlainAlignedCombiner::PlainAlignedCombiner(const CombineOptions& options) : options_(options) {}

void PlainAlignedCombiner::AddWorking(const Bitmap& working) {
    images_.push_back({working, std::nullopt});
}

void PlainAlignedCombiner::Add(const Bitmap& image, const FixedTransform& transform) {
    images_.push_back({image, transform});
}

void PlainAlignedCombiner::Finish(Bitmap& image) {
    const int channels = IsGrey(images_.front().first.Format()) ? 1 : 3;
    std::vector<std::uint16_t> values[3];
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            for (std::vector<std::uint16_t>& channel : values)
                channel.clear();
            for (const auto& [frame, transform] : images_) {
                if (!transform) {
                    const std::array<std::uint16_t, 3> pixel = ChannelsAt(frame, x, y, channels);
                    for (int c = 0; c < channels; ++c)
                        values[c].push_back(pixel[static_cast<std::size_t>(c)]);
                    continue;
                }
                const std::optional<SamplePoint> point = SampleAt(*transform, x, y, frame.Width(), frame.Height());
                if (!point)
                    continue;
                const int right = std::min(point->x0 + 1, frame.Width() - 1);
                const int below = std::min(point->y0 + 1, frame.Height() - 1);
                const std::array<std::uint16_t, 3> p00 = ChannelsAt(frame, point->x0, point->y0, channels);
                const std::array<std::uint16_t, 3> p01 = ChannelsAt(frame, right, point->y0, channels);
                const std::array<std::uint16_t, 3> p10 = ChannelsAt(frame, point->x0, below, channels);
                const std::array<std::uint16_t, 3> p11 = ChannelsAt(frame, right, below, channels);
                for (std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c)
                    values[c].push_back(
                        static_cast<std::uint16_t>(Bilinear(p00[c], p01[c], p10[c], p11[c], point->fx, point->fy)));
            }
            StoreCombined(image, x, y, channels, values, options_);
        }
    }
}

}  // namespace ombrix
