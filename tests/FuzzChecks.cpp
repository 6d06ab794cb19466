/*
 * Carries out the three fuzz checks, each turning one raw input into a message of what went wrong
 * or std::nullopt. CheckOnePicture decodes the bytes, reads every row and round-trips the bitmap
 * through BMP. CheckOneChange writes the bytes before kFileSeparator to a temporary file, opens
 * it, overwrites it with the bytes after, then decodes and compares against the header taken
 * first. CheckOneRun cuts the input into files and runs them once on each path. A BitmapError
 * counts as a refusal, not a problem.
 */
#include "FuzzChecks.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "BmpCodec.h"
#include "DistillRun.h"
#include "FileNames.h"
#include "Picture.h"
#include "PictureMetadata.h"
#include "PictureSource.h"
#include "PlainPath.h"

namespace ombrix::test {
namespace {

// Pictures larger than this are left to the picture check: the plain path of a
// run reads every pixel one by one, and the run check is about the run.
constexpr std::int64_t kMostRunPixels = 512 * 512;

// Caps the files cut from one run input; the loop in CheckOneRun stops at this count.
constexpr int kMostFiles = 4;

std::optional<std::string> Differ(const Bitmap& a, const Bitmap& b, const char* what) {
    if (a == b)
        return std::nullopt;
    return std::string(what);
}

// Reads only the size, from whichever part OpenPicture filled: the row reader, the deferred
// picture's header, or the whole bitmap. A file it cannot open counts as small, so the run meets
// the refusal itself.
bool SmallEnough(const QString& path) {
    try {
        const OpenedPicture opened = OpenPicture(LocalPath(path));
        std::int64_t width = 0;
        std::int64_t height = 0;
        if (opened.rows) {
            width = opened.rows->Layout().Width();
            height = opened.rows->Layout().Height();
        } else if (opened.later) {
            width = opened.later->Header().width;
            height = opened.later->Header().height;
        } else {
            width = opened.whole.Width();
            height = opened.whole.Height();
        }
        // The product is taken in 64 bits: 512 × 512 = 262,144 passes, while 513 × 512 does not.
        return width * height <= kMostRunPixels;
    } catch (const BitmapError&) {
        return true;
    }
}

struct Run {
    Bitmap result;
    QStringList log;
};

Run RunOn(const QStringList& names, const CombineOptions& options, bool plain) {
    // A value of 1 or 0 picks the path for this run; it is set back to -1 once DistillToEnd
    // returns, before the next RunOn sets it again.
    ForcePlainPathForTesting(plain ? 1 : 0);
    NameListHost host(names);
    Run run;
    DistillToEnd(host, run.result, options);
    ForcePlainPathForTesting(-1);
    run.log = host.log;
    return run;
}

}  // namespace

std::optional<std::string> CheckOnePicture(const std::uint8_t* data, std::size_t size) {
    // The look for metadata in the headers of a first picture, whatever they hold.
    PictureSource source(data, size, "fuzz");
    for (const PictureFormat format : {PictureFormat::Jpeg, PictureFormat::Png, PictureFormat::Tiff})
        HoldsMetadata(source, format);
    try {
        const Bitmap bitmap = DecodePicture(data, size, "fuzz");
        std::vector<TColor> row(static_cast<std::size_t>(bitmap.Width()));
        for (int y = 0; y < bitmap.Height(); ++y)
            bitmap.ReadRow(y, row.data());
        const std::vector<std::uint8_t> saved = EncodeBmp(bitmap);
        const Bitmap reloaded = DecodeBmp(saved.data(), saved.size(), "saved.bmp");
        // A picture that is not wide must come back exactly equal; a wide one is compared instead
        // by size and by Pixel at each point.
        if (!IsWide(bitmap.Format()))
            return Differ(reloaded, bitmap, "the BMP saved does not load back equal");
        // BMP keeps 8 bits a channel: the colours as read.
        if (reloaded.Width() != bitmap.Width() || reloaded.Height() != bitmap.Height())
            return "the BMP saved of a 16-bit picture has another size";
        for (int y = 0; y < bitmap.Height(); ++y)
            for (int x = 0; x < bitmap.Width(); ++x)
                if (reloaded.Pixel(x, y) != bitmap.Pixel(x, y))
                    return "the BMP saved of a 16-bit picture has other colours";
    } catch (const BitmapError&) {
    }
    return std::nullopt;
}

std::optional<std::string> CheckOneChange(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find(kFileSeparator);
    if (cut == std::string_view::npos)
        return std::nullopt;
    const std::string_view checked = input.substr(0, cut);
    // The separator is six bytes; with input AB, separator, CD, the file first holds AB and is
    // then rewritten to CD.
    const std::string_view rewritten = input.substr(cut + std::strlen(kFileSeparator));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("picture"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(checked.data(), static_cast<qint64>(checked.size())) != static_cast<qint64>(checked.size()))
        return "cannot write the picture";
    file.close();
    try {
        const OpenedPicture opened = OpenPicture(LocalPath(path));
        // Only a picture whose decode is deferred can change between its check and its decode; any
        // other picture is left unchecked.
        if (!opened.later)
            return std::nullopt;
        // The resize trims the file to the rewritten length, so a shorter rewrite keeps no tail of
        // the bytes checked.
        if (!file.open(QIODevice::ReadWrite) ||
            file.write(rewritten.data(), static_cast<qint64>(rewritten.size())) !=
                static_cast<qint64>(rewritten.size()) ||
            !file.resize(static_cast<qint64>(rewritten.size())))
            return "cannot rewrite the picture";
        file.close();
        const Bitmap bitmap = opened.later->Decode({});
        const PictureHeader& header = opened.later->Header();
        if (bitmap.Width() != header.width || bitmap.Height() != header.height || bitmap.Format() != header.format ||
            bitmap.ColorTable() != header.table)
            return "the picture decoded is not the picture checked";
    } catch (const BitmapError&) {
    }
    return std::nullopt;
}

std::optional<std::string> CheckOneRun(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return std::nullopt;
    CombineOptions options;
    options.method = Methods()[data[0] % Methods().size()].method;
    // Both values come from the first byte: with 37, iterations = 1 + 7 % 5 = 3, and the method is
    // Methods()[37 % its count].
    options.iterations = 1 + data[0] / 5 % 5;

    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string_view separator(kFileSeparator);
    QTemporaryDir dir;
    QStringList names;
    for (std::size_t start = 0; names.size() < kMostFiles;) {
        // Each piece ends at the next separator or at the end of rest; a rest with no separator
        // gives one file.
        const std::size_t end = std::min(rest.find(separator, start), rest.size());
        const QString name = dir.filePath(QStringLiteral("file%1").arg(names.size()));
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(rest.data() + start, static_cast<qint64>(end - start)) != static_cast<qint64>(end - start))
            return "cannot write the run's files";
        file.close();
        // One file that is too large drops the whole run rather than running with fewer files.
        if (!SmallEnough(name))
            return std::nullopt;
        names << name;
        if (end == rest.size())
            break;
        start = end + separator.size();
    }

    const Run fast = RunOn(names, options, false);
    // A first file that fails only after its check leaves no result on the fast
    // path, where the plain path, reading it whole at its turn, goes on from a
    // default picture: the run says so, and there is nothing to compare.
    if (std::any_of(fast.log.begin(), fast.log.end(),
                    [](const QString& line) { return line.startsWith("-->ERROR: "); }))
        return std::nullopt;
    const Run plain = RunOn(names, options, true);
    return Differ(fast.result, plain.result, "the fast path's result differs from the plain path's");
}

}  // namespace ombrix::test
