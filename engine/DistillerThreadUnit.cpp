#include "DistillerThreadUnit.h"

#include "SumAccumulator.h"

#include <QCoreApplication>
#include <QFile>
#include <QObject>

#include <exception>
#include <new>
#include <stdexcept>

namespace ombrix {

QString ListIndexOutOfBoundsMessage(int index) {
    return QStringLiteral("List index out of bounds (%1)").arg(index);
}

TDistiller::TDistiller(bool CreateSuspended, IDistillerHost& host, Bitmap& resultBitmap, QObject* notifyTarget)
    : host_(host), resultBitmap_(resultBitmap), notifyTarget_(notifyTarget) {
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
        // memory) leaves no result: say so, rather than end as if all went well.
        FLogLine = QStringLiteral("-->ERROR: ") + QString::fromStdString(e.what());
        AddLogLine();
    }
}

namespace {

std::string LocalPath(const QString& fileName) {
    return QFile::encodeName(fileName).toStdString();
}

}  // namespace

void TDistiller::Distill() {
    FLogLine = QStringLiteral("*** BEGIN DISTILLING PROCESS ***");
    AddLogLine();

    Bitmap source;
    Bitmap working;
    int i = 0;
    FIndex = 0;
    FetchFileName();

    // The first image decides the working image's size, format and colour table;
    // its pixels, like every other image's, are read when they are added.
    std::unique_ptr<StreamedBmp> firstFile;
    try {
        firstFile = StreamedBmp::Open(LocalPath(FFileName));
        if (firstFile) {
            // Every pixel is written before anyone reads it: no need to clear it first.
            working.Reset(firstFile->Layout().Format(), firstFile->Layout().ColorTable());
            working.Allocate(firstFile->Layout().Width(), firstFile->Layout().Height());
        } else {
            source.LoadFromFile(LocalPath(FFileName));
            working = std::move(source);
        }
        FLogLine = QStringLiteral("Reading ") + FFileName;
        AddLogLine();
    } catch (...) {
        FLogLine = QStringLiteral("-->BIG ERROR processing first file: ") + FFileName;
        AddLogLine();
        FLogLine = QStringLiteral("-->Using default size. You won't like the results. ");
        AddLogLine();
        firstFile.reset();
        working = Bitmap();
        working.SetSize(100, 100);
    }
    const int width = working.Width();
    const int height = working.Height();

    TColorSumGrid grid(width, height);
    const Rect destRect{0, 0, width, height};
    SumAccumulator sums(grid, working);

    do {
        try {
            if (i > 0) {
                FIndex = i;
                FetchFileName();
                // Most files are only checked here and read later, several at a
                // time; the others are drawn onto the working image now.
                if (std::unique_ptr<StreamedBmp> file = StreamedBmp::Open(LocalPath(FFileName))) {
                    sums.Defer(std::move(file));
                } else {
                    source.LoadFromFile(LocalPath(FFileName));
                    working.StretchDraw(destRect, source);
                    sums.AddBitmap(working);
                }
                FLogLine = QStringLiteral("Reading ") + FFileName;
                AddLogLine();
            } else if (firstFile) {
                sums.DeferFirstImage(std::move(firstFile));
            } else {
                sums.AddBitmap(working);
            }
            ++i;
            FetchFileCount();
        } catch (...) {
            FLogLine = QStringLiteral("-->ERROR processing file ") + FFileName;
            AddLogLine();
        }
    } while (FIndex > i);
    sums.Finish(working, static_cast<unsigned>(i));

    FLogLine = QStringLiteral("Distilling...");
    AddLogLine();

    resultBitmap_ = std::move(working);
}

}  // namespace ombrix
