#include <QApplication>
#include <QIcon>
#include <QStringList>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "AboutBoxUnit.h"
#include "FileNames.h"
#include "HelpSystem.h"
#include "MainUnit.h"
#include "OmbrixVersion.h"
#include "UnitAddFolder.h"

namespace {

constexpr char kHelp[] =
    "Usage: ombrix [OPTION]... [FILE]...\n"
    "Opens the window in which a list of pictures (BMP, PNG, JPEG or TIFF) is combined into one by\n"
    "their mean, median, minimum, maximum or clipped mean, shown and saved. Each FILE is added to\n"
    "the list, in order.\n"
    "\n"
    "  -h, --help     Show this help and exit.\n"
    "  -v, --version  Show the version and exit.\n"
    "  --             Take every argument after it as a FILE.\n"
    "\n"
    "The toolkit's own options (such as -platform NAME or -style NAME) are taken too.\n"
    "ombrix-distill(1) combines pictures from the command line.\n";

// Help and the version need no display: they are answered before the
// application, which would end the program without one.
std::optional<int> AnswerWithoutWindow(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--")
            break;
        if (argument == "-h" || argument == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (argument == "-v" || argument == "--version") {
            std::printf("ombrix %s\n", ombrix::kOmbrixVersion);
            return 0;
        }
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (const std::optional<int> answered = AnswerWithoutWindow(argc, argv))
        return *answered;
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
    // the system's encoding of file names; an option left is none the program
    // knows.
    QStringList namedFiles;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && argument.size() > 1 && argument.front() == '-') {
            std::fprintf(stderr, "ombrix: unknown option %s (ombrix --help lists the options)\n", argv[i]);
            return 2;
        } else {
            namedFiles.push_back(ombrix::DisplayName(std::filesystem::path(argv[i])));
        }
    }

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
