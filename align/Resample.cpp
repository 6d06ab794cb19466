#include "Resample.h"

namespace ombrix {
namespace {

template <typename Sample, int Channels>
void Interpolate(const LaneImage<Sample>& image, std::int64_t u, std::int64_t v, Sample* lanes) {
    const auto x0 = static_cast<int>(u >> kPositionBits);
    const auto y0 = static_cast<int>(v >> kPositionBits);
    const auto fx = static_cast<int>(u & (kPositionOne - 1));
    const auto fy = static_cast<int>(v & (kPositionOne - 1));
    const Sample* top =
        image.data + static_cast<std::size_t>(y0) * image.stride + Channels * static_cast<std::size_t>(x0);
    const Sample* bottom = y0 + 1 < image.height ? top + image.stride : top;
    const std::size_t right = x0 + 1 < image.width ? Channels : 0;
    for (int c = 0; c < Channels; ++c)
        lanes[c] = static_cast<Sample>(Bilinear(top[c], top[right + c], bottom[c], bottom[right + c], fx, fy));
}

// Along a row the numerators and the denominator grow by a fixed step, so
// positions come by adding; an affine transform's denominator is 2^32, and
// its division a shift.
template <typename Sample, int Channels>
void ResampleRowOf(const LaneImage<Sample>& image, const FixedTransform& transform, int y, int width, Sample* lanes,
                   std::uint8_t* covered) {
    const std::array<std::int64_t, 9>& q = transform.q;
    const std::int64_t lastU = std::int64_t{image.width - 1} << kPositionBits;
    const std::int64_t lastV = std::int64_t{image.height - 1} << kPositionBits;
    std::int64_t nu = q[1] * y + q[2];
    std::int64_t nv = q[4] * y + q[5];
    if (transform.affine) {
        constexpr int kShift = FixedTransform::kCoefficientBits - kPositionBits;
        for (int x = 0; x < width; ++x, nu += q[0], nv += q[3]) {
            const std::int64_t u = nu >> kShift;
            const std::int64_t v = nv >> kShift;
            covered[x] = u >= 0 && v >= 0 && u <= lastU && v <= lastV;
            if (covered[x])
                Interpolate<Sample, Channels>(image, u, v, lanes + Channels * static_cast<std::size_t>(x));
        }
        return;
    }
    std::int64_t d = q[7] * y + q[8];
    for (int x = 0; x < width; ++x, nu += q[0], nv += q[3], d += q[6]) {
        covered[x] = 0;
        if (d <= 0)
            continue;
        const __int128 su = __int128{nu} * kPositionOne;
        const __int128 sv = __int128{nv} * kPositionOne;
        const auto u = static_cast<std::int64_t>(su / d - (su % d != 0 && su < 0));
        const auto v = static_cast<std::int64_t>(sv / d - (sv % d != 0 && sv < 0));
        covered[x] = u >= 0 && v >= 0 && u <= lastU && v <= lastV;
        if (covered[x])
            Interpolate<Sample, Channels>(image, u, v, lanes + Channels * static_cast<std::size_t>(x));
    }
}

}  // namespace

template <typename Sample>
void ResampleRow(const LaneImage<Sample>& image, const FixedTransform& transform, int y, int width, Sample* lanes,
                 std::uint8_t* covered) {
    if (image.channels == 1)
        ResampleRowOf<Sample, 1>(image, transform, y, width, lanes, covered);
    else
        ResampleRowOf<Sample, 3>(image, transform, y, width, lanes, covered);
}

template void ResampleRow(const LaneImage<std::uint8_t>&, const FixedTransform&, int, int, std::uint8_t*,
                          std::uint8_t*);
template void ResampleRow(const LaneImage<std::uint16_t>&, const FixedTransform&, int, int, std::uint16_t*,
                          std::uint8_t*);

}  // namespace ombrix
