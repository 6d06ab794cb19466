// The about box, the JPEG options window and the default message box and file
// dialogs, each shown for real and answered through its own controls.
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "AboutBoxUnit.h"
#include "FileDialogs.h"
#include "GuiTestSupport.h"
#include "JPEGDlgUnit.h"
#include "MessageDlg.h"
#include "PictureFilters.h"
#include "TestSupport.h"

namespace ombrix {
namespace {

using test::CapturedMessages;
using test::ModalAnswer;

TEST(AboutBoxTest, TheHiddenShapeShowsTheMottoAndNothingElseDoes) {
    TAboutBox box;
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    auto* shape = box.findChild<QWidget*>("FunkyShape");
    auto* panel = box.findChild<QWidget*>("Panel1");
    ASSERT_NE(shape, nullptr);
    ASSERT_NE(panel, nullptr);

    // The shape draws nothing: its corner of the panel is plain white.
    const QImage corner = panel->grab(shape->geometry()).toImage();
    for (int y = 0; y < corner.height(); ++y)
        for (int x = 0; x < corner.width(); ++x)
            ASSERT_EQ(corner.pixel(x, y) & 0xFFFFFF, 0xFFFFFFu) << x << "," << y;

    CapturedMessages messages;
    QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(150, 120));
    QTest::mouseClick(box.findChild<QWidget*>("ProgramIcon"), Qt::LeftButton);
    EXPECT_TRUE(messages.boxes.empty());

    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
        QTest::mouseClick(shape, button, {}, QPoint(12, 12));
        ASSERT_FALSE(messages.boxes.empty());
        const MessageRequest& motto = messages.boxes.back();
        EXPECT_EQ(motto.type, MsgDlgType::Plain);
        EXPECT_EQ(motto.buttons, MsgDlgButtons::OK);
        EXPECT_EQ(motto.helpContext, 0);
        EXPECT_FALSE(motto.text.trimmed().isEmpty());
        EXPECT_FALSE(motto.text.contains(u'\n'));
    }
    EXPECT_EQ(messages.boxes.size(), 2u);
    EXPECT_TRUE(box.isVisible());
}

// WCAG's contrast ratio of two colours, from 1 (the same) to 21 (black and white).
double Contrast(QRgb a, QRgb b) {
    const auto luminance = [](QRgb c) {
        const auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette DarkPalette() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 48));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Button, QColor(60, 60, 64));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    return dark;
}

TEST(AboutBoxTest, ItsTextsCanBeReadInALightAndADarkScheme) {
    for (const bool darkScheme : {false, true}) {
        SCOPED_TRACE(darkScheme ? "dark" : "light");
        TAboutBox box;
        box.setPalette(darkScheme ? DarkPalette() : QApplication::style()->standardPalette());
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        auto* panel = box.findChild<QWidget*>("Panel1");
        for (const char* name : {"ProductName", "Version"}) {
            SCOPED_TRACE(name);
            auto* label = box.findChild<QLabel*>(name);
            ASSERT_TRUE(label && !label->text().isEmpty());
            // The label as the panel shows it: its right end, past the text,
            // is the panel; the text is the pixel that stands out most.
            const QImage shown = panel->grab(label->geometry()).toImage();
            const QRgb background = shown.pixel(shown.width() - 1, shown.height() / 2);
            double best = 1;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    best = std::max(best, Contrast(shown.pixel(x, y), background));
            EXPECT_GE(best, 4.5);
        }
    }
}

TEST(AboutBoxTest, EnterAndTheCloseBoxCloseIt) {
    TAboutBox box;
    {
        ModalAnswer<TAboutBox> enter([](TAboutBox& shown) { QTest::keyClick(&shown, Qt::Key_Return); });
        EXPECT_EQ(box.exec(), QDialog::Accepted);
        EXPECT_TRUE(enter.Answered());
    }
    {
        ModalAnswer<TAboutBox> closeBox([](TAboutBox& shown) { shown.close(); });
        EXPECT_EQ(box.exec(), QDialog::Rejected);
        EXPECT_TRUE(closeBox.Answered());
    }
    EXPECT_FALSE(box.isVisible());
}

TEST(FormJpegTest, TheBoxFollowsTheSliderAndTheOptionsFollowTheControls) {
    TFormJPEG window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* slider = window.findChild<QSlider*>("TrackBarQuality");
    auto* box = window.findChild<QLineEdit*>("EditQuality");
    auto* progressive = window.findChild<QCheckBox*>("CheckBoxProgressive");
    ASSERT_TRUE(slider && box && progressive);

    EXPECT_EQ(window.Options().quality, 75);
    EXPECT_FALSE(window.Options().progressive);
    EXPECT_EQ(box->text(), "75");
    EXPECT_TRUE(box->isReadOnly());

    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(box->text(), "76");
    QTest::keyClick(slider, Qt::Key_PageUp);
    EXPECT_EQ(box->text(), "81");
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_EQ(box->text(), "100");
    QTest::keyClick(slider, Qt::Key_Home);
    EXPECT_EQ(box->text(), "1");
    EXPECT_EQ(slider->tickInterval(), 5);

    progressive->click();
    EXPECT_EQ(window.Options().quality, 1);
    EXPECT_TRUE(window.Options().progressive);
}

TEST(FormJpegTest, OkAcceptsAndCancelRejects) {
    TFormJPEG window;
    for (const char* button : {"OKButton", "CancelButton"}) {
        ModalAnswer<TFormJPEG> answer(
            [button](TFormJPEG& shown) { QTest::mouseClick(shown.findChild<QPushButton*>(button), Qt::LeftButton); });
        EXPECT_EQ(window.exec(), std::string(button) == "OKButton" ? QDialog::Accepted : QDialog::Rejected) << button;
    }
}

TEST(MessageDlgTest, TheDefaultBoxShowsTheTypeAndButtonAndAnswersF1WithItsHelpContext) {
    struct Case {
        MsgDlgType type;
        MsgDlgButtons buttons;
        int helpContext;
        QMessageBox::Icon icon;
        QMessageBox::StandardButton button;
        MsgDlgResult result;
    };
    const std::vector<Case> cases = {
        {MsgDlgType::Error, MsgDlgButtons::OK, 14, QMessageBox::Critical, QMessageBox::Ok, MsgDlgResult::OK},
        {MsgDlgType::Information, MsgDlgButtons::Cancel, 0, QMessageBox::Information, QMessageBox::Cancel,
         MsgDlgResult::Cancel},
        {MsgDlgType::Plain, MsgDlgButtons::OK, 0, QMessageBox::NoIcon, QMessageBox::Ok, MsgDlgResult::OK},
    };
    std::vector<int> helpAsked;
    SetHelpContextHandler([&](int context) { helpAsked.push_back(context); });

    for (const Case& c : cases) {
        SCOPED_TRACE(c.helpContext);
        helpAsked.clear();
        QMessageBox::Icon icon = QMessageBox::Warning;
        QMessageBox::StandardButtons buttons;
        QString text;
        ModalAnswer<QMessageBox> answer([&](QMessageBox& box) {
            icon = box.icon();
            buttons = box.standardButtons();
            text = box.text();
            if (QTest::qWaitForWindowActive(&box))
                QTest::keyClick(&box, Qt::Key_F1);
            QTest::mouseClick(box.button(c.button), Qt::LeftButton);
        });
        EXPECT_EQ(MessageDlg(QStringLiteral("Something to say."), c.type, c.buttons, c.helpContext), c.result);
        ASSERT_TRUE(answer.Answered());
        EXPECT_EQ(icon, c.icon);
        EXPECT_EQ(buttons, QMessageBox::StandardButtons(c.button));
        EXPECT_EQ(text, "Something to say.");
        EXPECT_EQ(helpAsked, c.helpContext != 0 ? std::vector<int>{c.helpContext} : std::vector<int>{});
    }
    SetHelpContextHandler({});
}

class FileDialogsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QTemporaryDir dir_;
};

// The preview pane reads the selected picture off the window's thread: the
// dialog has answered before the picture shows.
TEST_F(FileDialogsTest, TheOpenDialogPreviewsTheSelectedPictureAndTakesAnyName) {
    const QString picture = test::WriteBmp(dir_, "picture.bmp", test::SolidBitmap(7, 5, MakeColor(200, 10, 10)));
    QString sizeRightAway = QStringLiteral("not seen");
    QString previewSize;
    QImage previewShown;
    QFileDialog::FileMode mode = QFileDialog::Directory;
    ModalAnswer<QFileDialog> answer([&](QFileDialog& dialog) {
        mode = dialog.fileMode();
        const auto sizeLabel = [&dialog]() -> QLabel* {
            for (QLabel* label : dialog.findChildren<QLabel*>())
                if (label->text().contains(u'×'))
                    return label;
            return nullptr;
        };
        // Typed before the dialog has the focus, which it takes while the
        // picture is read.
        dialog.setDirectory(dir_.path());
        dialog.selectFile(QStringLiteral("not-there-yet"));
        emit dialog.currentChanged(picture);
        sizeRightAway = sizeLabel() ? sizeLabel()->text() : QString();
        if (QTest::qWaitFor([&] { return sizeLabel() != nullptr; })) {
            previewSize = sizeLabel()->text();
            for (const QLabel* label : dialog.findChildren<QLabel*>())
                if (!label->pixmap().isNull())
                    previewShown = label->pixmap().toImage();
        }
        static_cast<QDialog&>(dialog).accept();  // as its Open or Save button does
    });
    const std::optional<PictureDialogChoice> choice =
        OpenPictureDialog(nullptr, {QStringLiteral("Add Bitmap"), {QStringLiteral("Bitmaps (*.bmp)")}, "bmp"});
    ASSERT_TRUE(answer.Answered());
    EXPECT_TRUE(sizeRightAway.isEmpty());
    EXPECT_EQ(previewSize, "7 × 5");
    ASSERT_EQ(previewShown.size(), QSize(7, 5));
    EXPECT_EQ(previewShown.pixel(3, 2) & 0xFFFFFF, 0xC80A0Au);
    EXPECT_EQ(mode, QFileDialog::AnyFile);
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->fileName, dir_.filePath("not-there-yet.bmp"));
}

// Where several files may be chosen, a name typed in that names no file is
// still taken, with the default extension when it has none; files that exist
// are chosen as ever.
TEST_F(FileDialogsTest, TheOpenDialogForSeveralFilesTakesATypedNameAsItIs) {
    const QString existing = test::WriteBmp(dir_, "r1.bmp", test::SolidBitmap(2, 2, 0));
    const PictureDialogOptions options{
        QStringLiteral("Add Bitmap"),
        {QStringLiteral("Bitmaps (*.bmp)"), QStringLiteral("All pictures (*.bmp *.png)")},
        "bmp",
        true};
    const struct {
        QString filter;
        QString typed;
        QString expected;
    } cases[] = {{options.nameFilters[0], "r0", "r0.bmp"},
                 {options.nameFilters[1], "r0", "r0.bmp"},
                 {options.nameFilters[0], "typed.png", "typed.png"},
                 {options.nameFilters[0], "r1.bmp", "r1.bmp"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        ModalAnswer<QFileDialog> answer([&](QFileDialog& dialog) {
            dialog.setDirectory(dir_.path());
            dialog.selectNameFilter(c.filter);
            dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(c.typed);
            QPushButton* open =
                dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Open);
            EXPECT_TRUE(open->isEnabled());
            if (open->isEnabled())
                open->click();
            else
                dialog.reject();
        });
        const std::optional<PictureDialogChoice> choice = OpenPictureDialog(nullptr, options);
        ASSERT_TRUE(answer.Answered());
        ASSERT_TRUE(choice.has_value());
        EXPECT_EQ(choice->fileNames, QStringList{dir_.filePath(c.expected)});
    }
}

TEST_F(FileDialogsTest, TheSaveDialogGivesTheSelectedFiltersSuffixAndNeverAsksBeforeReplacing) {
    const QStringList filters = {QStringLiteral("Bitmaps (*.bmp)"), QStringLiteral("JPEG Images (*.jpg)")};
    struct Case {
        QString filter;
        QString typed;
        QString expected;
    };
    const std::vector<Case> cases = {
        {filters[0], "plain", "plain.bmp"},
        {filters[1], "photo", "photo.jpg"},
        {filters[1], "named.BMP", "named.BMP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        QString title;
        QStringList shownFilters;
        QString firstFilter;
        bool asksBeforeReplacing = true;
        ModalAnswer<QFileDialog> answer([&](QFileDialog& dialog) {
            title = dialog.windowTitle();
            shownFilters = dialog.nameFilters();
            firstFilter = dialog.selectedNameFilter();
            asksBeforeReplacing = !dialog.testOption(QFileDialog::DontConfirmOverwrite);
            dialog.setDirectory(dir_.path());
            dialog.selectNameFilter(c.filter);
            dialog.selectFile(c.typed);
            static_cast<QDialog&>(dialog).accept();  // as its Open or Save button does
        });
        const std::optional<PictureDialogChoice> choice =
            SavePictureDialog(nullptr, {QStringLiteral("Save Image"), filters, "bmp"});
        ASSERT_TRUE(answer.Answered());
        EXPECT_EQ(title, "Save Image");
        EXPECT_EQ(shownFilters, filters);
        EXPECT_EQ(firstFilter, filters[0]);
        EXPECT_FALSE(asksBeforeReplacing);
        ASSERT_TRUE(choice.has_value());
        EXPECT_EQ(choice->fileName, dir_.filePath(c.expected));
        EXPECT_EQ(choice->selectedFilter, c.filter);
    }
}

// Typing a name selects the type its extension names, and the name stays as
// typed; the files show in detail, no column cut short of what it holds.
TEST_F(FileDialogsTest, TheSaveDialogsTypeFollowsTheNameTypedAndNoColumnIsCutShort) {
    test::WriteBmp(dir_, "a-long-name-of-one-frame-of-a-night-sky-0001.bmp", test::SolidBitmap(2, 2, 0));
    const QStringList filters = FilterTexts(SavePictureFilters());
    const auto filterOf = [&filters](const QString& pattern) {
        for (const QString& filter : filters)
            if (filter.contains(pattern))
                return filter;
        return QString();
    };
    struct Case {
        QString typed;
        QString filter;
    };
    const std::vector<Case> cases = {{"x.png", filterOf("*.png")},
                                     {"x.jpeg", filterOf("*.jpg")},
                                     {"night.TIF", filterOf("*.tif")},
                                     {"x.txt", filters.front()},
                                     {"x", filters.front()}};
    ASSERT_EQ(filters.front(), "Bitmaps (*.bmp)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        ASSERT_FALSE(c.filter.isEmpty());
        QString selected;
        QString name;
        ModalAnswer<QFileDialog> answer([&](QFileDialog& dialog) {
            dialog.setDirectory(dir_.path());
            auto* files = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
            ASSERT_NE(files, nullptr);
            EXPECT_TRUE(files->isVisible());
            ASSERT_TRUE(QTest::qWaitFor([files] { return files->model()->rowCount(files->rootIndex()) > 0; }));
            const auto* view = static_cast<const QAbstractItemView*>(files);
            // The columns are fitted once the folder has been listed.
            EXPECT_TRUE(QTest::qWaitFor([&] { return files->header()->sectionSize(0) >= view->sizeHintForColumn(0); }));
            // Wide enough for every column, or as wide as the screen.
            EXPECT_TRUE(QTest::qWaitFor([&] {
                return files->header()->length() <= files->viewport()->width() ||
                       dialog.width() == dialog.screen()->availableGeometry().width();
            }));
            for (int column = 0; column < 4; ++column) {
                EXPECT_GE(files->header()->sectionSize(column), view->sizeHintForColumn(column)) << "column " << column;
                EXPECT_FALSE(files->header()->isSectionHidden(column)) << "column " << column;
            }
            auto* nameEdit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            nameEdit->setFocus();
            QTest::keyClicks(nameEdit, c.typed);
            selected = dialog.selectedNameFilter();
            name = nameEdit->text();
            dialog.reject();
        });
        SavePictureDialog(nullptr, {QStringLiteral("Save Image"), filters, "bmp"});
        ASSERT_TRUE(answer.Answered());
        EXPECT_EQ(selected, c.filter);
        EXPECT_EQ(name, c.typed);
    }
}

TEST_F(FileDialogsTest, TheDialogsReopenInTheFolderOfTheFileChosenLast) {
    QDir(dir_.path()).mkdir("chosen");
    const QString chosen = dir_.filePath("chosen/result.bmp");
    const PictureDialogOptions options{QStringLiteral("Save Image"), {QStringLiteral("Bitmaps (*.bmp)")}, "bmp"};
    {
        ModalAnswer<QFileDialog> answer([&](QFileDialog& dialog) {
            dialog.selectFile(chosen);
            static_cast<QDialog&>(dialog).accept();
        });
        ASSERT_TRUE(SavePictureDialog(nullptr, options).has_value());
    }
    for (const PictureDialogKind kind : {PictureDialogKind::Open, PictureDialogKind::Save}) {
        QString openedIn;
        ModalAnswer<QFileDialog> answer([&](QFileDialog& dialog) {
            openedIn = dialog.directory().absolutePath();
            dialog.reject();
        });
        if (kind == PictureDialogKind::Open)
            OpenPictureDialog(nullptr, options);
        else
            SavePictureDialog(nullptr, options);
        EXPECT_EQ(openedIn, dir_.filePath("chosen"));
    }
}

TEST_F(FileDialogsTest, CancellingGivesNothing) {
    ModalAnswer<QFileDialog> answer([](QFileDialog& dialog) { dialog.reject(); });
    const PictureDialogOptions options{QStringLiteral("Save Image"), {QStringLiteral("Bitmaps (*.bmp)")}, "bmp"};
    EXPECT_FALSE(SavePictureDialog(nullptr, options));
    EXPECT_TRUE(answer.Answered());
}

}  // namespace
}  // namespace ombrix
