#include "FrameProfiles.h"

#include "BitmapError.h"
#include "ColourProfile.h"
#include "Picture.h"
#include "PlainPath.h"

namespace ombrix {
namespace {

QString Described(const std::vector<std::uint8_t>& profile) {
    return QString::fromStdString(DescribeProfile(profile));
}

QString Difference(const std::vector<std::uint8_t>& profile, const std::vector<std::uint8_t>& first) {
    if (profile.empty())
        return QStringLiteral("it has no colour profile; the first image's is %1").arg(Described(first));
    if (first.empty())
        return QStringLiteral("its colour profile (%1) is not the first image's, which has none")
            .arg(Described(profile));
    return QStringLiteral("its colour profile (%1) is not the first image's (%2)")
        .arg(Described(profile), Described(first));
}

// The reason of a failure to read the file's profile, without the file's name
// that leads it: the notes name the file themselves.
QString ReasonOf(const BitmapError& error, const std::filesystem::path& path) {
    const std::string reason = error.what();
    const std::string prefix = path.string() + ": ";
    return QString::fromStdString(reason.starts_with(prefix) ? reason.substr(prefix.size()) : reason);
}

}  // namespace

ProfileCheck FrameProfiles::Check(const std::filesystem::path& path) const {
    ProfileCheck check;
    try {
        check.profile = ColourProfileOfFile(path);
    } catch (const BitmapError& error) {
        if (converting_)
            throw;
        check.difference = ReasonOf(error, path);
        return check;
    }
    if (check.profile != first_) {
        check.difference = Difference(check.profile, first_);
        check.convert = converting_;
    }
    return check;
}

ProfileCheck FrameProfiles::CheckWithout() const {
    ProfileCheck check;
    if (!first_.empty()) {
        check.difference = Difference(check.profile, first_);
        check.convert = converting_;
    }
    return check;
}

Bitmap FrameProfiles::AsCombined(Bitmap picture, const ProfileCheck& check, const std::filesystem::path& path) const {
    if (!check.convert)
        return picture;
    return ConvertedColours(picture, check.profile, first_, PlainPathForced(), path.string());
}

Bitmap FrameProfiles::Load(const std::filesystem::path& path) const {
    if (!converting_)
        return LoadPicture(path);
    const ProfileCheck check = Check(path);
    return AsCombined(LoadPicture(path), check, path);
}

std::vector<std::uint8_t> FirstProfileOf(const std::filesystem::path& path, std::optional<QString>& unreadable) {
    try {
        return ColourProfileOfFile(path);
    } catch (const BitmapError& error) {
        unreadable = ReasonOf(error, path) + QStringLiteral("; the first image is taken as having none");
        return {};
    }
}

}  // namespace ombrix
