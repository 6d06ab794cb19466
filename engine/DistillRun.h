#pragma once

// What every front end needs to run the engine: the limit of one run, a list
// host over a plain list of names, and a way to run a list to its end.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "Bitmap.h"
#include "ColorSumGrid.h"
#include "DistillerThreadUnit.h"
#include "PictureOptions.h"
#include "RunEvents.h"

namespace ombrix {

// The most images the window's list holds: a run of them sums each component
// in 16 bits.
inline constexpr int kMaxImages = 255;
static_assert(std::uint64_t{kMaxImages} * 255 <= std::numeric_limits<decltype(TColorSum::R)>::max(),
              "the sum of kMaxImages components of 255 must fit a component's sum");

// The most images one run combines from the command line: beyond the 16-bit
// sums, runs sum in 32 bits.
inline constexpr int kMaxRunImages = 65535;
static_assert(std::uint64_t{kMaxRunImages} * 65535 <= std::numeric_limits<std::uint32_t>::max(),
              "the sum of kMaxRunImages 16-bit samples must fit the 32-bit sums");

// The main thread's side of a run over a list of names: the list, and the log
// and events the run leaves.
class NameListHost : public IDistillerHost {
public:
    explicit NameListHost(QStringList listed = {}) : names(std::move(listed)) {}

    QStringList names;
    QStringList log;
    std::vector<RunEvent> events;
    // Called with each line as the run logs it, and each event as it comes.
    std::function<void(const QString& line)> onLogLine;
    std::function<void(const RunEvent& event)> onEvent;

    void AddLogLine(const QString& line) override;
    // Throws std::out_of_range (ListIndexOutOfBoundsMessage) outside the list.
    QString FetchFileName(int index) override;
    int FetchFileCount() override;
    void Report(const RunEvent& event) override;

    // Why each file failed or was left out as not aligned, in that order.
    QStringList FailureReasons() const;
    // Whether a file failed or was left out, or the run itself failed.
    bool AnyFailure() const;
    // The run's end, when it wrote a result.
    std::optional<RunFinished> Finished() const;
};

// What a run's result tells of itself when it is saved: the images combined,
// the method with its settings, the program and its version, the first
// picture's metadata, which it carries, and the images' exposure times.
ResultFacts FactsOfRun(const CombineOptions& options, const RunFinished& finished);

// How a run ended: its worker's id, and the ids of the completion notices that
// came (the worker's, once, when all is well).
struct FinishedRun {
    ThreadId worker = 0;
    std::vector<ThreadId> notices;
};

// Runs a worker over host's list to its end, serving its synchronised calls,
// and returns once its completion notice has come; the result goes to result.
// Call it on the main thread of a QCoreApplication. onStart, if given, gets
// the run's stop request as soon as the worker exists; live, if given, gets
// the run's result so far whenever it asks (LiveResult). Throws BitmapError when
// the worker's thread cannot be started (nothing has run then).
FinishedRun DistillToEnd(IDistillerHost& host, Bitmap& result, const CombineOptions& options = {},
                         const std::function<void(const StopRequest&)>& onStart = {},
                         std::shared_ptr<LiveResult> live = nullptr);

}  // namespace ombrix
