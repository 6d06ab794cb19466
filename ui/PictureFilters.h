#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "FolderPictures.h"
#include "Picture.h"

namespace ombrix {

// A file-type choice of the program's file dialogs and folder picker: the
// text it shows ("PNG Images (*.png)") and the pictures it takes.
struct PictureFilter {
    QString text;
    PictureTypes types;
};

// The types offered where pictures are added: bitmaps first (chosen at
// start), then every picture, then one entry per format.
const QList<PictureFilter>& InputPictureFilters();

// The types offered where the result is saved: bitmaps first (chosen at
// start), then JPEG, PNG and TIFF; each names one format.
const QList<PictureFilter>& SavePictureFilters();

QStringList FilterTexts(const QList<PictureFilter>& filters);

// The filter of filters whose text is text; the first when none is.
const PictureFilter& FilterOfText(const QList<PictureFilter>& filters, const QString& text);

}  // namespace ombrix
