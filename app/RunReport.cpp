#include "RunReport.h"

#include <QCoreApplication>

#include <algorithm>

namespace ombrix {
namespace {

const QString kReadingPrefix = QStringLiteral("Reading ");
const QString kFirstFilePrefix = QStringLiteral("-->BIG ERROR processing first file: ");
const QString kRunErrorPrefix = QStringLiteral("-->ERROR: ");
const QString kStoppedPrefix = QStringLiteral("-->Stopped after ");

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
    if (line.startsWith(kReadingPrefix))
        lastFetchRead_ = true;
    if (line.startsWith(kStoppedPrefix))
        stopped_ = true;
    if (line.startsWith(kRunErrorPrefix)) {
        runError_ = line.mid(kRunErrorPrefix.size());
        failures_.push_back({linesLogged_ - 1, runError_});
    }
    lastLine_ = line;
}

void RunReport::NameFetched(int index, const QString& name) {
    if (index >= fetched_.size())
        fetched_.resize(index + 1);
    fetched_[index] = name;
    lastFetched_ = index;
    lastFetchRead_ = false;
}

void RunReport::ImageAdded(int inputCount) {
    ++imagesAdded_;
    inputCount_ = inputCount;
}

void RunReport::FileFailed(const QString& fileName, const QString& reason) {
    ++filesFailed_;
    failures_.push_back({linesLogged_ - 1, reason});
    if (lastLine_.startsWith(kFirstFilePrefix)) {
        // The run goes on, with a blank picture in the first file's place.
        firstReplaced_ = true;
        return;
    }
    // Any other failure ends the run at the file's place: the file fetched
    // last when it failed at its turn (before it was logged as read), or else
    // an earlier one whose rows could not be read after all.
    int place = lastFetched_;
    if (lastFetchRead_ || lastFetched_ < 0 || fetched_[lastFetched_] != fileName) {
        if (const auto found = fetched_.indexOf(fileName); found >= 0)
            place = static_cast<int>(found);
    }
    endedAt_ = endedAt_ < 0 ? place : std::min(endedAt_, place);
}

QString RunReport::Summary(bool hasResult) const {
    if (!hasResult)
        return runError_.isEmpty() ? Tr("No result") : Tr("No result — %1").arg(runError_);
    if (filesFailed_ == 0)
        return stopped_ ? Tr("Stopped — %1 of %2 images averaged").arg(imagesAdded_).arg(inputCount_) : QString();
    const int averaged = std::max(0, (endedAt_ >= 0 ? endedAt_ : imagesAdded_) - (firstReplaced_ ? 1 : 0));
    const int total = std::max(inputCount_, averaged + filesFailed_);
    return Tr("%1 of %2 images averaged — %3 could not be read").arg(averaged).arg(total).arg(filesFailed_);
}

QString RunReport::ReasonOfLine(int line) const {
    for (const Failure& failure : failures_)
        if (failure.line == line)
            return failure.reason;
    return {};
}

}  // namespace ombrix
