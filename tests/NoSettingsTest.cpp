// The program keeps no settings: using its real file dialogs to add a file and
// save a result leaves the user's configuration folder as empty as it was.
// A binary of its own, whose main points that folder at an empty temporary one
// before anything can have looked for it.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "AboutBoxUnit.h"
#include "GuiTestSupport.h"
#include "MainUnit.h"
#include "TestSupport.h"
#include "UnitAddFolder.h"

namespace ombrix {
namespace {

using test::ModalAnswer;

// Chooses file in the next file dialog, through its own controls' ways.
std::unique_ptr<ModalAnswer<QFileDialog>> Choose(const QString& file) {
    return std::make_unique<ModalAnswer<QFileDialog>>([file](QFileDialog& dialog) {
        dialog.selectFile(file);
        static_cast<QDialog&>(dialog).accept();  // as its Open or Save button does
    });
}

TEST(NoSettings, AddingAFileAndSavingWriteNothingIntoTheUsersConfiguration) {
    const QString configuration = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    ASSERT_FALSE(configuration.isEmpty());
    QTemporaryDir pictures;
    ASSERT_TRUE(pictures.isValid());
    const QString picture = test::WriteBmp(pictures, "a.bmp", test::SolidBitmap(4, 4, kWhite));
    test::CapturedMessages messages;
    TMainForm form;
    MainForm = &form;
    TFormAddFolder folderPicker;
    FormAddFolder = &folderPicker;
    form.show();
    auto* list = form.findChild<QListWidget*>("ListBoxInput");
    auto* distill = form.findChild<QPushButton*>("ButtonDistill");

    for (int i = 0; i < 2; ++i) {
        const auto answer = Choose(picture);
        QTest::mouseClick(form.findChild<QPushButton*>("ButtonSingle"), Qt::LeftButton);
        ASSERT_TRUE(answer->Answered());
    }
    ASSERT_EQ(list->count(), 2);
    QTest::mouseClick(distill, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([distill] { return distill->isEnabled(); }, 60000));
    const QString result = pictures.filePath("result.bmp");
    const auto answer = Choose(result);
    QTest::mouseClick(form.findChild<QPushButton*>("ButtonSave"), Qt::LeftButton);
    ASSERT_TRUE(answer->Answered());
    ASSERT_TRUE(QTest::qWaitFor([distill] { return distill->isEnabled(); }, 60000));

    EXPECT_TRUE(QFile::exists(result));
    EXPECT_TRUE(messages.boxes.empty());
    const QStringList written = QDir(configuration).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_TRUE(written.isEmpty()) << written.join(u' ').toStdString();
    MainForm = nullptr;
    FormAddFolder = nullptr;
}

}  // namespace
}  // namespace ombrix

int main(int argc, char** argv) {
    QTemporaryDir configuration;
    if (!configuration.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configuration.path()));
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(ombrix);
    QApplication::setApplicationName(QStringLiteral("Ombrix"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
