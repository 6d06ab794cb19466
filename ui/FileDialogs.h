#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace ombrix {

enum class PictureDialogKind { Open, Save };

struct PictureDialogOptions {
    QString title;
    QStringList nameFilters;    // e.g. "Bitmaps (*.bmp)"; the first one is selected at start
    QString defaultSuffix;      // given to a name typed without one, unless the selected filter names another
    bool severalFiles = false;  // Open: the user may choose several files at once
    // Where the dialog opens; set by OpenPictureDialog and SavePictureDialog:
    // the folder of the file chosen last in a file dialog since the program
    // started, or empty (the working folder) before the first choice.
    QString folder = {};
};

struct PictureDialogChoice {
    QString fileName;            // the first file chosen
    QString selectedFilter;      // one of the options' nameFilters
    QStringList fileNames = {};  // every file chosen, in the dialog's order (fileName alone when left empty)
};

// Every file dialog of the program goes through these two functions. The
// handler asks the user; the default one shows a QFileDialog with a preview
// pane for the selected picture. Open does not insist on an existing file,
// Save does not ask before replacing one. Both give a name typed without a
// suffix the suffix of the selected filter ("*.jpg" gives ".jpg"), or the
// default suffix when that filter has none. nullopt: the user cancelled.
std::optional<PictureDialogChoice> OpenPictureDialog(QWidget* parent, const PictureDialogOptions& options);
std::optional<PictureDialogChoice> SavePictureDialog(QWidget* parent, const PictureDialogOptions& options);

// Tests replace the handler to answer the dialogs without showing them.
// Installs handler (an empty one restores the default); returns the previous one.
using FileDialogHandler =
    std::function<std::optional<PictureDialogChoice>(PictureDialogKind kind, const PictureDialogOptions& options)>;
FileDialogHandler SetFileDialogHandler(FileDialogHandler handler);

}  // namespace ombrix
