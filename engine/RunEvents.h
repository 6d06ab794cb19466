#pragma once

// What a run tells its host besides its work log, as values: a host counts,
// sums up and reacts from these, never from the log's wording, which is the
// user's to read.

#include <QEvent>
#include <QString>

#include <variant>
#include <vector>

#include "EventTypes.h"
#include "PictureMetadata.h"

namespace ombrix {

// The completion notice a worker posts to its target when its run has ended,
// however it ended.
inline constexpr QEvent::Type WM_DISTILL_DONE = static_cast<QEvent::Type>(QEvent::User + 52);  // 1052
static_assert(WM_DISTILL_DONE != kSynchronizeEvent);

// A file was taken in at its turn: its place in the list (0 for the first) and
// its name as the list holds it. A file taken in may still fail later (its rows
// read after its check); the run's end tells how many images it combined.
struct ImageRead {
    int place = 0;
    QString name;
};

// A file could not be read, at its turn or later when its rows or data were
// read. For the first file (place 0), a blank picture takes its place and the
// run goes on; any other ends the run at its place.
struct FileFailed {
    int place = 0;
    QString name;
    QString reason;  // the reader's or the system's words, naming the file
};

// An image after the first was aligned to it (only in a run that aligns):
// how far the first image's centre moved in it, in pixels, its turn in
// degrees and its change of scale.
struct ImageAligned {
    int place = 0;
    QString name;
    double shiftX = 0;
    double shiftY = 0;
    double degrees = 0;
    double scale = 1;
};

// An image could not be aligned to the first (too few features, another
// scene): it is left out, and the run goes on.
struct ImageNotAligned {
    int place = 0;
    QString name;
    QString reason;
};

// An image's colour profile is not the first image's: another one, none
// where the first has one, one where the first has none, or one that cannot
// be read. difference says which, naming both profiles ("its colour profile
// (“Display P3”, 536 bytes) is not the first image's (“sRGB
// IEC61966-2.1”, 3144 bytes)"). converted: the image was converted into the
// first image's profile before it was combined; otherwise its values were
// combined as they are.
struct ProfileDiffers {
    int place = 0;
    QString name;
    QString difference;
    bool converted = false;
};

// The note the log, the tool and the window give of it, after the file's name.
inline QString NoteOf(const ProfileDiffers& differs) {
    return differs.converted ? differs.difference + QStringLiteral("; converted to the first image's profile")
                             : differs.difference;
}

// "Stop" ended the run after this many images.
struct RunStopped {
    int images = 0;
};

// The run failed outside any file (memory, its scratch storage): no result.
struct RunFailed {
    QString reason;
};

// The run wrote its result: the images combined (not those left out as not
// aligned), the blank stand-in for an unreadable first file among them; the
// first file's metadata, which the result carries when it is saved, and the
// images' exposure times, whose sum it tells.
struct RunFinished {
    int images = 0;
    bool blankFirst = false;
    PictureMetadata firstMetadata;
    // The exposure time of every image combined, from its EXIF data, in
    // order; empty unless every one has one.
    std::vector<ExposureTime> exposureTimes;
};

using RunEvent = std::variant<ImageRead, FileFailed, ImageAligned, ImageNotAligned, ProfileDiffers, RunStopped,
                              RunFailed, RunFinished>;

}  // namespace ombrix
