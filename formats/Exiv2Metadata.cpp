#include "Exiv2Metadata.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>

#include "BitmapError.h"
#include "OmbrixVersion.h"

namespace ombrix {
namespace {

// The tags of a file's first directory that describe the file's own image
// data, its thumbnail or where its other metadata lie: a result has its own.
constexpr std::uint16_t kImageDataTags[] = {
    254,   255, 256, 257, 258, 259, 262, 263, 266, 273, 277, 278, 279, 280, 281, 282, 283, 284,
    296,   317, 320, 322, 323, 324, 325, 330, 338, 339, 347, 513, 514, 529, 530, 531, 532,
    700,    // the XMP packet, carried on its own
    33723,  // IPTC data, not carried
    34665,  // where the EXIF directory lies
    34675,  // the ICC profile, carried on its own
    34853,  // where the GPS directory lies
};

bool IsImageDataTag(const Exiv2::Exifdatum& datum) {
    if (datum.groupName() != "Image")
        return datum.groupName() == "Thumbnail" || datum.groupName().rfind("SubImage", 0) == 0;
    return std::find(std::begin(kImageDataTags), std::end(kImageDataTags), datum.tag()) != std::end(kImageDataTags);
}

// Exiv2 would otherwise write its warnings to standard error, and its XMP
// toolkit must be set up before two threads use it.
void PrepareExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

std::string Reason(const Exiv2::AnyError& error) {
    return std::string("its metadata cannot be read (") + error.what() + ")";
}

}  // namespace

PictureMetadata ReadMetadataWithExiv2(const std::filesystem::path& path) {
    PrepareExiv2();
    PictureMetadata metadata;
    try {
        const auto image = Exiv2::ImageFactory::open(path.string());
        image->readMetadata();
        if (image->iccProfileDefined()) {
            const Exiv2::DataBuf* profile = image->iccProfile();
            metadata.iccProfile.assign(profile->pData_, profile->pData_ + profile->size_);
        }
        Exiv2::ExifData exif = image->exifData();
        for (auto datum = exif.begin(); datum != exif.end();)
            datum = IsImageDataTag(*datum) ? exif.erase(datum) : std::next(datum);
        if (!exif.empty()) {
            Exiv2::Blob blob;
            Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
            metadata.exif.assign(blob.begin(), blob.end());
        }
        metadata.xmp = image->xmpPacket();
    } catch (const Exiv2::AnyError& error) {
        throw BitmapError(path.string() + ": " + Reason(error));
    }
    return metadata;
}

std::vector<std::uint8_t> WriteMetadataWithExiv2(std::span<const std::uint8_t> file, const PictureMetadata& metadata,
                                                 const CompositeFacts& facts) {
    PrepareExiv2();
    try {
        const auto image = Exiv2::ImageFactory::open(file.data(), static_cast<long>(file.size()));
        image->readMetadata();
        Exiv2::ExifData exif = image->exifData();
        if (!metadata.exif.empty()) {
            Exiv2::ExifData carried;
            Exiv2::ExifParser::decode(carried, metadata.exif.data(), static_cast<std::uint32_t>(metadata.exif.size()));
            for (const Exiv2::Exifdatum& datum : carried)
                exif[datum.key()] = datum.value();
        }
        exif["Exif.Image.Software"] = std::string("Ombrix ") + kOmbrixVersion;
        exif["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(facts.width);
        exif["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(facts.height);
        exif["Exif.Photo.CompositeImage"] = static_cast<std::uint16_t>(2);
        Exiv2::UShortValue sources;
        sources.value_ = {static_cast<std::uint16_t>(std::min(facts.imagesCombined, 65535)),
                          static_cast<std::uint16_t>(std::min(facts.imagesCombined, 65535))};
        exif["Exif.Photo.SourceImageNumberOfCompositeImage"] = sources;
        image->setExifData(exif);
        if (!metadata.iccProfile.empty()) {
            Exiv2::DataBuf profile(metadata.iccProfile.data(), static_cast<long>(metadata.iccProfile.size()));
            image->setIccProfile(profile, false);
        }
        if (!metadata.xmp.empty()) {
            // As it is, not as Exiv2 would write it again.
            image->setXmpPacket(metadata.xmp);
            image->writeXmpFromPacket(true);
        }
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        io.open();
        const Exiv2::DataBuf written = io.read(io.size());
        io.close();
        return {written.pData_, written.pData_ + written.size_};
    } catch (const Exiv2::AnyError& error) {
        throw BitmapError(std::string("the metadata cannot be written (") + error.what() + ")");
    }
}

}  // namespace ombrix
