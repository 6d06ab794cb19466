// Takes the README's screenshots: the three pages of the main window (one of
// them during a run), the window enlarged, the preview zoomed in and showing
// the result so far during a run, a run in which a file could not be read,
// the input list's menu, the folder picker, the help window, the about box and
// the JPEG options
// window, each saved as a PNG in the folder given (default docs/screenshots).
// Run it on a real or virtual X display, e.g. under xvfb-run.
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <utility>

#include "AboutBoxUnit.h"
#include "FileDialogs.h"
#include "FileNames.h"
#include "HelpSystem.h"
#include "ImageFile.h"
#include "InputListBox.h"
#include "JPEGDlgUnit.h"
#include "MainUnit.h"
#include "PreviewPane.h"
#include "UnitAddFolder.h"

namespace {

using namespace ombrix;

// A sky-to-sea gradient with a sun whose place and hue change with n, so
// that the average of several is a soft blend of them.
Bitmap Scene(int n) {
    constexpr int width = 320;
    constexpr int height = 240;
    Bitmap bitmap;
    bitmap.SetSize(width, height);
    const double sunX = 60 + 40 * n % 220;
    const double sunY = 50 + 23 * n % 90;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool sea = y > 150;
            std::uint32_t r = sea ? 20 : 120 + y / 2;
            std::uint32_t g = sea ? 60 + (y - 150) : 160 + y / 3;
            std::uint32_t b = sea ? 140 : 230;
            if (std::hypot(x - sunX, y - sunY) < 28) {
                r = 255;
                g = 120 + 13 * n % 120;
                b = 40;
            }
            bitmap.SetPixel(x, y, MakeColor(r, g, b));
        }
    }
    return bitmap;
}

bool Save(QWidget& window, const QString& folder, const QString& name) {
    const QString path = QDir(folder).filePath(name);
    if (window.grab().save(path))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

void ProcessEventsUntil(const std::function<bool()>& done) {
    while (!done())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Lets the display catch up with what was just shown.
void Settle() {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 300)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
}

// The screen where window stands, with whatever pop-up is over it (a menu, a
// tool tip), which a picture of the window alone leaves out.
bool SaveScreenOf(QWidget& window, const QString& folder, const QString& name) {
    Settle();
    const QRect area = window.frameGeometry();
    const QString path = QDir(folder).filePath(name);
    if (window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(path))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

// An entry that calls onFetched when a run fetches its name: the run waits
// meanwhile, having read every entry before it.
class HeldEntry : public QListWidgetItem {
public:
    using QListWidgetItem::QListWidgetItem;
    QVariant data(int role) const override {
        if (role == Qt::DisplayRole && onFetched)
            std::exchange(onFetched, {})();
        return QListWidgetItem::data(role);
    }
    mutable std::function<void()> onFetched;
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    Q_INIT_RESOURCE(ombrix);
    QApplication::setApplicationName(QStringLiteral("Ombrix"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/ombrix.png")));
    const QString folder =
        QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots")).absolutePath();
    QDir().mkpath(folder);

    // The pictures go to a temporary folder, listed by relative names so that
    // no path of this machine shows in the pictures.
    QTemporaryDir pictures;
    QDir::setCurrent(pictures.path());
    QDir().mkdir(QStringLiteral("Pictures"));
    std::deque<PictureDialogChoice> answers;
    constexpr int kScenes = 12;
    for (int n = 1; n <= kScenes; ++n) {
        const QString name = QStringLiteral("Pictures/harbour-%1.bmp").arg(n, 2, 10, QLatin1Char('0'));
        SavePicture(Scene(n), LocalPath(name), PictureFormat::Bmp);
        answers.push_back({name, QStringLiteral("Bitmaps (*.bmp)")});
    }
    SetFileDialogHandler([&](PictureDialogKind, const PictureDialogOptions&) -> std::optional<PictureDialogChoice> {
        if (answers.empty())
            return std::nullopt;
        PictureDialogChoice answer = answers.front();
        answers.pop_front();
        return answer;
    });

    TMainForm mainForm;
    MainForm = &mainForm;
    // The folder picker opens at the working folder: the pictures' own.
    QDir::setCurrent(QStringLiteral("Pictures"));
    TFormAddFolder folderPicker;
    FormAddFolder = &folderPicker;
    QDir::setCurrent(pictures.path());
    TAboutBox aboutBox;
    AboutBox = &aboutBox;
    mainForm.show();

    auto* addFile = mainForm.findChild<QPushButton*>(QStringLiteral("ButtonSingle"));
    for (int n = 0; n < kScenes; ++n)
        addFile->click();
    auto* list = mainForm.findChild<InputListBox*>(QStringLiteral("ListBoxInput"));
    // The frame table with every size and small picture read.
    ProcessEventsUntil([list] { return list->BackgroundIdle(); });
    list->setCurrentRow(3);
    bool ok = Save(mainForm, folder, QStringLiteral("input-files.png"));
    // Enlarged, the window gives the room to the table.
    const QSize opening = mainForm.size();
    mainForm.resize(880, 560);
    Settle();
    ok = Save(mainForm, folder, QStringLiteral("window-enlarged.png")) && ok;
    mainForm.resize(opening);
    Settle();

    // Half-way through the run the worker waits for this thread to hand it
    // the next name, so the window holds still for the picture.
    auto* halfWay = new HeldEntry(list->item(kScenes / 2)->text());
    delete list->takeItem(kScenes / 2);
    list->insertItem(kScenes / 2, halfWay);
    auto* distill = mainForm.findChild<QPushButton*>(QStringLiteral("ButtonDistill"));
    distill->click();
    halfWay->onFetched = [&] {
        Settle();
        ok = Save(mainForm, folder, QStringLiteral("work-log-running.png")) && ok;
    };
    ProcessEventsUntil([&] { return distill->isEnabled(); });
    auto* pages = mainForm.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
    pages->setCurrentIndex(1);
    ok = Save(mainForm, folder, QStringLiteral("work-log.png")) && ok;
    pages->setCurrentIndex(2);
    ok = Save(mainForm, folder, QStringLiteral("preview-save.png")) && ok;

    // The result zoomed in around the sun of the last scene, to judge its
    // sharpness; then back to 100 %, as the page opens.
    auto* pane = mainForm.findChild<PreviewPane*>(QStringLiteral("ScrollBox1"));
    pane->setFocus();
    pane->ZoomAround(3, QPoint(150, 90));
    Settle();
    ok = Save(mainForm, folder, QStringLiteral("preview-zoomed.png")) && ok;
    pane->ActualSize();

    // The result so far during a run of the scenes twice over, the Preview
    // page shown: the run waits at its 21st file while the page catches up.
    for (int n = 0; n < kScenes; ++n)
        list->addItem(list->item(n)->text());
    auto* held = new HeldEntry(list->item(20)->text());
    delete list->takeItem(20);
    list->insertItem(20, held);
    distill->click();
    pages->setCurrentIndex(2);
    held->onFetched = [&] {
        Settle();
        ok = Save(mainForm, folder, QStringLiteral("preview-live.png")) && ok;
    };
    ProcessEventsUntil([&] { return distill->isEnabled(); });
    while (list->count() > kScenes)
        delete list->takeItem(kScenes);

    // A run whose last file was cut short: the bottom bar sums the run up, and
    // leads to the line of the log that tells why.
    {
        QFile whole(QStringLiteral("Pictures/harbour-12.bmp"));
        QFile cut(QStringLiteral("Pictures/harbour-13.bmp"));
        whole.open(QIODevice::ReadOnly);
        cut.open(QIODevice::WriteOnly);
        cut.write(whole.read(whole.size() / 3));
    }
    answers.push_back({QStringLiteral("Pictures/harbour-13.bmp"), QStringLiteral("Bitmaps (*.bmp)")});
    addFile->click();
    distill->click();
    ProcessEventsUntil([&] { return distill->isEnabled(); });
    auto* summary = mainForm.findChild<QLabel*>(QStringLiteral("LabelRunSummary"));
    emit summary->linkActivated(QStringLiteral("#log"));
    ok = SaveScreenOf(mainForm, folder, QStringLiteral("work-log-failure.png")) && ok;

    // The list's menu, with the entry to make any file the first.
    pages->setCurrentIndex(0);
    list->setCurrentRow(4);
    list->setFocus();
    Settle();
    const QPoint entry = list->visualItemRect(list->currentItem()).center();
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, entry, list->viewport()->mapToGlobal(entry));
    QApplication::sendEvent(list->viewport(), &menuKey);
    auto* menu = mainForm.findChild<QMenu*>(QStringLiteral("PMFileList"));
    ProcessEventsUntil([menu] { return menu->isVisible(); });
    ok = SaveScreenOf(mainForm, folder, QStringLiteral("list-menu.png")) && ok;
    menu->close();

    folderPicker.show();
    ok = Save(folderPicker, folder, QStringLiteral("folder-picker.png")) && ok;
    folderPicker.hide();
    HelpWindow* help = ApplicationHelpWindow();
    help->ShowTopic(QStringLiteral(OMBRIX_HELP_FILE), kHelpContents);
    ok = Save(*help, folder, QStringLiteral("help-window.png")) && ok;
    help->hide();

    aboutBox.show();
    ok = Save(aboutBox, folder, QStringLiteral("about-box.png")) && ok;
    aboutBox.hide();
    auto* jpegOptions = mainForm.findChild<TFormJPEG*>();
    jpegOptions->show();
    ok = Save(*jpegOptions, folder, QStringLiteral("jpeg-options.png")) && ok;
    jpegOptions->hide();
    return ok ? 0 : 1;
}
