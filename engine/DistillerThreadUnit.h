#pragma once

#include <QEvent>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Bitmap.h"
#include "CombineMethod.h"
#include "LiveResult.h"
#include "RunEvents.h"
#include "Thread.h"

class QObject;

namespace ombrix {

class FrameProfiles;
class ImageAccumulator;
struct ProfileCheck;
class UnreadableImageError;

// The completion notice (WM_DISTILL_DONE) a worker posts to its target when its
// run has ended, however it ended.
class TDistillDoneEvent : public QEvent {
public:
    explicit TDistillDoneEvent(ThreadId threadId) : QEvent(WM_DISTILL_DONE), threadId_(threadId) {}
    ThreadId DistillerThreadID() const { return threadId_; }

private:
    ThreadId threadId_;
};

// The main-thread side of a run: the input list, the work log and what the
// run tells as events. The worker calls it only through Thread::Synchronize,
// so implementations run on the main thread and need no locking.
class IDistillerHost {
public:
    virtual ~IDistillerHost() = default;
    virtual void AddLogLine(const QString& line) = 0;
    // Throws std::out_of_range for a position outside the list.
    virtual QString FetchFileName(int index) = 0;
    virtual int FetchFileCount() = 0;
    // Called with each event of the run, right after the log line that tells
    // it (a failure's reason, the reader's or the system's words naming the
    // file, is told by its event alone: the log keeps only the error line).
    virtual void Report(const RunEvent& event) { Q_UNUSED(event); }
};

// The message of the std::out_of_range a host throws for a position outside its list.
QString ListIndexOutOfBoundsMessage(int index);

// A request to end a run early, shared by the run and whoever may ask, so
// that asking stays safe after the worker has gone.
using StopRequest = std::shared_ptr<std::atomic<bool>>;

// The worker of one averaging run. It reads the images of the host's list in
// order, sums every pixel's components over all images read, and writes their
// integer mean into resultBitmap (or combines them by another method: the
// work log then says which, right after its first line), aligning them to the
// first image when asked to. It deletes itself when its run has ended,
// after appending "*** PROCESS FINISHED! ***" to the log and posting a
// TDistillDoneEvent to notifyTarget. The host, resultBitmap and notifyTarget
// must outlive the thread (wait for it through Handle()). When live is given,
// the run hands its result so far to it whenever asked (LiveResult).
class TDistiller : public Thread {
public:
    TDistiller(bool CreateSuspended, IDistillerHost& host, Bitmap& resultBitmap, QObject* notifyTarget,
               const CombineOptions& options = {}, std::shared_ptr<LiveResult> live = nullptr);
    ~TDistiller() override;

    // Setting it ends the run after the image being read, with the images read
    // so far ("-->Stopped after N images").
    StopRequest Stop() const { return stop_; }

protected:
    void Execute() override;

private:
    class MetadataReading;

    void Distill();
    void DistillAligned(Bitmap& working, bool firstIsDefault, MetadataReading& firstMetadata,
                        const FrameProfiles& profiles, std::vector<ExposureTime> exposureTimes);
    int EndAtUnreadableImage(const UnreadableImageError& error, ImageAccumulator& sums, Bitmap& working,
                             const QStringList& addedFiles, bool firstIsDefault, const FrameProfiles& profiles);
    void ReportFileFailed(int place);
    void ReportProfile(int place, const std::optional<QString>& difference, bool converted);
    void AddLogLine();
    void Report(const RunEvent& event);
    void FetchFileName();
    void FetchFileCount();

    QString FLogLine;
    std::int32_t FIndex = 0;
    QString FFileName;

    IDistillerHost& host_;
    Bitmap& resultBitmap_;
    QObject* notifyTarget_;
    CombineOptions options_;
    std::shared_ptr<LiveResult> live_;
    StopRequest stop_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace ombrix
