// ombrix-distill: averages picture files (or the pictures of folders) into one image
// from the command line, with the same run and work log as the program.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "DistillRun.h"
#include "FileNames.h"
#include "FolderPictures.h"
#include "ImageFile.h"
#include "OmbrixVersion.h"

using namespace ombrix;

namespace {

enum ExitStatus { kAllAveraged = 0, kSavedWithErrors = 1, kNothingSaved = 2 };

void PrintError(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
}

QStringList ExpandInputs(const QStringList& inputs) {
    QStringList files;
    for (const QString& input : inputs) {
        if (!QFileInfo(input).isDir()) {
            files += input;
            continue;
        }
        for (const std::filesystem::path& file : ListFolderPictures(LocalPath(input), kAllPictures))
            files += DisplayName(file);
    }
    return files;
}

// The format the output's extension names; BMP for a name without one (such
// as /dev/stdout); nothing for an extension of no format the tool writes.
std::optional<PictureFormat> OutputFormat(const QString& output) {
    const std::filesystem::path path = LocalPath(output);
    if (!path.has_extension())
        return PictureFormat::Bmp;
    return FormatOfName(path);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ombrix-distill"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kOmbrixVersion));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Averages pictures into one. Each INPUT is a picture file (BMP, PNG, JPEG or TIFF, whatever its "
        "name) or a folder, whose pictures (names ending in .bmp, .png, .jpg, .jpeg, .tif or .tiff) are "
        "taken in natural name order. The first image decides the size and pixel format of the result; the "
        "others are scaled to it. OUTPUT is written in the format its extension names: .bmp, .png, .jpg or "
        ".jpeg, .tif or .tiff; a name without an extension is written as BMP.\n\n"
        "Exit status: 0 when every image was averaged and the result saved, 1 when the result was saved "
        "but the work log reports an error, 2 when nothing was saved."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption outputOption({QStringLiteral("o"), QStringLiteral("output")},
                                          QStringLiteral("Write the result to <OUTPUT>."), QStringLiteral("OUTPUT"));
    const QCommandLineOption qualityOption(QStringLiteral("quality"),
                                           QStringLiteral("JPEG quality, 1 to 100 (default 75)."), QStringLiteral("N"),
                                           QStringLiteral("75"));
    const QCommandLineOption progressiveOption(QStringLiteral("progressive"),
                                               QStringLiteral("Write a progressive JPEG."));
    parser.addOptions({outputOption, qualityOption, progressiveOption});
    parser.addPositionalArgument(QStringLiteral("INPUT"), QStringLiteral("Picture files or folders, in order."),
                                 QStringLiteral("INPUT..."));

    if (!parser.parse(QCoreApplication::arguments())) {
        PrintError(parser.errorText());
        return kNothingSaved;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(kAllAveraged);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();

    const QString output = parser.value(outputOption);
    if (output.isEmpty()) {
        PrintError(QStringLiteral("No output file given (-o OUTPUT)."));
        return kNothingSaved;
    }
    const std::optional<PictureFormat> format = OutputFormat(output);
    if (!format) {
        PrintError(QStringLiteral("Unknown output format: ") + output +
                   QStringLiteral(" (the extension must be .bmp, .png, .jpg, .jpeg, .tif or .tiff)."));
        return kNothingSaved;
    }
    if (*format != PictureFormat::Jpeg && (parser.isSet(qualityOption) || parser.isSet(progressiveOption))) {
        PrintError(QStringLiteral("--quality and --progressive are for JPEG output only."));
        return kNothingSaved;
    }
    JpegOptions jpeg;
    bool qualityOk = false;
    jpeg.quality = parser.value(qualityOption).toInt(&qualityOk);
    if (!qualityOk || jpeg.quality < 1 || jpeg.quality > 100) {
        PrintError(QStringLiteral("The JPEG quality must be a whole number from 1 to 100."));
        return kNothingSaved;
    }
    jpeg.progressive = parser.isSet(progressiveOption);

    const QStringList files = ExpandInputs(parser.positionalArguments());
    if (files.size() < 2) {
        PrintError(QStringLiteral("There must be at least two input bitmaps."));
        return kNothingSaved;
    }
    if (files.size() > kMaxImages) {
        PrintError(QStringLiteral("A maximum of 255 images can be distilled at once."));
        return kNothingSaved;
    }

    NameListHost host(files);
    host.onLogLine = [](const QString& line) {
        std::fputs(line.toLocal8Bit().constData(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    Bitmap result;
    DistillToEnd(host, result);

    if (result.Width() == 0) {
        PrintError(QStringLiteral("The run ended without a result; nothing was saved."));
        return kNothingSaved;
    }
    try {
        SavePicture(result, LocalPath(output), *format, jpeg);
    } catch (const std::exception& e) {
        PrintError(QStringLiteral("Unfortunately, the file: ") + output +
                   QStringLiteral(" could not be saved here and now."));
        PrintError(QString::fromStdString(e.what()));
        return kNothingSaved;
    }
    return host.LoggedError() ? kSavedWithErrors : kAllAveraged;
}
