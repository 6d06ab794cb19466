#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "FolderPictures.h"
#include "PictureFormats.h"

namespace ombrix {

// A file-type choice of the program's file dialogs and folder picker: the
// text it shows ("PNG Images (*.png)") and the pictures it takes.
struct PictureFilter {
    QString text;
    PictureTypes types;
};

// The types offered where pictures are added, from the table of formats:
// bitmaps first (chosen at start), then every picture, then one entry for each
// other format.
const QList<PictureFilter>& InputPictureFilters();

// The types offered where the result is saved, in the formats' save places
// (bitmaps first, chosen at start); each names one format.
const QList<PictureFilter>& SavePictureFilters();

QStringList FilterTexts(const QList<PictureFilter>& filters);

// The filter of filters whose text is text; the first when none is.
const PictureFilter& FilterOfText(const QList<PictureFilter>& filters, const QString& text);

}  // namespace ombrix
