#pragma once

#include <QList>
#include <QString>

#include "RunEvents.h"

namespace ombrix {

// What the window tells of one run besides its log: how far the run has read,
// for the progress bar, and once it has ended, a one-line summary of what went
// wrong, with each failure's reason beside the log line that reports it. It
// learns everything from the run's own calls and events, in their order.
class RunReport {
public:
    // A failure the log reports: the line (0 = the log's first) and why.
    struct Failure {
        int line;
        QString reason;
    };

    // A new run over a list of inputCount entries.
    void Start(int inputCount);

    // The run's calls on the window.
    void LineLogged(const QString& line);
    void ImageAdded(int inputCount);
    void EventHappened(const RunEvent& event);

    // Images the run has taken in so far, of how many in the list.
    int ImagesRead() const { return imagesAdded_; }
    int InputCount() const { return inputCount_; }

    // Once the run has ended: "31 of 32 images averaged — 1 could not be
    // read" (or "— 1 could not be aligned"), or why there is no result, or "Stopped — 3 of 32 images
    // averaged" when "Stop" ended it, followed by "— 2 with another colour
    // profile" (or "— 2 converted to the first image's colour profile") when
    // images' profiles were not the first's; empty when all went well.
    QString Summary(bool hasResult) const;

    // The run's end, which the result's facts come from (FactsOfRun), once
    // the run has ended.
    const RunFinished& Finished() const { return finished_; }

    // Every failure of the run, in the order logged; a failure outside any
    // file ("-->ERROR: ...") has its line's own message as its reason.
    const QList<Failure>& Failures() const { return failures_; }
    // The reason of the failure logged at line, or an empty string.
    QString ReasonOfLine(int line) const;

private:
    int inputCount_ = 0;
    int imagesAdded_ = 0;
    int linesLogged_ = 0;
    QList<Failure> failures_;
    int filesFailed_ = 0;
    int imagesNotAligned_ = 0;
    int otherProfiles_ = 0;
    int converted_ = 0;
    RunFinished finished_;
    QString runError_;
    bool stopped_ = false;
};

}  // namespace ombrix
