#include "DistillerThreadUnit.h"

#include <QCoreApplication>
#include <QObject>

#include <exception>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <utility>

#include "AlignedAccumulator.h"
#include "BmpFile.h"
#include "DecodeRules.h"
#include "ExtremeAccumulator.h"
#include "FileNames.h"
#include "FrameAligner.h"
#include "FrameProfiles.h"
#include "FrameStack.h"
#include "ImageFile.h"
#include "ParallelFor.h"
#include "Picture.h"
#include "PictureDecoders.h"
#include "PlainCombiner.h"
#include "PlainPath.h"
#include "StretchDraw.h"
#include "SumAccumulator.h"

namespace ombrix {

QString ListIndexOutOfBoundsMessage(int index) {
    return QStringLiteral("List index out of bounds (%1)").arg(index);
}

TDistiller::TDistiller(bool CreateSuspended, IDistillerHost& host, Bitmap& resultBitmap, QObject* notifyTarget,
                       const CombineOptions& options, std::shared_ptr<LiveResult> live)
    : host_(host), resultBitmap_(resultBitmap), notifyTarget_(notifyTarget), options_(options), live_(std::move(live)) {
    SetFreeOnTerminate(true);
    FIndex = 0;
    if (!CreateSuspended)
        Start();
}

TDistiller::~TDistiller() {
    FLogLine = QStringLiteral("*** PROCESS FINISHED! ***");
    try {
        AddLogLine();
    } catch (...) {
        // The notice below must still be posted, or the window would stay busy.
    }
    QCoreApplication::postEvent(notifyTarget_, new TDistillDoneEvent(ThreadID()));
}

void TDistiller::AddLogLine() {
    Synchronize([this] { host_.AddLogLine(FLogLine); });
}

void TDistiller::Report(const RunEvent& event) {
    Synchronize([this, &event] { host_.Report(event); });
}

void TDistiller::FetchFileName() {
    Synchronize([this] { FFileName = host_.FetchFileName(FIndex); });
}

void TDistiller::FetchFileCount() {
    Synchronize([this] { FIndex = host_.FetchFileCount(); });
}

void TDistiller::Execute() {
    try {
        Distill();
    } catch (const std::exception& e) {
        // A failure outside the run's own handlers (the first fetch, the sums'
        // memory, the scratch storage) leaves no result: say so, rather than
        // end as if all went well.
        const QString reason = QString::fromStdString(e.what());
        FLogLine = QStringLiteral("-->ERROR: ") + reason;
        AddLogLine();
        Report(RunFailed{reason});
    }
}

namespace {

// A file at its turn in the run: opened and checked, its rows or its decoding
// left for later where that can be. On the plain path every file is read
// whole now.
OpenedPicture OpenAtTurn(const QString& fileName, bool plain) {
    const std::filesystem::path path = LocalPath(fileName);
    if (plain)
        return {nullptr, nullptr, LoadPicture(path)};
    return OpenPicture(path);
}

// A file's name as the log shows it: one line, whatever the name holds (a
// name may hold a line break, which would otherwise make a log line of its
// own). Control characters are written as escapes, and so is the backslash
// that starts them.
QString LoggedName(const QString& name) {
    QString logged;
    logged.reserve(name.size());
    for (const QChar c : name) {
        if (c == u'\\')
            logged += QStringLiteral("\\\\");
        else if (c == u'\n')
            logged += QStringLiteral("\\n");
        else if (c == u'\r')
            logged += QStringLiteral("\\r");
        else if (c == u'\t')
            logged += QStringLiteral("\\t");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            logged += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            logged += c;
    }
    return logged;
}

// The first image as the working image of a run of this depth: as it is at
// ResultDepth::First; otherwise at 16 bits a channel, its values v · 257 (one
// of 16 bits stays as it is), grey when it is grey (a grey ramp, as the
// writers write as grey).
Bitmap AtDepth(Bitmap first, ResultDepth depth) {
    if (depth == ResultDepth::First || IsWide(first.Format()))
        return first;
    const bool grey = IsIndexed(first.Format()) && decode_rules::IsGreyRamp(first.ColorTable());
    Bitmap wide;
    wide.Reset(grey ? PixelFormat::Grey16 : PixelFormat::Rgb48);
    wide.Allocate(first.Width(), first.Height());
    StretchDraw(wide, {0, 0, first.Width(), first.Height()}, first);
    return wide;
}

// Where a run of this depth writes its result: into the working image, or for
// a result of floating point into a bitmap of its own.
Bitmap FloatResultFor(const Bitmap& working, ResultDepth depth) {
    Bitmap result;
    if (depth != ResultDepth::Float)
        return result;
    result.Reset(IsGrey(working.Format()) ? PixelFormat::GreyFloat : PixelFormat::RgbFloat);
    result.Allocate(working.Width(), working.Height());
    return result;
}

// Why the exception being handled ended a file's turn.
QString ReasonOfCurrentException() {
    try {
        throw;
    } catch (const std::exception& e) {
        return QString::fromStdString(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// Adds the exposure time of the image at place (its file's EXIF data) to
// those of the images before it, while every one has had one: a result tells
// their sum only then, so that no image is read for it after one without.
void AddExposureTime(std::vector<ExposureTime>& times, int place, const std::filesystem::path& path) {
    if (std::ssize(times) != place)
        return;
    if (const std::optional<ExposureTime> time = ExposureTimeOfFile(path))
        times.push_back(*time);
}

// The exposure times of the first `combined` images, when every one had one.
std::vector<ExposureTime> ExposureTimesOf(std::vector<ExposureTime> times, int combined) {
    if (std::ssize(times) < combined)
        return {};
    times.resize(static_cast<std::size_t>(combined));
    return times;
}

// A length in pixels as the log gives it.
QString Hundredths(double value) {
    return QString::number(value, 'f', 2);
}

}  // namespace

// The first picture's metadata, read on a thread of the worker pool while the
// run goes on: loading the metadata library takes longer than most first
// turns. None when the picture has none, or when its reading was never
// started (a first file that could not be read).
class TDistiller::MetadataReading {
public:
    void Start(std::filesystem::path path) {
        task_.Start([this, path = std::move(path)] { read_ = MetadataOfFile(path); });
    }
    PictureMetadata Read() {
        task_.Wait();
        return read_.value_or(PictureMetadata{});
    }

private:
    std::optional<PictureMetadata> read_;
    BackgroundTask task_;
};

void TDistiller::Distill() {
    FLogLine = QStringLiteral("*** BEGIN DISTILLING PROCESS ***");
    AddLogLine();
    if (options_.method != CombineMethod::Mean) {
        FLogLine = QStringLiteral("Method: ") + QString::fromStdString(MethodWithSettings(options_));
        AddLogLine();
    }
    if (options_.depth != ResultDepth::First) {
        const std::string_view depth = InfoOf(options_.depth).name;
        FLogLine = QStringLiteral("Result depth: ") + QString::fromLatin1(depth.data(), std::ssize(depth));
        AddLogLine();
    }

    const bool plain = PlainPathForced();
    Bitmap working;
    int i = 0;
    FIndex = 0;
    FetchFileName();

    // The first image decides the working image's size, format and colour
    // table, and becomes it: it is read whole at its turn, so that a file
    // whose data is damaged fails here as a missing one does.
    bool firstIsDefault = false;
    // Read beside the run: loading the metadata module takes longer than a
    // small run, and only the result's saving needs what it reads.
    MetadataReading firstMetadata;
    std::vector<std::uint8_t> firstProfile;
    std::vector<ExposureTime> exposureTimes;
    try {
        working = AtDepth(LoadWhole(LocalPath(FFileName)), options_.depth);
        firstMetadata.Start(LocalPath(FFileName));
        if (const std::optional<ExposureTime> time = ExposureTimeOfFile(LocalPath(FFileName)))
            exposureTimes.push_back(*time);
        std::optional<QString> unreadableProfile;
        firstProfile = FirstProfileOf(LocalPath(FFileName), unreadableProfile);
        FLogLine = QStringLiteral("Reading ") + LoggedName(FFileName);
        AddLogLine();
        Report(ImageRead{0, FFileName});
        ReportProfile(0, unreadableProfile, false);
    } catch (...) {
        const QString reason = ReasonOfCurrentException();
        FLogLine = QStringLiteral("-->BIG ERROR processing first file: ") + LoggedName(FFileName);
        AddLogLine();
        Report(FileFailed{0, FFileName, reason});
        FLogLine = QStringLiteral("-->Using default size. You won't like the results. ");
        AddLogLine();
        firstIsDefault = true;
        working = Bitmap();
        working.SetSize(100, 100);
        working = AtDepth(std::move(working), options_.depth);
    }
    const FrameProfiles profiles(std::move(firstProfile), options_.convertProfiles);
    if (options_.align.on) {
        DistillAligned(working, firstIsDefault, firstMetadata, profiles, std::move(exposureTimes));
        return;
    }
    const int width = working.Width();
    const int height = working.Height();

    // The mean sums bytes in the grid, those of a working image of 8 bits and
    // the 8-bit files joining an Rgb48 one; a Grey16 working image keeps only
    // sums of its own, and the other methods need none.
    const bool gridded = !plain && working.Format() != PixelFormat::Grey16 && options_.method == CombineMethod::Mean;
    TColorSumGrid grid(gridded ? width : 0, gridded ? height : 0);
    std::unique_ptr<ImageAccumulator> accumulator;
    if (plain) {
        accumulator = std::make_unique<PlainCombiner>(working, options_);
    } else {
        switch (options_.method) {
        case CombineMethod::Mean:
            accumulator = std::make_unique<SumAccumulator>(grid, working);
            break;
        case CombineMethod::Min:
        case CombineMethod::Max:
            accumulator = std::make_unique<ExtremeAccumulator>(working, options_.method);
            break;
        case CombineMethod::Median:
        case CombineMethod::Clipped:
            accumulator = std::make_unique<FrameStack>(working, options_);
            break;
        }
    }
    ImageAccumulator& sums = *accumulator;
    sums.ShowProgressTo(live_);
    QStringList addedFiles;

    do {
        try {
            if (i > 0) {
                FIndex = i;
                FetchFileName();
                // Most files are only checked here and read later, several at a
                // time; the others are drawn onto the working image's size and
                // format now. One whose colours are converted is read whole.
                // A BMP file carries no profile: its headers, read at its
                // turn, say so without opening it again.
                const std::filesystem::path path = LocalPath(FFileName);
                OpenedPicture opened = OpenAtTurn(FFileName, plain);
                const ProfileCheck check = opened.rows ? profiles.CheckWithout() : profiles.Check(path);
                if (check.convert) {
                    Bitmap whole = opened.rows ? opened.rows->Load() : LoadPicture(path);
                    sums.Add({nullptr, nullptr, profiles.AsCombined(std::move(whole), check, path)});
                } else {
                    sums.Add(std::move(opened));
                }
                FLogLine = QStringLiteral("Reading ") + LoggedName(FFileName);
                AddLogLine();
                Report(ImageRead{i, FFileName});
                ReportProfile(i, check.difference, check.convert);
                AddExposureTime(exposureTimes, i, path);
            } else {
                // The result is written into the working image only at the end.
                sums.AddWorking(working);
            }
            addedFiles.push_back(FFileName);
            ++i;
            FetchFileCount();
            if (FIndex > i && stop_->load()) {
                FLogLine = QStringLiteral("-->Stopped after %1 images").arg(i);
                AddLogLine();
                Report(RunStopped{i});
                FIndex = i;
            }
        } catch (const UnreadableImageError& error) {
            i = EndAtUnreadableImage(error, sums, working, addedFiles, firstIsDefault, profiles);
            FIndex = i;
        } catch (const StorageError&) {
            throw;  // the run's, not the file's
        } catch (...) {
            ReportFileFailed(i);
        }
    } while (FIndex > i);
    Bitmap floatResult = FloatResultFor(working, options_.depth);
    Bitmap& result = options_.depth == ResultDepth::Float ? floatResult : working;
    try {
        sums.Finish(result, static_cast<unsigned>(i));
    } catch (const UnreadableImageError& error) {
        i = EndAtUnreadableImage(error, sums, working, addedFiles, firstIsDefault, profiles);
        sums.Finish(result, static_cast<unsigned>(i));
    }

    FLogLine = QStringLiteral("Distilling...");
    AddLogLine();

    resultBitmap_ = std::move(result);
    Report(RunFinished{i, firstIsDefault, firstMetadata.Read(), ExposureTimesOf(std::move(exposureTimes), i)});
}

// Every image is read whole at its turn and registered to the working image
// before the next is read: registering needs the image whole, and an image
// that cannot be registered must be told at its turn. It is left out, and the
// run goes on; any other failure ends the run at its place, as in a run that
// does not align.
void TDistiller::DistillAligned(Bitmap& working, bool firstIsDefault, MetadataReading& firstMetadata,
                                const FrameProfiles& profiles, std::vector<ExposureTime> exposureTimes) {
    const FrameAligner aligner(working, options_.align);
    FLogLine = QStringLiteral("Aligning: %1, by %2")
                   .arg(QString::fromUtf8(AlignModelName(options_.align.model).data()),
                        QString::fromUtf8(AlignByName(aligner.By()).data()));
    AddLogLine();
    const bool plain = PlainPathForced();
    std::unique_ptr<AlignedAccumulator> accumulator;
    if (plain)
        accumulator = std::make_unique<PlainAlignedCombiner>(options_);
    else
        accumulator = MakeAlignedAccumulator(working, options_);
    accumulator->AddWorking(working);
    const bool showScale =
        options_.align.model == AlignModel::Similar || options_.align.model == AlignModel::Homography;
    int combined = 1;
    Bitmap canvas;
    for (int i = 1;; ++i) {
        FetchFileCount();
        if (FIndex <= i)
            break;
        if (stop_->load()) {
            FLogLine = QStringLiteral("-->Stopped after %1 images").arg(i);
            AddLogLine();
            Report(RunStopped{i});
            break;
        }
        FIndex = i;
        FetchFileName();
        try {
            const std::filesystem::path path = LocalPath(FFileName);
            const ProfileCheck check = profiles.Check(path);
            const Bitmap image = profiles.AsCombined(LoadPicture(path), check, path);
            FLogLine = QStringLiteral("Reading ") + LoggedName(FFileName);
            AddLogLine();
            Report(ImageRead{i, FFileName});
            ReportProfile(i, check.difference, check.convert);
            const Bitmap& drawn = DrawnOnto(working, image, canvas);
            const FrameTransform transform = aligner.Align(drawn);
            const ImageAligned aligned{i,
                                       FFileName,
                                       transform.ShiftX(working.Width(), working.Height()),
                                       transform.ShiftY(working.Width(), working.Height()),
                                       transform.RotationDegrees(),
                                       transform.Scale()};
            FLogLine = QStringLiteral("Aligned %1: shift %2, %3 px, rotation %4 degrees")
                           .arg(LoggedName(FFileName), Hundredths(aligned.shiftX), Hundredths(aligned.shiftY),
                                QString::number(aligned.degrees, 'f', 3));
            if (showScale)
                FLogLine += QStringLiteral(", scale ") + QString::number(aligned.scale, 'f', 4);
            AddLogLine();
            Report(aligned);
            accumulator->Add(drawn, Fixed(transform));
            AddExposureTime(exposureTimes, combined, path);
            ++combined;
        } catch (const FrameNotAlignedError& error) {
            const QString reason = QString::fromStdString(error.what());
            FLogLine = QStringLiteral("-->ERROR aligning file %1, left out: %2").arg(LoggedName(FFileName), reason);
            AddLogLine();
            Report(ImageNotAligned{i, FFileName, reason});
        } catch (const StorageError&) {
            throw;  // the run's, not the file's
        } catch (...) {
            ReportFileFailed(i);
            break;
        }
    }
    Bitmap floatResult = FloatResultFor(working, options_.depth);
    Bitmap& result = options_.depth == ResultDepth::Float ? floatResult : working;
    accumulator->Finish(result);

    FLogLine = QStringLiteral("Distilling...");
    AddLogLine();

    resultBitmap_ = std::move(result);
    Report(RunFinished{combined, firstIsDefault, firstMetadata.Read(),
                       ExposureTimesOf(std::move(exposureTimes), combined)});
}

// Rows are read after their file was checked; a file cut short or failing
// meanwhile ends the run where it stands in the list, as its failure at its turn
// would have ended it: the sums start again from the images before it, each
// read whole, and the run goes on to its means. The first image was read
// whole at its turn, so there is always one before it.
int TDistiller::EndAtUnreadableImage(const UnreadableImageError& error, ImageAccumulator& sums, Bitmap& working,
                                     const QStringList& addedFiles, bool firstIsDefault,
                                     const FrameProfiles& profiles) {
    const auto failed = static_cast<int>(error.Image());
    FLogLine = QStringLiteral("-->ERROR processing file ") + LoggedName(addedFiles[failed]);
    AddLogLine();
    Report(FileFailed{failed, addedFiles[failed], QString::fromStdString(error.what())});

    // The means may have been written into part of the working image already:
    // it is made again.
    sums.Restart();
    Bitmap first;
    if (firstIsDefault)
        first.SetSize(working.Width(), working.Height());
    else
        first = LoadPicture(LocalPath(addedFiles[0]));
    first = AtDepth(std::move(first), options_.depth);
    if (first.Width() != working.Width() || first.Height() != working.Height() || first.Format() != working.Format() ||
        first.ColorTable() != working.ColorTable())
        throw BitmapError(LocalPath(addedFiles[0]).string() + ": changed after it was read");
    working = std::move(first);
    sums.AddWorking(working);
    for (int image = 1; image < failed; ++image)
        sums.Add({nullptr, nullptr, profiles.Load(LocalPath(addedFiles[image]))});
    return failed;
}

// Told after the image's "Reading" line, as a note that does not stop the run.
// Called in a handler of the failure of the file at place.
void TDistiller::ReportFileFailed(int place) {
    const QString reason = ReasonOfCurrentException();
    FLogLine = QStringLiteral("-->ERROR processing file ") + LoggedName(FFileName);
    AddLogLine();
    Report(FileFailed{place, FFileName, reason});
}

void TDistiller::ReportProfile(int place, const std::optional<QString>& difference, bool converted) {
    if (!difference)
        return;
    const ProfileDiffers differs{place, FFileName, *difference, converted};
    FLogLine = QStringLiteral("-->NOTE ") + LoggedName(FFileName) + QStringLiteral(": ") + NoteOf(differs);
    AddLogLine();
    Report(differs);
}

}  // namespace ombrix
