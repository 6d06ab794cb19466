#pragma once

// What a run does with the colour profiles of its images: each is compared
// with the first image's, a difference is told, and with
// CombineOptions::convertProfiles the image is converted into the first
// image's profile before it is combined.

#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "Bitmap.h"

namespace ombrix {

// An image's profile as a run found it at the image's turn.
struct ProfileCheck {
    std::vector<std::uint8_t> profile;
    // How it differs from the first image's, as ProfileDiffers says it; none
    // when it does not.
    std::optional<QString> difference;
    bool convert = false;
};

class FrameProfiles {
public:
    FrameProfiles(std::vector<std::uint8_t> first, bool converting)
        : first_(std::move(first)), converting_(converting) {}

    // The file's profile, read from its headers alone (ColourProfileOfFile).
    // Throws BitmapError naming the file when it must be converted and its
    // profile cannot be read; otherwise such a profile is a difference.
    ProfileCheck Check(const std::filesystem::path& path) const;
    // The same for an image known to carry no profile (a BMP file's rows).
    ProfileCheck CheckWithout() const;

    // The picture as the run combines it: converted when check says so.
    Bitmap AsCombined(Bitmap picture, const ProfileCheck& check, const std::filesystem::path& path) const;

    // The file read whole as the run combines it, its profile checked again.
    Bitmap Load(const std::filesystem::path& path) const;

private:
    std::vector<std::uint8_t> first_;
    bool converting_;
};

// The profile of the run's first file, and the reason it could not be read,
// when it could not (the run then takes the first image as having none).
std::vector<std::uint8_t> FirstProfileOf(const std::filesystem::path& path, std::optional<QString>& unreadable);

}  // namespace ombrix
