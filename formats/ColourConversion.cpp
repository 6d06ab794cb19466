#include "ColourConversion.h"

#include <lcms2.h>

#include <bit>
#include <memory>
#include <string>

#include "BitmapError.h"

namespace ombrix {
namespace {

static_assert(std::endian::native == std::endian::little,
              "Rgb48 is little-endian, and lcms2's 16-bit layouts are the machine's own");

struct ContextDeleter {
    void operator()(cmsContext context) const { cmsDeleteContext(context); }
};
struct ProfileDeleter {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
struct TransformDeleter {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using Context = std::unique_ptr<std::remove_pointer_t<cmsContext>, ContextDeleter>;
using Profile = std::unique_ptr<void, ProfileDeleter>;
using Transform = std::unique_ptr<void, TransformDeleter>;

Profile Open(cmsContext context, std::span<const std::uint8_t> bytes, const char* whose) {
    Profile profile(bytes.empty()
                        ? cmsCreate_sRGBProfileTHR(context)
                        : cmsOpenProfileFromMemTHR(context, bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
    if (!profile)
        throw BitmapError(std::string(whose) + " colour profile cannot be read");
    if (cmsGetColorSpace(profile.get()) != cmsSigRgbData)
        throw BitmapError(std::string(whose) + " colour profile is not an RGB profile");
    return profile;
}

}  // namespace

void ConvertWithLcms(Bitmap& rgb48, std::span<const std::uint8_t> from, std::span<const std::uint8_t> to,
                     bool perPixel) {
    if (rgb48.Format() != PixelFormat::Rgb48)
        throw BitmapError("only pictures of 16 bits a channel are converted");
    // A context of its own: conversions may run on several threads at once.
    const Context context(cmsCreateContext(nullptr, nullptr));
    if (!context)
        throw BitmapError("Little CMS cannot start");
    const Profile source = Open(context.get(), from, "its");
    const Profile target = Open(context.get(), to, "the first image's");
    const Transform transform(cmsCreateTransformTHR(context.get(), source.get(), TYPE_BGR_16, target.get(), TYPE_BGR_16,
                                                    INTENT_RELATIVE_COLORIMETRIC, 0));
    if (!transform)
        throw BitmapError("Little CMS cannot convert between the two profiles");
    const auto width = static_cast<cmsUInt32Number>(rgb48.Width());
    const auto height = static_cast<cmsUInt32Number>(rgb48.Height());
    if (width == 0 || height == 0)
        return;
    if (perPixel) {
        for (cmsUInt32Number y = 0; y < height; ++y) {
            std::uint8_t* row = rgb48.ScanLine(static_cast<int>(y));
            for (cmsUInt32Number x = 0; x < width; ++x)
                cmsDoTransform(transform.get(), row + x * 6, row + x * 6, 1);
        }
        return;
    }
    const auto stride = static_cast<cmsUInt32Number>(rgb48.Stride());
    cmsDoTransformLineStride(transform.get(), rgb48.ScanLine(0), rgb48.ScanLine(0), width, height, stride, stride, 0,
                             0);
}

}  // namespace ombrix
