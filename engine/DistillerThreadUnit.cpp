#include "DistillerThreadUnit.h"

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

TColorSumGrid::TColorSumGrid(int width, int height) : width_(width) {
    try {
        sums_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    } catch (const std::bad_alloc&) {
        throw BitmapError("not enough memory to sum images of " + std::to_string(width) + " × " +
                          std::to_string(height) + " pixels");
    }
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

void LoadBitmap(Bitmap& bitmap, const QString& fileName) {
    bitmap.LoadFromFile(QFile::encodeName(fileName).toStdString());
}

void AddRow(TColorSum* sums, const TColor* colors, int width) {
    for (int x = 0; x < width; ++x) {
        sums[x].R = static_cast<std::uint16_t>(sums[x].R + RedOf(colors[x]));
        sums[x].G = static_cast<std::uint16_t>(sums[x].G + GreenOf(colors[x]));
        sums[x].B = static_cast<std::uint16_t>(sums[x].B + BlueOf(colors[x]));
    }
}

void StoreRow(TColorSum* sums, const TColor* colors, int width) {
    for (int x = 0; x < width; ++x)
        sums[x] = TColorSum{RedOf(colors[x]), GreenOf(colors[x]), BlueOf(colors[x])};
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

    int width = 0;
    int height = 0;
    try {
        LoadBitmap(source, FFileName);
        FLogLine = QStringLiteral("Reading ") + FFileName;
        AddLogLine();
        width = source.Width();
        height = source.Height();
    } catch (...) {
        FLogLine = QStringLiteral("-->BIG ERROR processing first file: ") + FFileName;
        AddLogLine();
        FLogLine = QStringLiteral("-->Using default size. You won't like the results. ");
        AddLogLine();
        source.SetSize(100, 100);
        width = 100;
        height = 100;
    }

    TColorSumGrid grid(width, height);
    const Rect destRect{0, 0, width, height};
    working = source;

    std::vector<TColor> row(static_cast<std::size_t>(width));
    do {
        try {
            if (i > 0) {
                FIndex = i;
                FetchFileName();
                LoadBitmap(source, FFileName);
                working.StretchDraw(destRect, source);
                FLogLine = QStringLiteral("Reading ") + FFileName;
                AddLogLine();
            }
            for (int y = 0; y < height; ++y) {
                working.ReadRow(y, row.data());
                if (i == 0)
                    StoreRow(grid.Row(y), row.data(), width);
                else
                    AddRow(grid.Row(y), row.data(), width);
            }
            ++i;
            FetchFileCount();
        } catch (...) {
            FLogLine = QStringLiteral("-->ERROR processing file ") + FFileName;
            AddLogLine();
        }
    } while (FIndex > i);

    FLogLine = QStringLiteral("Distilling...");
    AddLogLine();

    const auto count = static_cast<unsigned>(i);
    for (int y = 0; y < height; ++y) {
        const TColorSum* sums = grid.Row(y);
        for (int x = 0; x < width; ++x)
            row[static_cast<std::size_t>(x)] = MakeColor(sums[x].R / count, sums[x].G / count, sums[x].B / count);
        working.WriteRow(y, row.data());
    }

    resultBitmap_ = std::move(working);
}

}  // namespace ombrix
