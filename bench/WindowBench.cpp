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
#include <stdexcept>

#include "DistillerThreadUnit.h"
#include "FolderBitmaps.h"
#include "MainUnit.h"

using namespace ombrix;

namespace {

QStringList benchFiles;

class BareHost : public IDistillerHost {
public:
    void AddLogLine(const QString& line) override { log.push_back(line); }
    QString FetchFileName(int index) override {
        if (index < 0 || index >= benchFiles.size())
            throw std::out_of_range(ListIndexOutOfBoundsMessage(index).toStdString());
        return benchFiles[index];
    }
    int FetchFileCount() override { return static_cast<int>(benchFiles.size()); }

    QStringList log;
};

class DoneFlag : public QObject {
public:
    bool done = false;
    bool event(QEvent* e) override {
        if (e->type() != WM_DISTILL_DONE)
            return QObject::event(e);
        done = true;
        return true;
    }
};

void BareRun(benchmark::State& state) {
    for (auto _ : state) {
        BareHost host;
        Bitmap result;
        DoneFlag flag;
        new TDistiller(false, host, result, &flag);
        while (!flag.done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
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
    benchFiles = ListFolderBitmaps(QString::fromLocal8Bit(argv[1]));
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
