#include "FrameAligner.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "BitmapError.h"
#include "FrameRegistrar.h"
#include "ModuleLoader.h"
#include "OmbrixVersion.h"

namespace ombrix {
namespace {

const AlignEntryPoints& LoadedRegistration() {
    static std::once_flag once;
    static const AlignEntryPoints* entryPoints = nullptr;
    static std::string failure;
    std::call_once(once, [] {
        const auto entry =
            reinterpret_cast<AlignEntryFunction>(LoadModuleEntry("align.so", kAlignEntrySymbol, failure));
        if (!entry)
            return;
        const AlignEntryPoints* loaded = entry();
        if (std::strcmp(loaded->version, kOmbrixVersion) != 0) {
            failure = std::string("align.so belongs to Ombrix ") + loaded->version;
            return;
        }
        entryPoints = loaded;
    });
    if (!entryPoints)
        throw BitmapError("aligning could not be loaded (" + failure + ")");
    return *entryPoints;
}

// The product of 3 × 3 matrices a b.
std::array<double, 9> Product(const std::array<double, 9>& a, const std::array<double, 9>& b) {
    std::array<double, 9> p{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                p[3 * r + c] += a[3 * r + k] * b[3 * k + c];
    return p;
}

// A transform between grey copies as one between the images: a copy's pixel
// i covers the image's pixels r i to r i + r − 1, whose centre is
// r i + (r − 1) / 2.
FrameTransform FullSize(const FrameTransform& reduced, int reduction) {
    const double r = reduction;
    const double offset = (r - 1) / 2;
    const std::array<double, 9> toFull{r, 0, offset, 0, r, offset, 0, 0, 1};
    const std::array<double, 9> toReduced{1 / r, 0, -offset / r, 0, 1 / r, -offset / r, 0, 0, 1};
    FrameTransform full;
    full.m = Product(toFull, Product(reduced.m, toReduced));
    const double last = full.m[8];
    for (double& coefficient : full.m)
        coefficient /= last;
    return full;
}

}  // namespace

int RegistrationReduction(int width, int height) {
    const int longer = std::max(width, height);
    return std::max(1, (longer + kRegisteredSide - 1) / kRegisteredSide);
}

GreyImage ReducedGrey(const Bitmap& image, int reduction) {
    GreyImage grey;
    grey.width = image.Width() / reduction;
    grey.height = image.Height() / reduction;
    grey.pixels.resize(static_cast<std::size_t>(grey.width) * static_cast<std::size_t>(grey.height));
    std::vector<TColor> row(static_cast<std::size_t>(image.Width()));
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(grey.width));
    const auto block = static_cast<std::uint32_t>(reduction * reduction);
    for (int y = 0; y < grey.height; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int dy = 0; dy < reduction; ++dy) {
            image.ReadRow(y * reduction + dy, row.data());
            const TColor* color = row.data();
            for (std::uint32_t& sum : sums)
                for (int dx = 0; dx < reduction; ++dx, ++color)
                    sum += BlueOf(*color) + 2u * GreenOf(*color) + RedOf(*color);
        }
        for (int x = 0; x < grey.width; ++x)
            grey.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(grey.width) +
                        static_cast<std::size_t>(x)] =
                static_cast<std::uint8_t>((sums[static_cast<std::size_t>(x)] + 2 * block) / (4 * block));
    }
    return grey;
}

FrameAligner::FrameAligner(const Bitmap& reference, const AlignOptions& options)
    : width_(reference.Width()),
      height_(reference.Height()),
      reduction_(RegistrationReduction(reference.Width(), reference.Height())),
      registrar_(LoadedRegistration().makeRegistrar(ReducedGrey(reference, reduction_), options)) {}

FrameAligner::~FrameAligner() = default;

AlignBy FrameAligner::By() const {
    return registrar_->By();
}

FrameTransform FrameAligner::Align(const Bitmap& image) const {
    Registration registration;
    try {
        registration = registrar_->Register(ReducedGrey(image, reduction_));
    } catch (const std::exception& error) {
        // OpenCV's own checks: the image is not one it can register.
        throw FrameNotAlignedError(std::string("registration failed (") + error.what() + ")");
    }
    if (!registration.transform)
        throw FrameNotAlignedError(registration.refusal);
    const FrameTransform transform = FullSize(*registration.transform, reduction_);
    if (!transform.Representable())
        throw FrameNotAlignedError("it moved too far to be aligned");
    // An image whose transform leaves the reference's centre outside it
    // shares too little of the scene for its features to be trusted.
    const double centreX = (width_ - 1) / 2.0 + transform.ShiftX(width_, height_);
    const double centreY = (height_ - 1) / 2.0 + transform.ShiftY(width_, height_);
    if (!(centreX >= 0 && centreY >= 0 && centreX <= width_ - 1 && centreY <= height_ - 1))
        throw FrameNotAlignedError("it shares too little of the scene with the first image");
    return transform;
}

}  // namespace ombrix
