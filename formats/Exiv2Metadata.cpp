#include "Exiv2Metadata.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "BitmapError.h"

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

// SourceExposureTimesOfCompositeImage (EXIF 2.32), by its number: Exiv2 0.27
// knows it by name only from 0.27.4 on.
constexpr std::uint16_t kSourceExposureTimesTag = 0xA462;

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

std::uint64_t Gcd(std::uint64_t a, std::uint64_t b) {
    while (b != 0)
        a = std::exchange(b, a % b);
    return a;
}

// a + b, reduced; nothing when it does not fit 32 bits.
std::optional<ExposureTime> Sum(ExposureTime a, ExposureTime b) {
    const std::uint64_t divisor = Gcd(a.denominator, b.denominator);
    const std::uint64_t denominator = std::uint64_t{a.denominator} / divisor * b.denominator;
    const std::uint64_t numerator = std::uint64_t{a.numerator} * (denominator / a.denominator) +
                                    std::uint64_t{b.numerator} * (denominator / b.denominator);
    const std::uint64_t common = Gcd(numerator, denominator);
    if (numerator / common > UINT32_MAX || denominator / common > UINT32_MAX)
        return std::nullopt;
    return ExposureTime{static_cast<std::uint32_t>(numerator / common),
                        static_cast<std::uint32_t>(denominator / common)};
}

// The sum in microseconds when its exact value does not fit 32 bits, in
// seconds when that does not either.
ExposureTime Microseconds(const std::vector<ExposureTime>& times) {
    long double seconds = 0;
    for (const ExposureTime& time : times)
        seconds += static_cast<long double>(time.numerator) / time.denominator;
    const long double microseconds = std::round(seconds * 1e6L);
    if (microseconds > UINT32_MAX)
        return {static_cast<std::uint32_t>(std::min<long double>(std::round(seconds), UINT32_MAX)), 1};
    const auto numerator = static_cast<std::uint32_t>(microseconds);
    const auto common = static_cast<std::uint32_t>(Gcd(numerator, 1000000));
    return {numerator / common, 1000000 / common};
}

ExposureTime Total(const std::vector<ExposureTime>& times) {
    ExposureTime total{0, 1};
    for (const ExposureTime& time : times)
        if (const std::optional<ExposureTime> sum = Sum(total, time))
            total = *sum;
        else
            return Microseconds(times);
    return total;
}

bool Shorter(const ExposureTime& a, const ExposureTime& b) {
    return std::uint64_t{a.numerator} * b.denominator < std::uint64_t{b.numerator} * a.denominator;
}

std::string Reason(const Exiv2::AnyError& error) {
    return std::string("its metadata cannot be read (") + error.what() + ")";
}

}  // namespace

std::vector<std::uint8_t> SourceExposureTimes(const std::vector<ExposureTime>& times, bool bigEndian) {
    std::vector<std::uint8_t> value;
    const auto put = [&](std::uint32_t number, int bytes) {
        for (int i = 0; i < bytes; ++i)
            value.push_back(static_cast<std::uint8_t>(number >> (bigEndian ? 8 * (bytes - 1 - i) : 8 * i)));
    };
    const auto rational = [&](const ExposureTime& time) {
        put(time.numerator, 4);
        put(time.denominator, 4);
    };
    // Every picture was used: the figures of all of them and of those used
    // are the same.
    const ExposureTime total = Total(times);
    const auto [shortest, longest] = std::minmax_element(times.begin(), times.end(), Shorter);
    rational({0, 1});
    rational(total);
    rational(total);
    rational(*longest);
    rational(*longest);
    rational(*shortest);
    rational(*shortest);
    put(1, 2);
    put(static_cast<std::uint32_t>(times.size()), 2);
    for (const ExposureTime& time : times)
        rational(time);
    return value;
}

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

std::vector<std::uint8_t> WriteMetadataWithExiv2(std::span<const std::uint8_t> file, const ResultFacts& facts,
                                                 int width, int height) {
    const PictureMetadata& metadata = facts.carried;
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
        exif["Exif.Image.Software"] = facts.program;
        exif["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(width);
        exif["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(height);
        exif["Exif.Photo.CompositeImage"] = static_cast<std::uint16_t>(2);
        Exiv2::UShortValue sources;
        const auto combined = static_cast<std::uint16_t>(std::clamp(facts.framesCombined, 0, 65535));
        sources.value_ = {combined, combined};
        exif["Exif.Photo.SourceImageNumberOfCompositeImage"] = sources;
        // Its value is bytes, in the byte order the file's EXIF data are
        // written in: that order is settled here.
        if (image->byteOrder() == Exiv2::invalidByteOrder)
            image->setByteOrder(Exiv2::littleEndian);
        const Exiv2::ExifKey exposures(kSourceExposureTimesTag, "Photo");
        if (!facts.exposureTimes.empty() && std::ssize(facts.exposureTimes) == facts.framesCombined) {
            const std::vector<std::uint8_t> value =
                SourceExposureTimes(facts.exposureTimes, image->byteOrder() == Exiv2::bigEndian);
            Exiv2::DataValue times(Exiv2::undefined);
            times.read(value.data(), static_cast<long>(value.size()));
            exif[exposures.key()] = times;
        } else if (const auto carried = exif.findKey(exposures); carried != exif.end()) {
            exif.erase(carried);  // the first picture's own, if it was a composite
        }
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
