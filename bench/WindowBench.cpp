// window_bench: what the main window costs, and how it keeps answering.
//
// BareRun and WindowRun (with FOLDER given): the same files averaged twice
// over, by the worker feeding a bare host that only keeps its log lines (as the
// command-line tool does), and by the main window itself, offscreen, driven
// through its "Distill" button. WindowRunLive: the window's run again, its
// Preview page shown throughout, so that the page shows the result so far a
// few times a second (snapshots_shown counts them); its time over
// WindowRun's, in time and in the process's CPU time, is what the live
// result costs a run. BareRunSnapshotEveryPass: the bare run making a
// snapshot at every pass, far more often than the page asks, against BareRun.
//
// PreviewOfAHugeBitmap and SaveOfALargeResult: the longest the window's event
// loop goes without answering (max_gap_ms) while the "Add File..." dialog
// previews a 16384 × 16384 bitmap, and while "Save As..." writes a result of
// 300 MB; a timer that asks to run every millisecond measures the gaps between
// its runs. The inputs are sparse files, which take no room on disk; the saved
// result takes 300 MB in TMPDIR for a moment.
//
// WindowRunBesideTheTable (with FOLDER given): the window's run over a list
// just filled, whose frame table has not been read yet, against the same run
// once the table has been read, and against the run with the table's reading
// let go on during it (which the window never does): what making the sizes and
// small pictures costs a run.
//
// DropOfManyFiles: how long the input list takes to answer a drag of 100,000
// picture files from a file manager as it enters, each time it moves, and
// when it is dropped; then how long adding them takes (the list takes 255 and
// says so).
//
// usage: window_bench [FOLDER] [benchmark options]   (FOLDER: the bitmaps to average)

#include <QApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "DistillRun.h"
#include "FileDialogs.h"
#include "FileNames.h"
#include "FolderPictures.h"
#include "InputListBox.h"
#include "LiveResult.h"
#include "MainUnit.h"
#include "MessageDlg.h"

using namespace ombrix;

namespace {

QStringList benchFiles;

void BareRun(benchmark::State& state) {
    for (auto _ : state) {
        NameListHost host(benchFiles);
        Bitmap result;
        DistillToEnd(host, result);
        benchmark::DoNotOptimize(result);
    }
}

// The bare run asked for its result so far all the time: a snapshot at every
// pass of 16 images, an upper bound of what the live result may cost.
void BareRunSnapshotEveryPass(benchmark::State& state) {
    int snapshots = 0;
    for (auto _ : state) {
        NameListHost host(benchFiles);
        const auto live = std::make_shared<LiveResult>();
        host.onEvent = [&live, &snapshots](const RunEvent&) {
            if (live->Take())
                ++snapshots;
            live->Ask();
        };
        live->Ask();
        Bitmap result;
        DistillToEnd(host, result, {}, {}, live);
        benchmark::DoNotOptimize(result);
    }
    state.counters["snapshots"] = benchmark::Counter(snapshots, benchmark::Counter::kAvgIterations);
}

void WindowRunShowing(benchmark::State& state, bool previewShown) {
    TMainForm form;
    form.show();
    auto* list = form.findChild<QListWidget*>(QStringLiteral("ListBoxInput"));
    auto* distill = form.findChild<QPushButton*>(QStringLiteral("ButtonDistill"));
    auto* pages = form.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
    auto* facts = form.findChild<QLabel*>(QStringLiteral("LabelPreviewFacts"));
    list->addItems(benchFiles);
    int snapshotsShown = 0;
    for (auto _ : state) {
        distill->click();
        if (previewShown)
            pages->setCurrentWidget(form.findChild<QWidget*>(QStringLiteral("TSPreviewSave")));
        QString shown;
        while (!distill->isEnabled()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (facts->text() != shown && facts->text().startsWith(QStringLiteral("Result so far")))
                ++snapshotsShown;
            shown = facts->text();
        }
    }
    state.counters["snapshots_shown"] = benchmark::Counter(snapshotsShown, benchmark::Counter::kAvgIterations);
}

void WindowRun(benchmark::State& state) {
    WindowRunShowing(state, false);
}

void WindowRunLive(benchmark::State& state) {
    WindowRunShowing(state, true);
}

enum class TableReading { Waiting, Done, DuringTheRun };

void WindowRunBesideTheTable(benchmark::State& state) {
    const auto reading = static_cast<TableReading>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        TMainForm form;
        form.show();
        auto* list = form.findChild<InputListBox*>(QStringLiteral("ListBoxInput"));
        auto* distill = form.findChild<QPushButton*>(QStringLiteral("ButtonDistill"));
        list->addItems(benchFiles);
        if (reading == TableReading::Done) {
            while (!list->BackgroundIdle())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        state.ResumeTiming();
        distill->click();
        if (reading == TableReading::DuringTheRun)
            list->SetBackgroundPaused(false);
        while (!distill->isEnabled())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.PauseTiming();
        // What is left to read is no part of the run.
        while (!list->BackgroundIdle())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.ResumeTiming();
    }
}

// The longest time between two runs of a timer that asks to run every
// millisecond, from its creation on: how long the event loop went without
// answering.
class AnswerGaps {
public:
    AnswerGaps() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
        clock_.start();
        timer_.start();
    }

    double LongestMs() const { return static_cast<double>(std::max(longest_, clock_.nsecsElapsed() - last_)) / 1e6; }
    double ElapsedMs() const { return static_cast<double>(clock_.nsecsElapsed()) / 1e6; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

void ProcessEventsUntil(const std::function<bool()>& done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// A 24-bit BMP file of width × height black pixels that takes no room on
// disk: its headers, then a hole as long as its rows.
QString SparseBmp(const QTemporaryDir& dir, const QString& name, int width, int height) {
    const std::uint32_t rowBytes = (static_cast<std::uint32_t>(width) * 3 + 3) / 4 * 4;
    const std::uint64_t size = 54 + std::uint64_t{rowBytes} * static_cast<std::uint32_t>(height);
    QByteArray head(54, '\0');
    const auto put = [&head](int at, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            head[at + i] = static_cast<char>(value >> (8 * i));
    };
    head[0] = 'B';
    head[1] = 'M';
    put(2, static_cast<std::uint32_t>(size), 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, static_cast<std::uint32_t>(width), 4);
    put(22, static_cast<std::uint32_t>(height), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(head) != head.size() || !file.resize(static_cast<qint64>(size)))
        std::fprintf(stderr, "window_bench: cannot write %s\n", qPrintable(path));
    return path;
}

void PreviewOfAHugeBitmap(benchmark::State& state) {
    QTemporaryDir dir;
    const QString picture = SparseBmp(dir, QStringLiteral("huge.bmp"), 16384, 16384);
    const PictureDialogOptions options{QStringLiteral("Add Bitmap"), {QStringLiteral("Bitmaps (*.bmp)")}, "bmp"};
    for (auto _ : state) {
        double longestGap = 0;
        double shownAfter = 0;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            const auto sizeShown = [dialog] {
                const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
                return std::any_of(labels.begin(), labels.end(),
                                   [](const QLabel* label) { return label->text().contains(u'×'); });
            };
            const AnswerGaps gaps;
            emit dialog->currentChanged(picture);
            ProcessEventsUntil(sizeShown);
            longestGap = gaps.LongestMs();
            shownAfter = gaps.ElapsedMs();
            dialog->reject();
        });
        OpenPictureDialog(nullptr, options);
        state.counters["max_gap_ms"] = longestGap;
        state.counters["shown_after_ms"] = shownAfter;
    }
}

void SaveOfALargeResult(benchmark::State& state) {
    QTemporaryDir dir;
    // 10000 × 10000 at 3 bytes a pixel: 300 MB.
    const QStringList inputs = {SparseBmp(dir, QStringLiteral("a.bmp"), 10000, 10000),
                                SparseBmp(dir, QStringLiteral("b.bmp"), 10000, 10000)};
    const QString result = dir.filePath(QStringLiteral("result.bmp"));
    const FileDialogHandler previous = SetFileDialogHandler(
        [&result](PictureDialogKind, const PictureDialogOptions&) -> std::optional<PictureDialogChoice> {
            return PictureDialogChoice{result, QStringLiteral("Bitmaps (*.bmp)")};
        });
    {
        TMainForm form;
        form.show();
        auto* distill = form.findChild<QPushButton*>(QStringLiteral("ButtonDistill"));
        auto* save = form.findChild<QPushButton*>(QStringLiteral("ButtonSave"));
        form.findChild<QListWidget*>(QStringLiteral("ListBoxInput"))->addItems(inputs);
        distill->click();
        ProcessEventsUntil([distill] { return distill->isEnabled(); });
        for (auto _ : state) {
            const AnswerGaps gaps;
            save->click();
            ProcessEventsUntil([save] { return save->isEnabled(); });
            state.counters["max_gap_ms"] = gaps.LongestMs();
            state.counters["saved_after_ms"] = gaps.ElapsedMs();
        }
    }
    SetFileDialogHandler(previous);
}

void DropOfManyFiles(benchmark::State& state) {
    constexpr int kFiles = 100000;
    constexpr int kMoves = 100;
    QTemporaryDir dir;
    QList<QUrl> urls;
    urls.reserve(kFiles);
    for (int i = 0; i < kFiles; ++i)
        urls.push_back(QUrl::fromLocalFile(dir.filePath(QStringLiteral("frame%1.bmp").arg(i))));
    QMimeData data;
    data.setUrls(urls);
    const MessageHandler previous = SetMessageHandler([](const MessageRequest&) { return MsgDlgResult::OK; });
    {
        TMainForm form;
        form.show();
        auto* list = form.findChild<QListWidget*>(QStringLiteral("ListBoxInput"));
        QWidget* target = list->viewport();
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
        for (auto _ : state) {
            list->clear();
            QElapsedTimer clock;
            clock.start();
            QDragEnterEvent enter(QPoint(20, 20), actions, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &enter);
            const qint64 entered = clock.nsecsElapsed();
            qint64 longestMove = 0;
            for (int move = 0; move < kMoves; ++move) {
                const qint64 before = clock.nsecsElapsed();
                QDragMoveEvent event(QPoint(20 + move % 50, 30), actions, &data, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(target, &event);
                longestMove = std::max(longestMove, clock.nsecsElapsed() - before);
            }
            const qint64 beforeDrop = clock.nsecsElapsed();
            QDropEvent drop(QPointF(30, 30), actions, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &drop);
            const qint64 dropped = clock.nsecsElapsed() - beforeDrop;
            const qint64 beforeAdding = clock.nsecsElapsed();
            QCoreApplication::sendPostedEvents();
            const qint64 added = clock.nsecsElapsed() - beforeAdding;
            if (!drop.isAccepted() || list->count() != kMaxImages)
                state.SkipWithError("the drop was not taken as it should be");
            state.counters["enter_ms"] = static_cast<double>(entered) / 1e6;
            state.counters["longest_move_ms"] = static_cast<double>(longestMove) / 1e6;
            state.counters["drop_ms"] = static_cast<double>(dropped) / 1e6;
            state.counters["adding_ms"] = static_cast<double>(added) / 1e6;
        }
    }
    SetMessageHandler(previous);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int benchmarkArgc = argc;
    char** benchmarkArgv = argv;
    if (argc > 1 && argv[1][0] != '-') {
        for (const std::filesystem::path& file : ListFolderPictures(argv[1]))
            benchFiles += DisplayName(file);
        if (benchFiles.size() < 2) {
            std::fputs("window_bench: the folder holds fewer than two bitmaps\n", stderr);
            return 2;
        }
        // The CPU column is the whole process's: every thread of the run.
        using Run = void (*)(benchmark::State&);
        const std::pair<const char*, Run> runs[] = {{"BareRun", BareRun},
                                                    {"BareRunSnapshotEveryPass", BareRunSnapshotEveryPass},
                                                    {"WindowRun", WindowRun},
                                                    {"WindowRunLive", WindowRunLive}};
        for (const auto& [name, run] : runs)
            benchmark::RegisterBenchmark(name, run)->MeasureProcessCPUTime()->UseRealTime()->Unit(
                benchmark::kMillisecond);
        benchmark::RegisterBenchmark("WindowRunBesideTheTable", WindowRunBesideTheTable)
            ->ArgName("reading")  // 0 waiting, 1 done, 2 during the run
            ->DenseRange(0, 2)
            ->MeasureProcessCPUTime()
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmarkArgc = argc - 1;
        argv[1] = argv[0];
        benchmarkArgv = argv + 1;
    }
    benchmark::RegisterBenchmark("PreviewOfAHugeBitmap", PreviewOfAHugeBitmap)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("SaveOfALargeResult", SaveOfALargeResult)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2);
    benchmark::RegisterBenchmark("DropOfManyFiles", DropOfManyFiles)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::Initialize(&benchmarkArgc, benchmarkArgv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
