// ombrix-distill: averages picture files (or the pictures of folders) into one image
// from the command line, with the same run and work log as the program.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <unistd.h>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "AlignOptions.h"
#include "CombineMethod.h"
#include "DistillRun.h"
#include "FileNames.h"
#include "FolderPictures.h"
#include "ImageFile.h"
#include "OmbrixVersion.h"
#include "OutputFormats.h"
#include "ReplacingFile.h"

using namespace ombrix;

namespace {

enum ExitStatus { kAllAveraged = 0, kSavedWithErrors = 1, kNothingSaved = 2 };

// Ends the tool before anything is saved: the lines go to standard error.
struct Refusal {
    QStringList lines;
};

[[noreturn]] void Refuse(const QString& line) {
    throw Refusal{{line}};
}

QString SaveFailureMessage(const QString& output) {
    return QStringLiteral("Unfortunately, the file: ") + output + QStringLiteral(" could not be saved here and now.");
}

QString SystemReason(int error) {
    return QString::fromStdString(std::generic_category().message(error));
}

// What the command line asks for.
struct Settings {
    QString output;
    bool toStandardOutput = false;  // -o -
    PictureFormat format = PictureFormat::Bmp;
    JpegOptions jpeg;
    bool quiet = false;
    bool strict = false;
    CombineOptions combine;
    QStringList inputs;         // picture files and folders, in order
    QStringList fileLists;      // files of input names; "-" is standard input
    char listSeparator = '\n';  // between the names of those files
};

// The format the output's extension names; BMP for a name without one (such
// as /dev/stdout); nothing for an extension of no format the tool writes.
std::optional<PictureFormat> OutputFormat(const QString& output) {
    const std::filesystem::path path = LocalPath(output);
    if (!path.has_extension())
        return PictureFormat::Bmp;
    return SavingFormatOfName(path);
}

// A number of at most two decimals ("3", "2.5", "2.75") in hundredths.
std::optional<int> Hundredths(const QString& text) {
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    const QString whole = point < 0 ? text : text.left(point);
    const QString fraction = point < 0 ? QString() : text.mid(point + 1);
    const auto digitsOnly = [](const QString& digits) {
        return std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; });
    };
    if (whole.isEmpty() || whole.size() > 6 || fraction.size() > 2 || (point >= 0 && fraction.isEmpty()) ||
        !digitsOnly(whole) || !digitsOnly(fraction))
        return std::nullopt;
    return whole.toInt() * 100 + (fraction + QStringLiteral("00")).left(2).toInt();
}

QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString SettingValue(const MethodSetting& setting, int value) {
    return QString::fromStdString(SettingText(setting, value));
}

// "a, b and c" (or "a, b or c").
QString JoinedList(const QStringList& items, const QString& lastJoin) {
    if (items.size() < 2)
        return items.join(QString());
    return items.first(items.size() - 1).join(QStringLiteral(", ")) + u' ' + lastJoin + u' ' + items.last();
}

// "bmp, png, jpeg or tiff": the words --format takes.
QString FormatOptionNamesText() {
    QStringList names;
    for (const PictureFormatEntry& entry : PictureFormats())
        if (entry.encode != nullptr)
            names << QString::fromStdString(FormatOptionName(entry));
    return JoinedList(names, QStringLiteral("or"));
}

// The method table's names are lower case; any case is taken (ASCII only, so
// that no locale's folding changes a name).
std::optional<CombineMethod> MethodOfAnyCase(const QString& name) {
    std::string lower = name.toStdString();
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return MethodOfName(lower);
}

QString DefaultMethodName() {
    return Text(MethodName(CombineOptions{}.method));
}

// "mean, median, min, max or clipped".
QString MethodNames() {
    QStringList names;
    for (const MethodInfo& method : Methods())
        names << Text(method.name);
    return JoinedList(names, QStringLiteral("or"));
}

// The help's paragraph on the methods: each by its name and what it does, one
// after the other; methods whose names say it all are named together ("min
// and max").
QString MethodsHelp() {
    QStringList described;
    QStringList namedOnly;
    const auto nameTogether = [&] {
        if (!namedOnly.isEmpty())
            described << JoinedList(namedOnly, QStringLiteral("and"));
        namedOnly.clear();
    };
    for (const MethodInfo& method : Methods()) {
        QString text = Text(method.name);
        if (!method.help.empty())
            text += QStringLiteral(", ") + Text(method.help);
        if (method.method == CombineOptions{}.method)
            text += QStringLiteral(" (the default)");
        if (method.help.empty()) {
            namedOnly << text;
        } else {
            nameTogether();
            described << text;
        }
    }
    nameTogether();
    return QStringLiteral(
               "Methods (--method), each per pixel and channel over the values the images give it once scaled to "
               "the first: ") +
           described.join(QStringLiteral("; ")) + u'.';
}

QString MethodOptionHelp() {
    QStringList names;
    for (const MethodInfo& method : Methods())
        names << Text(method.name) +
                     (method.method == CombineOptions{}.method ? QStringLiteral(" (the default)") : QString());
    return QStringLiteral("How the images are combined: ") + JoinedList(names, QStringLiteral("or")) +
           QStringLiteral(", in any letter case.");
}

// The help of --depth: each depth by its name and what it gives.
QString DepthOptionHelp() {
    QStringList depths;
    for (const DepthInfo& depth : Depths())
        depths << Text(depth.name) + QStringLiteral(": ") + Text(depth.help) +
                      (depth.depth == CombineOptions{}.depth ? QStringLiteral(" (the default)") : QString());
    return QStringLiteral("What the result holds of each channel: ") + depths.join(QStringLiteral("; ")) +
           QLatin1Char('.');
}

QString DepthNames() {
    QStringList names;
    for (const DepthInfo& depth : Depths())
        names << Text(depth.name);
    return JoinedList(names, QStringLiteral("or"));
}

// What the methods that take setting call it: "the clipped mean's".
QString OwnersOf(const MethodSetting& setting) {
    QStringList owners;
    for (const MethodInfo& method : Methods())
        if (method.Takes(setting))
            owners << Text(method.prose) + QStringLiteral("'s");
    return JoinedList(owners, QStringLiteral("or"));
}

// "The clipped mean's kappa, 1.00 to 100.00 (default 3.00)."
QString SettingOptionHelp(const MethodSetting& setting) {
    QString owners = OwnersOf(setting);
    owners.front() = owners.front().toUpper();
    return QStringLiteral("%1 %2, %3 to %4 (default %5).")
        .arg(owners, Text(setting.what), SettingValue(setting, setting.least), SettingValue(setting, setting.most),
             SettingValue(setting, setting.byDefault));
}

// "--kappa and --iterations are for the clipped mean only.": the options of
// the methods that take setting, and those methods.
QString OnlyForItsMethods(const MethodSetting& setting) {
    QStringList options;
    QStringList methods;
    for (const MethodInfo& method : Methods()) {
        if (!method.Takes(setting))
            continue;
        methods << Text(method.prose);
        for (const MethodSetting* taken : method.settings)
            if (const QString option = QStringLiteral("--") + Text(taken->option); !options.contains(option))
                options << option;
    }
    return QStringLiteral("%1 %2 for %3 only.")
        .arg(JoinedList(options, QStringLiteral("and")),
             options.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"),
             JoinedList(methods, QStringLiteral("or")));
}

// "shift, rigid, similar or homography".
QString AlignModelNames() {
    QStringList names;
    for (const AlignModelInfo& model : AlignModels())
        names << Text(model.name);
    return JoinedList(names, QStringLiteral("or"));
}

QString AlignOptionHelp() {
    QStringList models;
    for (const AlignModelInfo& model : AlignModels())
        models << Text(model.name) + QStringLiteral(" (") + Text(model.help) + u')';
    return QStringLiteral(
               "Align each image to the first before combining them, allowing for <MODEL>: %1. rigid suits "
               "handheld bursts and tracked skies. Each pixel is combined over the images that cover it; an image "
               "that cannot be aligned is left out (exit status 1).")
        .arg(JoinedList(models, QStringLiteral("or")));
}

// The tool's options. An option is a member, added to the parser in the
// constructor and read into Settings in Read().
class CommandLine {
public:
    CommandLine() {
        const QString description = QStringLiteral(
            "Combines pictures into one. Each INPUT is a picture file (%2, whatever its "
            "name) or a folder, whose pictures (names ending in %1, in any letter case) are taken in natural "
            "name order. The first image decides the size and pixel format of the result; the others are scaled "
            "to it. With --depth 16 or float, the result holds 16 bits or floating point a channel whatever the "
            "first image holds. OUTPUT is written in the format --format names, else in the one its extension names "
            "(%4); a "
            "name without an extension is written as BMP. An existing OUTPUT is replaced once the new file is "
            "complete; a named pipe or a device is written directly; - is standard output, which must not be a "
            "terminal. OUTPUT is checked before any input is read.\n\n"
            "The work log goes to standard output (unless the result does); after each error line, the reason "
            "goes to standard error, and so does a note on each image whose colour profile is not the first "
            "image's. When standard error is a terminal, it shows how many images have been "
            "read.\n\n"
            "%3\n\n"
            "Exit status: 0 when every image was combined and the result saved, 1 when the result was saved "
            "but the work log reports an error, 2 when nothing was saved (the first input, or with --strict "
            "any input, could not be read; a wrong command line; the output could not be written).");
        parser_.setApplicationDescription(description.arg(QString::fromStdString(ExtensionsText()),
                                                          QString::fromStdString(FormatNamesText()), MethodsHelp(),
                                                          QString::fromStdString(SavingExtensionsText())));
        parser_.addOptions({help_, version_, output_, format_, quality_, progressive_, method_, kappa_, iterations_,
                            depth_, convertProfiles_, align_, alignBy_, strict_, quiet_, filesFrom_, null_});
        parser_.addPositionalArgument(QStringLiteral("INPUT"), QStringLiteral("Picture files or folders, in order."),
                                      QStringLiteral("[INPUT...]"));
    }

    // Answers --help and --version itself (and exits); throws Refusal for a
    // command line it cannot follow.
    Settings Read(const QStringList& arguments) {
        if (!parser_.parse(arguments))
            Refuse(parser_.errorText());
        if (parser_.isSet(help_))
            parser_.showHelp(kAllAveraged);
        if (parser_.isSet(version_))
            parser_.showVersion();

        Settings settings;
        settings.output = parser_.value(output_);
        if (settings.output.isEmpty())
            Refuse(QStringLiteral("No output file given (-o OUTPUT)."));
        settings.toStandardOutput = settings.output == QLatin1String("-");
        if (parser_.isSet(format_)) {
            const std::optional<PictureFormat> named = OutputFormatOfName(parser_.value(format_).toStdString());
            if (!named)
                Refuse(QStringLiteral("Unknown format: ") + parser_.value(format_) + QStringLiteral(" (") +
                       FormatOptionNamesText() + QStringLiteral(")."));
            settings.format = *named;
        } else if (!settings.toStandardOutput) {
            const std::optional<PictureFormat> format = OutputFormat(settings.output);
            if (!format)
                Refuse(QStringLiteral("Unknown output format: ") + settings.output +
                       QStringLiteral(" (the extension must be ") + QString::fromStdString(SavingExtensionsText()) +
                       QStringLiteral("; --format names one for any name)."));
            settings.format = *format;
        }
        if (settings.format != PictureFormat::Jpeg && (parser_.isSet(quality_) || parser_.isSet(progressive_)))
            Refuse(QStringLiteral("--quality and --progressive are for JPEG output only."));
        bool qualityOk = false;
        settings.jpeg.quality = parser_.value(quality_).toInt(&qualityOk);
        if (!qualityOk || settings.jpeg.quality < 1 || settings.jpeg.quality > 100)
            Refuse(QStringLiteral("The JPEG quality must be a whole number from 1 to 100."));
        settings.jpeg.progressive = parser_.isSet(progressive_);
        settings.combine = ReadMethod();
        settings.combine.depth = ReadDepth();
        settings.combine.convertProfiles = parser_.isSet(convertProfiles_);
        // A result the format cannot hold costs no reading.
        if (settings.combine.depth == ResultDepth::Float && !EntryOf(settings.format).keepsFloat)
            Refuse(QStringLiteral("A result of floating point (--depth float) cannot be saved as %1; save it as %2.")
                       .arg(QString::fromLatin1(EntryOf(settings.format).name),
                            QString::fromStdString(FloatFormatNamesText())));
        settings.quiet = parser_.isSet(quiet_);
        settings.strict = parser_.isSet(strict_);
        settings.inputs = parser_.positionalArguments();
        settings.fileLists = parser_.values(filesFrom_);
        if (parser_.isSet(null_))
            settings.listSeparator = '\0';
        return settings;
    }

private:
    CombineOptions ReadMethod() const {
        CombineOptions combine;
        const std::optional<CombineMethod> method = MethodOfAnyCase(parser_.value(method_));
        if (!method)
            Refuse(QStringLiteral("Unknown method: ") + parser_.value(method_) + QStringLiteral(" (") + MethodNames() +
                   QStringLiteral(")."));
        combine.method = *method;
        for (const auto& [option, setting] : {std::pair{&kappa_, &kKappa}, std::pair{&iterations_, &kClipIterations}})
            if (parser_.isSet(*option) && !InfoOf(combine.method).Takes(*setting))
                Refuse(OnlyForItsMethods(*setting));
        const std::optional<int> kappa = Hundredths(parser_.value(kappa_));
        if (!kappa || *kappa < kKappa.least || *kappa > kKappa.most)
            Refuse(QStringLiteral("Kappa must be a number from %1 to %2, of at most two decimals.")
                       .arg(SettingValue(kKappa, kKappa.least), SettingValue(kKappa, kKappa.most)));
        combine.kappaHundredths = *kappa;
        bool iterationsOk = false;
        combine.iterations = parser_.value(iterations_).toInt(&iterationsOk);
        if (!iterationsOk || combine.iterations < kClipIterations.least || combine.iterations > kClipIterations.most)
            Refuse(QStringLiteral("The iterations must be a whole number from %1 to %2.")
                       .arg(kClipIterations.least)
                       .arg(kClipIterations.most));
        if (parser_.isSet(align_)) {
            const std::optional<AlignModel> model = AlignModelOfName(parser_.value(align_).toStdString());
            if (!model)
                Refuse(QStringLiteral("Unknown alignment: ") + parser_.value(align_) + QStringLiteral(" (") +
                       AlignModelNames() + QStringLiteral(")."));
            combine.align = {.on = true, .model = *model};
        }
        const std::optional<AlignBy> by = AlignByOfName(parser_.value(alignBy_).toStdString());
        if (!by)
            Refuse(QStringLiteral("Unknown --align-by: ") + parser_.value(alignBy_) +
                   QStringLiteral(" (auto, features or stars)."));
        if (parser_.isSet(alignBy_) && !combine.align.on)
            Refuse(QStringLiteral("--align-by is for aligning only (--align MODEL)."));
        combine.align.by = *by;
        return combine;
    }

    ResultDepth ReadDepth() const {
        const std::optional<ResultDepth> depth = DepthOfName(parser_.value(depth_).toLower().toStdString());
        if (!depth)
            Refuse(QStringLiteral("Unknown depth: ") + parser_.value(depth_) + QStringLiteral(" (") + DepthNames() +
                   QStringLiteral(")."));
        return *depth;
    }

    QCommandLineParser parser_;
    // Not the parser's own help option, which would bring --help-all and
    // Qt's options with it, none of them the tool's.
    const QCommandLineOption help_{{QStringLiteral("h"), QStringLiteral("help")},
                                   QStringLiteral("Show this help and exit.")};
    const QCommandLineOption version_{{QStringLiteral("v"), QStringLiteral("version")},
                                      QStringLiteral("Show the version and exit.")};
    const QCommandLineOption output_{{QStringLiteral("o"), QStringLiteral("output")},
                                     QStringLiteral("Write the result to <OUTPUT>; - is standard output."),
                                     QStringLiteral("OUTPUT")};
    const QCommandLineOption format_{
        QStringLiteral("format"),
        QStringLiteral("Write the result as <FORMAT>: %1, in any letter case, whatever OUTPUT's extension (BMP for "
                       "standard output unless given).")
            .arg(FormatOptionNamesText()),
        QStringLiteral("FORMAT")};
    const QCommandLineOption quality_{QStringLiteral("quality"), QStringLiteral("JPEG quality, 1 to 100 (default 75)."),
                                      QStringLiteral("N"), QStringLiteral("75")};
    const QCommandLineOption progressive_{QStringLiteral("progressive"), QStringLiteral("Write a progressive JPEG.")};
    const QCommandLineOption method_{QStringLiteral("method"), MethodOptionHelp(), QStringLiteral("METHOD"),
                                     DefaultMethodName()};
    const QCommandLineOption kappa_{Text(kKappa.option), SettingOptionHelp(kKappa), QStringLiteral("K"),
                                    SettingValue(kKappa, kKappa.byDefault)};
    const QCommandLineOption iterations_{Text(kClipIterations.option), SettingOptionHelp(kClipIterations),
                                         QStringLiteral("N"), SettingValue(kClipIterations, kClipIterations.byDefault)};
    const QCommandLineOption depth_{QStringLiteral("depth"), DepthOptionHelp(), QStringLiteral("DEPTH"),
                                    Text(InfoOf(CombineOptions{}.depth).name)};
    const QCommandLineOption convertProfiles_{
        QStringLiteral("convert-profiles"),
        QStringLiteral("Convert each image whose colour profile is not the first image's into the first image's "
                       "profile before combining (an image without one is taken as sRGB). Without it, such an "
                       "image is combined as it is, with a note on standard error.")};
    const QCommandLineOption align_{QStringLiteral("align"), AlignOptionHelp(), QStringLiteral("MODEL")};
    const QCommandLineOption alignBy_{
        QStringLiteral("align-by"),
        QStringLiteral("What aligning goes by: features (corners and edges of photographs), stars (star fields, "
                       "matched by the triangles their stars make, however far the frames moved and turned) or auto "
                       "(the default: stars when the first image is a star field)."),
        QStringLiteral("CONTENT"), QStringLiteral("auto")};
    const QCommandLineOption strict_{
        QStringLiteral("strict"),
        QStringLiteral("Save nothing unless every input is read: inputs that do not exist are named before the run, "
                       "and any input that cannot be read leaves OUTPUT as it was (exit status 2).")};
    const QCommandLineOption quiet_{{QStringLiteral("q"), QStringLiteral("quiet")},
                                    QStringLiteral("Write no work log to standard output.")};
    const QCommandLineOption filesFrom_{
        QStringLiteral("files-from"),
        QStringLiteral("Take further inputs from <FILE>, one a line, after those of the command line; - is standard "
                       "input. May be given more than once."),
        QStringLiteral("FILE")};
    const QCommandLineOption null_{{QStringLiteral("0"), QStringLiteral("null")},
                                   QStringLiteral("The names in --files-from lists end with a null byte, not a line "
                                                  "end (as find -print0 writes them).")};
};

// The names of a list file, each ended by separator; empty names are skipped.
QStringList ReadFileList(const QString& listName, char separator) {
    QFile list(listName);
    const bool opened =
        listName == QLatin1String("-") ? list.open(stdin, QIODevice::ReadOnly) : list.open(QIODevice::ReadOnly);
    const QByteArray bytes = opened ? list.readAll() : QByteArray();
    if (!opened || list.error() != QFileDevice::NoError) {
        Refuse(QStringLiteral("The list of inputs ") + listName + QStringLiteral(" cannot be read: ") +
               list.errorString() + QLatin1Char('.'));
    }
    QStringList names;
    for (const QByteArray& line : bytes.split(separator))
        if (!line.isEmpty())
            names += DisplayName(line.toStdString());
    return names;
}

// The run's list: each input that is a folder stands for its pictures. A
// folder of no picture the tool reads adds a line to notes, for the log.
QStringList ExpandInputs(const QStringList& inputs, QStringList& notes) {
    QStringList files;
    for (const QString& input : inputs) {
        const std::filesystem::path path = LocalPath(input);
        std::error_code error;
        if (!std::filesystem::is_directory(path, error)) {
            files += input;
            continue;
        }
        // "frames/" and "frames" give the same names: "frames/1.png".
        QString folder = input;
        while (folder.size() > 1 && folder.endsWith(u'/'))
            folder.chop(1);
        std::size_t skipped = 0;
        const std::vector<std::filesystem::path> pictures =
            ListFolderPictures(LocalPath(folder), AllPictureTypes(), error, &skipped);
        if (error)
            Refuse(QStringLiteral("The folder ") + input + QStringLiteral(" cannot be listed: ") +
                   QString::fromStdString(error.message()) + QLatin1Char('.'));
        if (pictures.empty() && skipped > 0)
            notes += QStringLiteral("The folder %1 holds no picture file that Ombrix reads: %2 %3 skipped.")
                         .arg(input)
                         .arg(skipped)
                         .arg(skipped == 1 ? QStringLiteral("file") : QStringLiteral("files"));
        for (const std::filesystem::path& file : pictures)
            files += DisplayName(file);
    }
    return files;
}

// Standard output and standard error during a run: the work log on standard
// output for as long as someone reads it, the reason after each error line and
// a progress line on standard error.
class Console {
public:
    Console(bool showLog, qsizetype imageCount)
        : showLog_(showLog), showProgress_(::isatty(STDERR_FILENO) == 1), imageCount_(imageCount) {}

    void LogLine(const QString& line) {
        if (showLog_) {
            ClearProgress();
            WriteLog(QByteArray::fromStdString(LocalName(line)) + '\n');
        }
        DrawProgress();
    }

    // Each failure's reason goes to standard error, with or without the log.
    void Event(const RunEvent& event) {
        if (std::holds_alternative<ImageRead>(event)) {
            ++imagesRead_;
            DrawProgress();
        } else if (const auto* failed = std::get_if<FileFailed>(&event)) {
            ClearProgress();
            Error(failed->reason.startsWith(failed->name) ? failed->reason
                                                          : failed->name + QStringLiteral(": ") + failed->reason);
            DrawProgress();
        } else if (const auto* notAligned = std::get_if<ImageNotAligned>(&event)) {
            ClearProgress();
            Error(notAligned->name + QStringLiteral(": ") + notAligned->reason);
            DrawProgress();
        } else if (const auto* differs = std::get_if<ProfileDiffers>(&event)) {
            ClearProgress();
            Error(differs->name + QStringLiteral(": note: ") + NoteOf(*differs));
            DrawProgress();
        } else if (const auto* runFailed = std::get_if<RunFailed>(&event)) {
            ClearProgress();
            Error(runFailed->reason);
        }
    }

    void EndProgress() { ClearProgress(); }

    static void Error(const QString& line) { std::fputs((LocalName(line) + '\n').c_str(), stderr); }

private:
    void WriteLog(const QByteArray& bytes) {
        if (std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout) ==
                static_cast<std::size_t>(bytes.size()) &&
            std::fflush(stdout) == 0)
            return;
        // A reader that has gone (the end of a pipeline that needs no more)
        // ends the log, not the run; any other failure is worth a word.
        const int error = errno;
        showLog_ = false;
        if (error != EPIPE)
            Error(QStringLiteral("The work log cannot be written to standard output: ") + SystemReason(error) +
                  QStringLiteral("; the run goes on."));
    }

    void DrawProgress() {
        if (!showProgress_ || imagesRead_ == 0)
            return;
        const QByteArray text = QStringLiteral("%1 of %2 images read").arg(imagesRead_).arg(imageCount_).toLocal8Bit();
        std::fputs(("\r" + text).constData(), stderr);
        progressWidth_ = text.size();
    }

    void ClearProgress() {
        if (progressWidth_ == 0)
            return;
        std::fputs(("\r" + QByteArray(progressWidth_, ' ') + "\r").constData(), stderr);
        progressWidth_ = 0;
    }

    bool showLog_;
    bool showProgress_;
    qsizetype imageCount_;
    qsizetype imagesRead_ = 0;
    qsizetype progressWidth_ = 0;
};

// With --strict, every input named that does not exist, all at once, before
// anything is read.
void RefuseMissingInputs(const QStringList& inputs) {
    QStringList lines;
    for (const QString& input : inputs) {
        std::error_code error;
        // Not found sets the error too; any other (a folder on the way that may
        // not be entered) also keeps the input from being read.
        if (std::filesystem::status(LocalPath(input), error).type() == std::filesystem::file_type::not_found || error)
            lines << input + QStringLiteral(": ") + QString::fromStdString(error.message());
    }
    if (lines.isEmpty())
        return;
    lines << QStringLiteral("Nothing was read: with --strict, every input must exist.");
    throw Refusal{lines};
}

// The whole file is made first, so that a picture the format cannot hold
// fails before a byte is written.
void WriteToStandardOutput(const Bitmap& result, const Settings& settings, const ResultFacts& facts) {
    std::vector<std::uint8_t> bytes;
    try {
        EncodePicture(
            result, settings.format, settings.jpeg,
            [&bytes](const std::uint8_t* data, std::size_t size) { bytes.insert(bytes.end(), data, data + size); },
            facts);
    } catch (const std::exception& e) {
        Refuse(QStringLiteral("The result cannot be written to standard output: ") + QString::fromStdString(e.what()));
    }
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t count = ::write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            Refuse(QStringLiteral("The result cannot be written to standard output: ") + SystemReason(errno) + u'.');
        written += static_cast<std::size_t>(count);
    }
}

int Distill(const Settings& settings) {
    // The output is checked first, so that a name that cannot be written
    // costs no reading.
    if (settings.toStandardOutput) {
        if (::isatty(STDOUT_FILENO) == 1)
            Refuse(
                QStringLiteral("The result is not written to a terminal: send standard output (-o -) to a file "
                               "or a pipe."));
    } else {
        try {
            CheckCanWrite(LocalPath(settings.output));
        } catch (const CannotWriteError& e) {
            throw Refusal{{SaveFailureMessage(settings.output), QString::fromStdString(e.what())}};
        }
    }
    QStringList inputs = settings.inputs;
    for (const QString& listName : settings.fileLists)
        inputs += ReadFileList(listName, settings.listSeparator);
    if (settings.strict)
        RefuseMissingInputs(inputs);
    QStringList folderNotes;
    const QStringList files = ExpandInputs(inputs, folderNotes);
    // Standard output carries the result or the log, not both.
    Console console(!settings.quiet && !settings.toStandardOutput, files.size());
    for (const QString& note : folderNotes)
        console.LogLine(note);
    if (files.size() < 2)
        Refuse(QStringLiteral("There must be at least two input bitmaps."));
    if (files.size() > kMaxRunImages)
        Refuse(QStringLiteral("A maximum of %1 images can be distilled at once.").arg(kMaxRunImages));

    NameListHost host(files);
    host.onLogLine = [&console](const QString& line) { console.LogLine(line); };
    host.onEvent = [&console](const RunEvent& event) { console.Event(event); };
    Bitmap result;
    try {
        DistillToEnd(host, result, settings.combine);
    } catch (const BitmapError& e) {
        Refuse(QString::fromStdString(e.what()));
    }
    console.EndProgress();

    const std::optional<RunFinished> finished = host.Finished();
    if (!finished)
        Refuse(QStringLiteral("The run ended without a result; nothing was saved."));
    // The blank stand-in for the first image is the window's, kept on screen;
    // it is never a result of the user's pictures.
    if (finished->blankFirst)
        Refuse(QStringLiteral("The first input could not be read; nothing was saved."));
    if (settings.strict && host.AnyFailure())
        Refuse(QStringLiteral("An input could not be read (--strict); nothing was saved."));
    const ResultFacts facts = FactsOfRun(settings.combine, *finished);
    if (settings.toStandardOutput) {
        WriteToStandardOutput(result, settings, facts);
        return host.AnyFailure() ? kSavedWithErrors : kAllAveraged;
    }
    try {
        SavePicture(result, LocalPath(settings.output), settings.format, settings.jpeg, facts);
    } catch (const std::exception& e) {
        throw Refusal{{SaveFailureMessage(settings.output), QString::fromStdString(e.what())}};
    }
    return host.AnyFailure() ? kSavedWithErrors : kAllAveraged;
}

}  // namespace

int main(int argc, char* argv[]) {
    // A reader of the log or of an output pipe that goes away makes writes
    // fail (EPIPE) rather than end the tool, so that the run can finish.
    std::signal(SIGPIPE, SIG_IGN);
    // A run of another method than the mean keeps open every file it reads
    // where it lies, up to what the soft limit allows: let it have the hard one.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ombrix-distill"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kOmbrixVersion));

    try {
        CommandLine commandLine;
        // Each argument as its own bytes: a file name need not be UTF-8.
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments << DisplayName(argv[i]);
        return Distill(commandLine.Read(arguments));
    } catch (const Refusal& refusal) {
        for (const QString& line : refusal.lines)
            Console::Error(line);
        return kNothingSaved;
    }
}
