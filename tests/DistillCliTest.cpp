#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>

#include "BmpFile.h"
#include "FileNames.h"
#include "ImageFile.h"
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
        SaveBmpFile(SolidBitmap(4, 3, 0xFFFFFF), LocalPath(frames + "/" + name));
    const QString output = dir.filePath("mean.bmp");

    const CliResult result = RunCli({"-o", output, black, frames});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(result.out,
              QStringList({"*** BEGIN DISTILLING PROCESS ***", "Reading " + black, "Reading " + frames + "/img2.bmp",
                           "Reading " + frames + "/img10.BMP", "Distilling...", "*** PROCESS FINISHED! ***"}));
    Bitmap mean;
    mean = LoadBmpFile(LocalPath(output));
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

TEST_F(DistillCliTest, AnswersVersionAndHelp) {
    EXPECT_TRUE(RunCli({"--version"}).out.join("").contains("1.0.4"));
    const CliResult help = RunCli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.join("\n").contains("--quality"));
}

}  // namespace
