#include <QApplication>
#include <QIcon>
#include <QStringList>
#include <filesystem>
#include <memory>

#include "AboutBoxUnit.h"
#include "FileNames.h"
#include "HelpSystem.h"
#include "MainUnit.h"
#include "OmbrixVersion.h"
#include "UnitAddFolder.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    // From the start, so that F1 finds the help file beside the program before
    // "Help" has ever been pressed.
    ombrix::InstallHelpSystem();
    // The window layouts, icon and glyphs live in a static library, whose
    // resources the linker would otherwise leave out.
    Q_INIT_RESOURCE(ombrix);
    QApplication::setApplicationName(QStringLiteral("Ombrix"));
    QApplication::setApplicationVersion(QString::fromLatin1(ombrix::kOmbrixFileVersion));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/ombrix.png")));
    // The name of the program's desktop entry, which opens it with picture files.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.ombrix.Ombrix"));
    // What is left once Qt has taken its own options are the files to add, in
    // the system's encoding of file names.
    QStringList namedFiles;
    for (int i = 1; i < argc; ++i)
        namedFiles.push_back(ombrix::DisplayName(std::filesystem::path(argv[i])));

    // Created in this order, the first being the main window; destroyed in the
    // reverse order once the main window has closed.
    const auto mainForm = std::make_unique<ombrix::TMainForm>();
    ombrix::MainForm = mainForm.get();
    const auto formAddFolder = std::make_unique<ombrix::TFormAddFolder>();
    ombrix::FormAddFolder = formAddFolder.get();
    const auto aboutBox = std::make_unique<ombrix::TAboutBox>();
    ombrix::AboutBox = aboutBox.get();

    mainForm->show();
    mainForm->AddInputFiles(namedFiles);
    return QApplication::exec();
}
