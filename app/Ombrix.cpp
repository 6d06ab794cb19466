#include <QApplication>
#include <QIcon>
#include <memory>

#include "AboutBoxUnit.h"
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

    // Created in this order, the first being the main window; destroyed in the
    // reverse order once the main window has closed.
    const auto mainForm = std::make_unique<ombrix::TMainForm>();
    ombrix::MainForm = mainForm.get();
    const auto formAddFolder = std::make_unique<ombrix::TFormAddFolder>();
    ombrix::FormAddFolder = formAddFolder.get();
    const auto aboutBox = std::make_unique<ombrix::TAboutBox>();
    ombrix::AboutBox = aboutBox.get();

    mainForm->show();
    return QApplication::exec();
}
