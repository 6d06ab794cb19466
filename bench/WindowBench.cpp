// window_bench: what the main window's work log and progress bar cost a run.
// The same files are averaged twice over, by the worker feeding a bare host
// that only keeps its log lines (as the command-line tool does), and by the
// main window itself, offscreen, driven through its "Distill" button.
//
// usage: window_bench FOLDER [benchmark options]   (FOLDER: the bitmaps to average)

#include <QApplication>
#include <QListWidget>
#include <QPushButton>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>

#include "DistillRun.h"
#include "FileNames.h"
#include "FolderPictures.h"
#include "MainUnit.h"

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

void WindowRun(benchmark::State& state) {
    TMainForm form;
    form.show();
    auto* list = form.findChild<QListWidget*>(QStringLiteral("ListBoxInput"));
    auto* distill = form.findChild<QPushButton*>(QStringLiteral("ButtonDistill"));
    list->addItems(benchFiles);
    for (auto _ : state) {
        distill->click();
        while (!distill->isEnabled())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fputs("usage: window_bench FOLDER [benchmark options]\n", stderr);
        return 2;
    }
    for (const std::filesystem::path& file : ListFolderPictures(argv[1]))
        benchFiles += DisplayName(file);
    if (benchFiles.size() < 2) {
        std::fputs("window_bench: the folder holds fewer than two bitmaps\n", stderr);
        return 2;
    }
    benchmark::RegisterBenchmark("BareRun", BareRun)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("WindowRun", WindowRun)->UseRealTime()->Unit(benchmark::kMillisecond);
    int benchmarkArgc = argc - 1;
    argv[1] = argv[0];
    benchmark::Initialize(&benchmarkArgc, argv + 1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
