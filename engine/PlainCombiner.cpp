#include "PlainCombiner.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>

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

namespace {

// A pixel's blue, green and red as the aligned plain path reads them: through Pixel(),
// or at 16 bits a channel from the stored words.
std::array<std::uint16_t, 3> ChannelsAt(const Bitmap& frame, int x, int y) {
    if (IsWide(frame.Format())) {
        const std::uint8_t* pixel = frame.ScanLine(y) + 6 * x;
        std::array<std::uint16_t, 3> channels{};
        for (int c = 0; c < 3; ++c)
            channels[static_cast<std::size_t>(c)] = static_cast<std::uint16_t>(pixel[2 * c] | pixel[2 * c + 1] << 8);
        return channels;
    }
    const TColor color = frame.Pixel(x, y);
    return {BlueOf(color), GreenOf(color), RedOf(color)};
}

void StoreChannels(Bitmap& image, int x, int y, const std::array<std::uint16_t, 3>& combined) {
    if (IsWide(image.Format())) {
        std::uint8_t* pixel = image.ScanLine(y) + 6 * x;
        for (int c = 0; c < 3; ++c) {
            pixel[2 * c] = static_cast<std::uint8_t>(combined[static_cast<std::size_t>(c)]);
            pixel[2 * c + 1] = static_cast<std::uint8_t>(combined[static_cast<std::size_t>(c)] >> 8);
        }
    } else {
        image.SetPixel(x, y, MakeColor(combined[2], combined[1], combined[0]));
    }
}

// Every pixel of image, combined by the method's plain definition from the
// values gather(x, y, values) gives each channel.
template <typename Gather>
void CombineEachPixel(Bitmap& image, const CombineOptions& options, const Gather& gather) {
    const PlainDefinition plain = InfoOf(options.method).plain;
    std::vector<std::uint16_t> values[3];
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            for (std::vector<std::uint16_t>& channel : values)
                channel.clear();
            gather(x, y, values);
            std::array<std::uint16_t, 3> combined{};
            for (std::size_t c = 0; c < 3; ++c)
                combined[c] = plain(values[c], options);
            StoreChannels(image, x, y, combined);
        }
    }
}

}  // namespace

PlainAlignedCombiner::PlainAlignedCombiner(const CombineOptions& options) : options_(options) {}

void PlainAlignedCombiner::AddWorking(const Bitmap& working) {
    images_.push_back({working, std::nullopt});
}

void PlainAlignedCombiner::Add(const Bitmap& image, const FixedTransform& transform) {
    images_.push_back({image, transform});
}

void PlainAlignedCombiner::Finish(Bitmap& image) {
    CombineEachPixel(image, options_, [&](int x, int y, std::vector<std::uint16_t>(&values)[3]) {
        for (const auto& [frame, transform] : images_) {
            if (!transform) {
                const std::array<std::uint16_t, 3> channels = ChannelsAt(frame, x, y);
                for (std::size_t c = 0; c < 3; ++c)
                    values[c].push_back(channels[c]);
                continue;
            }
            const std::optional<SamplePoint> point = SampleAt(*transform, x, y, frame.Width(), frame.Height());
            if (!point)
                continue;
            const int right = std::min(point->x0 + 1, frame.Width() - 1);
            const int below = std::min(point->y0 + 1, frame.Height() - 1);
            const std::array<std::uint16_t, 3> p00 = ChannelsAt(frame, point->x0, point->y0);
            const std::array<std::uint16_t, 3> p01 = ChannelsAt(frame, right, point->y0);
            const std::array<std::uint16_t, 3> p10 = ChannelsAt(frame, point->x0, below);
            const std::array<std::uint16_t, 3> p11 = ChannelsAt(frame, right, below);
            for (std::size_t c = 0; c < 3; ++c)
                values[c].push_back(
                    static_cast<std::uint16_t>(Bilinear(p00[c], p01[c], p10[c], p11[c], point->fx, point->fy)));
        }
    });
}

}  // namespace ombrix
