#include "RunReport.h"

#include <QCoreApplication>

#include <algorithm>
#include <variant>

namespace ombrix {
namespace {

QString Tr(const char* text) {
    return QCoreApplication::translate("RunReport", text);
}

}  // namespace

void RunReport::Start(int inputCount) {
    *this = RunReport();
    inputCount_ = inputCount;
}

void RunReport::LineLogged(const QString& line) {
    linesLogged_ += 1 + static_cast<int>(line.count(u'\n'));
}

void RunReport::ImageAdded(int inputCount) {
    ++imagesAdded_;
    inputCount_ = inputCount;
}

void RunReport::EventHappened(const RunEvent& event) {
    // Each failure is told right after the line that logs it.
    if (const auto* failed = std::get_if<FileFailed>(&event)) {
        ++filesFailed_;
        failures_.push_back({linesLogged_ - 1, failed->reason});
    } else if (const auto* notAligned = std::get_if<ImageNotAligned>(&event)) {
        ++imagesNotAligned_;
        failures_.push_back({linesLogged_ - 1, notAligned->reason});
    } else if (const auto* runFailed = std::get_if<RunFailed>(&event)) {
        runError_ = runFailed->reason;
        failures_.push_back({linesLogged_ - 1, runError_});
    } else if (const auto* differs = std::get_if<ProfileDiffers>(&event)) {
        ++(differs->converted ? converted_ : otherProfiles_);
    } else if (std::holds_alternative<RunStopped>(event)) {
        stopped_ = true;
    } else if (const auto* finished = std::get_if<RunFinished>(&event)) {
        finished_ = *finished;
    }
}

QString RunReport::Summary(bool hasResult) const {
    if (!hasResult)
        return runError_.isEmpty() ? Tr("No result") : Tr("No result — %1").arg(runError_);
    QString profiles;
    if (otherProfiles_ > 0)
        profiles += Tr(" — %1 with another colour profile").arg(otherProfiles_);
    if (converted_ > 0)
        profiles += Tr(" — %1 converted to the first image's colour profile").arg(converted_);
    if (filesFailed_ == 0 && imagesNotAligned_ == 0) {
        if (stopped_)
            return Tr("Stopped — %1 of %2 images averaged").arg(finished_.images).arg(inputCount_) + profiles;
        if (profiles.isEmpty())
            return {};
        return Tr("%1 of %2 images averaged").arg(finished_.images).arg(inputCount_) + profiles;
    }
    const int averaged = finished_.images - (finished_.blankFirst ? 1 : 0);
    const int total = std::max(inputCount_, averaged + filesFailed_ + imagesNotAligned_);
    QString summary = Tr("%1 of %2 images averaged").arg(averaged).arg(total);
    if (filesFailed_ > 0)
        summary += Tr(" — %1 could not be read").arg(filesFailed_);
    if (imagesNotAligned_ > 0)
        summary += Tr(" — %1 could not be aligned").arg(imagesNotAligned_);
    return summary + profiles;
}

QString RunReport::ReasonOfLine(int line) const {
    for (const Failure& failure : failures_)
        if (failure.line == line)
            return failure.reason;
    return {};
}

}  // namespace ombrix
