#include "DistillRun.h"

#include <QCoreApplication>
#include <QObject>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "BitmapError.h"
#include "OmbrixVersion.h"

namespace ombrix {
namespace {

class NoticeRecorder : public QObject {
public:
    std::vector<ThreadId> ids;
    bool event(QEvent* e) override {
        if (e->type() != WM_DISTILL_DONE)
            return QObject::event(e);
        ids.push_back(static_cast<TDistillDoneEvent*>(e)->DistillerThreadID());
        return true;
    }
};

}  // namespace

void NameListHost::AddLogLine(const QString& line) {
    log.push_back(line);
    if (onLogLine)
        onLogLine(line);
}

QString NameListHost::FetchFileName(int index) {
    if (index < 0 || index >= names.size())
        throw std::out_of_range(ListIndexOutOfBoundsMessage(index).toStdString());
    return names[index];
}

int NameListHost::FetchFileCount() {
    return static_cast<int>(names.size());
}

void NameListHost::Report(const RunEvent& event) {
    events.push_back(event);
    if (onEvent)
        onEvent(event);
}

QStringList NameListHost::FailureReasons() const {
    QStringList reasons;
    for (const RunEvent& event : events)
        if (const auto* failed = std::get_if<FileFailed>(&event))
            reasons.push_back(failed->reason);
        else if (const auto* notAligned = std::get_if<ImageNotAligned>(&event))
            reasons.push_back(notAligned->name + QStringLiteral(": ") + notAligned->reason);
    return reasons;
}

bool NameListHost::AnyFailure() const {
    return std::any_of(events.begin(), events.end(), [](const RunEvent& event) {
        return std::holds_alternative<FileFailed>(event) || std::holds_alternative<ImageNotAligned>(event) ||
               std::holds_alternative<RunFailed>(event);
    });
}

std::optional<RunFinished> NameListHost::Finished() const {
    for (const RunEvent& event : events)
        if (const auto* finished = std::get_if<RunFinished>(&event))
            return *finished;
    return std::nullopt;
}

ResultFacts FactsOfRun(const CombineOptions& options, const RunFinished& finished) {
    return {finished.images, MethodWithSettings(options), std::string("Ombrix ") + kOmbrixVersion,
            finished.firstMetadata, finished.exposureTimes};
}

FinishedRun DistillToEnd(IDistillerHost& host, Bitmap& result, const CombineOptions& options,
                         const std::function<void(const StopRequest&)>& onStart, std::shared_ptr<LiveResult> live) {
    NoticeRecorder recorder;
    TDistiller* distiller = nullptr;
    try {
        distiller = new TDistiller(false, host, result, &recorder, options, std::move(live));
    } catch (const std::system_error& error) {
        throw BitmapError(std::string("cannot start the run's thread (") + error.what() + ")");
    }
    if (onStart)
        onStart(distiller->Stop());
    // The worker cannot end (and delete itself) before this thread has served
    // its first synchronised call, so reading it here is safe.
    const ThreadId id = distiller->ThreadID();
    const std::shared_ptr<ThreadHandle> handle = distiller->Handle();
    handle->WaitFor();
    QCoreApplication::sendPostedEvents(&recorder, WM_DISTILL_DONE);
    return {id, std::move(recorder.ids)};
}

}  // namespace ombrix
