#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>

#include "BmpFile.h"
#include "FileNames.h"
#include "ImageFile.h"
#include "Picture.h"
#include "TestSupport.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

struct CliResult {
    int exitCode;
    QStringList out;
    QString err;
};

CliResult RunCli(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(OMBRIX_DISTILL_EXE), arguments);
    EXPECT_TRUE(process.waitForFinished(60000));
    QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    if (out.endsWith(u'\n'))
        out.chop(1);
    return {process.exitCode(), out.isEmpty() ? QStringList{} : out.split(u'\n'),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class DistillCliTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString black = WriteBmp(dir, "black.bmp", SolidBitmap(4, 3, 0x000000));
    QString white = WriteBmp(dir, "white.bmp", SolidBitmap(4, 3, 0xFFFFFF));
};

TEST_F(DistillCliTest, AveragesFilesAndFoldersAndLogsEachStep) {
    QDir(dir.path()).mkdir("frames");
    const QString frames = dir.filePath("frames");
    for (const char* name : {"img10.BMP", "img2.bmp", ".hidden.bmp", "notes.txt"})
        SavePicture(SolidBitmap(4, 3, 0xFFFFFF), LocalPath(frames + "/" + name), PictureFormat::Bmp);
    const QString output = dir.filePath("mean.bmp");

    const CliResult result = RunCli({"-o", output, black, frames});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(result.out,
              QStringList({"*** BEGIN DISTILLING PROCESS ***", "Reading " + black, "Reading " + frames + "/img2.bmp",
                           "Reading " + frames + "/img10.BMP", "Distilling...", "*** PROCESS FINISHED! ***"}));
    const Bitmap mean = LoadBmpFile(LocalPath(output));
    EXPECT_EQ(mean, SolidBitmap(4, 3, 0xAAAAAA));
}

TEST_F(DistillCliTest, ExitStatusTellsWhatHappened) {
    const QString output = dir.filePath("out.bmp");
    const CliResult partial = RunCli({"-o", output, black, dir.filePath("missing.bmp"), white});
    EXPECT_EQ(partial.exitCode, 1);
    EXPECT_TRUE(partial.out.contains("-->ERROR processing file " + dir.filePath("missing.bmp")));
    EXPECT_TRUE(QFile::exists(output));

    const CliResult tooFew = RunCli({"-o", output, black});
    EXPECT_EQ(tooFew.exitCode, 2);
    EXPECT_EQ(tooFew.err.trimmed(), "There must be at least two input bitmaps.");

    QStringList many{"-o", output};
    for (int n = 0; n < 256; ++n)
        many << black;
    const CliResult tooMany = RunCli(many);
    EXPECT_EQ(tooMany.exitCode, 2);
    EXPECT_EQ(tooMany.err.trimmed(), "A maximum of 255 images can be distilled at once.");

    EXPECT_EQ(RunCli({"-o", output, "--quality", "0", black, white}).exitCode, 2);
}

TEST_F(DistillCliTest, AFailedSaveLeavesTheExistingFileUntouched) {
    // A folder of that name cannot be replaced by a file, even by root.
    QDir(dir.path()).mkdir("taken.bmp");
    const CliResult intoFolder = RunCli({"-o", dir.filePath("taken.bmp"), black, white});
    EXPECT_EQ(intoFolder.exitCode, 2);
    EXPECT_TRUE(intoFolder.err.startsWith("Unfortunately, the file: " + dir.filePath("taken.bmp")));

    const QString output = dir.filePath("keep.bmp");
    QFile::copy(black, output);
    const QByteArray before = ReadAll(output);
    const CliResult missingFolder = RunCli({"-o", output + "/sub.bmp", black, white});
    EXPECT_EQ(missingFolder.exitCode, 2);
    EXPECT_EQ(ReadAll(output), before);
}

TEST_F(DistillCliTest, WritesJpegForJpegNames) {
    std::mt19937 random(7);
    const QString noisyA = WriteBmp(dir, "na.bmp", RandomBitmap(random, 64, 48, PixelFormat::Rgb24));
    const QString noisyB = WriteBmp(dir, "nb.bmp", RandomBitmap(random, 64, 48, PixelFormat::Rgb24));
    const QString low = dir.filePath("low.JPG");
    const QString high = dir.filePath("high.jpeg");
    ASSERT_EQ(RunCli({"-o", low, "--quality", "10", noisyA, noisyB}).exitCode, 0);
    ASSERT_EQ(RunCli({"-o", high, "--quality", "95", "--progressive", noisyA, noisyB}).exitCode, 0);
    EXPECT_TRUE(ReadAll(low).startsWith("\xFF\xD8"));
    EXPECT_TRUE(ReadAll(high).startsWith("\xFF\xD8"));
    EXPECT_GT(ReadAll(high).size(), ReadAll(low).size());
}

// The output's extension decides its format; folders give every picture.
TEST_F(DistillCliTest, ReadsAndWritesEveryFormatByItsName) {
    QDir(dir.path()).mkdir("mixed");
    const QString mixed = dir.filePath("mixed");
    SavePicture(SolidBitmap(4, 3, 0xFFFFFF), LocalPath(mixed + "/1.png"), PictureFormat::Png);
    SavePicture(SolidBitmap(4, 3, 0x000000), LocalPath(mixed + "/2.TIF"), PictureFormat::Tiff);
    SavePicture(SolidBitmap(4, 3, 0xFFFFFF), LocalPath(mixed + "/3.bmp"), PictureFormat::Bmp);
    SavePicture(SolidBitmap(4, 3, 0x000000), LocalPath(mixed + "/4.jpeg"), PictureFormat::Jpeg, JpegOptions{100});
    MakeFile(mixed + "/5.gif");

    struct Case {
        const char* output;
        QByteArray signature;
    };
    for (const Case& c : {Case{"mean.png", "\x89PNG"}, Case{"mean.TIFF", "II*"}, Case{"mean.tif", "II*"},
                          Case{"mean.bmp", "BM"}, Case{"mean", "BM"}, Case{"mean.jpg", "\xFF\xD8\xFF"}}) {
        const QString output = dir.filePath(c.output);
        const CliResult result = RunCli({"-o", output, mixed});
        EXPECT_EQ(result.exitCode, 0) << c.output << ": " << result.err.toStdString();
        EXPECT_EQ(result.out.mid(1, 4), QStringList({"Reading " + mixed + "/1.png", "Reading " + mixed + "/2.TIF",
                                                     "Reading " + mixed + "/3.bmp", "Reading " + mixed + "/4.jpeg"}));
        EXPECT_TRUE(ReadAll(output).startsWith(c.signature)) << c.output;
    }
    // White and black twice over, with a JPEG's black within a level of 0.
    const Bitmap mean = LoadPicture(LocalPath(dir.filePath("mean.png")));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_NEAR(RedOf(mean.Pixel(x, y)), 127, 1);
}

TEST_F(DistillCliTest, RefusesAnOutputItCannotWriteBeforeReadingAnything) {
    for (const QStringList& arguments : {QStringList{"-o", dir.filePath("mean.gif"), black, white},
                                         QStringList{"-o", dir.filePath("mean.png"), "--quality", "90", black, white},
                                         QStringList{"-o", dir.filePath("mean.tif"), "--progressive", black, white}}) {
        const CliResult result = RunCli(arguments);
        EXPECT_EQ(result.exitCode, 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(result.out.isEmpty()) << arguments.join(' ').toStdString();
        EXPECT_FALSE(result.err.isEmpty());
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("mean.gif")));
}

TEST_F(DistillCliTest, AnswersVersionAndHelp) {
    EXPECT_TRUE(RunCli({"--version"}).out.join("").contains("1.0.4"));
    const CliResult help = RunCli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.join("\n").contains("--quality"));
}

}  // namespace
