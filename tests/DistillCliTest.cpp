#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <random>
#include <thread>

#include "AlignScenes.h"
#include "BmpFile.h"
#include "FileNames.h"
#include "ImageFile.h"
#include "OmbrixVersion.h"
#include "Picture.h"
#include "PlainPath.h"
#include "TestSupport.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

struct CliResult {
    int exitCode;
    QStringList out;
    QString err;
    QByteArray rawOut;
};

QStringList Lines(const QByteArray& bytes) {
    QString text = QString::fromLocal8Bit(bytes);
    if (text.endsWith(u'\n'))
        text.chop(1);
    return text.isEmpty() ? QStringList{} : text.split(u'\n');
}

// Runs the tool; setUp prepares the process before it starts (its channels,
// what its child does before the tool starts).
CliResult RunCli(const QStringList& arguments, const std::function<void(QProcess&)>& setUp = {}) {
    QProcess process;
    if (setUp)
        setUp(process);
    process.start(QStringLiteral(OMBRIX_DISTILL_EXE), arguments);
    EXPECT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    const QByteArray err =
        process.processChannelMode() == QProcess::MergedChannels ? QByteArray() : process.readAllStandardError();
    const QByteArray out = process.readAllStandardOutput();
    return {process.exitCode(), Lines(out), QString::fromLocal8Bit(err), out};
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class DistillCliTest : public ::testing::Test {
protected:
    TemporaryFolder dir;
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

    const QString list = dir.filePath("many.txt");
    QFile many(list);
    ASSERT_TRUE(many.open(QIODevice::WriteOnly));
    for (int n = 0; n < 65536; ++n)
        many.write(QFile::encodeName(black) + '\n');
    many.close();
    const CliResult tooMany = RunCli({"-o", output, "--files-from", list});
    EXPECT_EQ(tooMany.exitCode, 2);
    EXPECT_EQ(tooMany.err.trimmed(), "A maximum of 65535 images can be distilled at once.");
    EXPECT_TRUE(tooMany.out.isEmpty());

    EXPECT_EQ(RunCli({"-o", output, "--quality", "0", black, white}).exitCode, 2);
}

// Aligning is asked for by model; a picture that cannot be aligned is left
// out with its reason, and the result saved with exit status 1. OpenCV's
// libraries are loaded for aligning, and for nothing else.
TEST_F(DistillCliTest, AlignsOnRequestAndLeavesOutWhatItCannotAlign) {
    const TexturedScene scene(5, 200, 150);
    std::mt19937 random(9);
    const QString first = dir.filePath("first.bmp");
    const QString moved = dir.filePath("moved.bmp");
    SavePicture(SceneFrame(scene, 200, 150, {}, 8, random), LocalPath(first), PictureFormat::Bmp);
    SavePicture(SceneFrame(scene, 200, 150, Moved(200, 150, 3.5, -2, 0.5), 8, random), LocalPath(moved),
                PictureFormat::Bmp);
    const QString output = dir.filePath("aligned.png");
    const auto loadedLibraries = [](QProcess& process) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LD_DEBUG", "files");
        process.setProcessEnvironment(environment);
    };

    const CliResult aligned = RunCli({"--align", "rigid", "-o", output, first, moved, black}, loadedLibraries);
    EXPECT_EQ(aligned.exitCode, 1) << aligned.err.toStdString();
    EXPECT_TRUE(aligned.out.contains("Aligning: rigid, by features"));
    EXPECT_EQ(aligned.out
                  .filter(QRegularExpression("^Aligned " + QRegularExpression::escape(moved) +
                                             R"(: shift 3\.[45]\d, -[12]\.\d\d px, rotation 0\.[45]\d\d degrees$)"))
                  .size(),
              1)
        << aligned.out.join('\n').toStdString();
    EXPECT_EQ(aligned.out.filter("-->ERROR aligning file " + black + ", left out: too few features").size(), 1);
    EXPECT_TRUE(aligned.err.contains(black + ": ")) << aligned.err.toStdString();
    EXPECT_TRUE(aligned.err.contains("libopencv_features2d"));
    EXPECT_TRUE(QFile::exists(output));

    const CliResult plain = RunCli({"-o", output, first, moved}, loadedLibraries);
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_FALSE(plain.err.contains("libopencv")) << plain.err.toStdString();
    EXPECT_FALSE(plain.out.join('\n').contains("Align"));

    const CliResult unknown = RunCli({"--align", "affine", "-o", output, first, moved});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.err.trimmed(), "Unknown alignment: affine (shift, rigid, similar or homography).");
    const CliResult byAlone = RunCli({"--align-by", "stars", "-o", output, first, moved});
    EXPECT_EQ(byAlone.exitCode, 2);
    EXPECT_EQ(byAlone.err.trimmed(), "--align-by is for aligning only (--align MODEL).");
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
                          Case{"mean.bmp", "BM"}, Case{"mean", "BM"}, Case{"mean.jpg", "\xFF\xD8\xFF"},
                          Case{"mean.fits", "SIMPLE  = "}, Case{"mean.FTS", "SIMPLE  = "}}) {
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
    // WebP, HEIF and camera RAW files are read, never written.
    for (const QStringList& arguments : {QStringList{"-o", dir.filePath("mean.gif"), black, white},
                                         QStringList{"-o", dir.filePath("mean.webp"), black, white},
                                         QStringList{"-o", dir.filePath("mean.heic"), black, white},
                                         QStringList{"-o", dir.filePath("mean.png"), "--quality", "90", black, white},
                                         QStringList{"-o", dir.filePath("mean.tif"), "--progressive", black, white}}) {
        const CliResult result = RunCli(arguments);
        EXPECT_EQ(result.exitCode, 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(result.out.isEmpty()) << arguments.join(' ').toStdString();
        EXPECT_FALSE(result.err.isEmpty());
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("mean.gif")));

    // Where no picture can be saved, the save's own message, before the run.
    QDir(dir.path()).mkdir("taken.bmp");
    const QString readOnly = dir.filePath("ro.bmp");
    QFile::copy(black, readOnly);
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    struct Case {
        QString output;
        const char* reason;
    };
    for (const Case& c : {Case{dir.filePath("taken.bmp"), "Is a directory"},
                          Case{dir.filePath("no/such/folder.bmp"), "No such file or directory"},
                          Case{readOnly, "Permission denied"}, Case{black + "/sub.bmp", "Not a directory"}}) {
        const CliResult result = RunCli({"-o", c.output, black, white});
        EXPECT_EQ(result.exitCode, 2) << c.reason;
        EXPECT_TRUE(result.out.isEmpty()) << c.reason;
        EXPECT_EQ(result.err, "Unfortunately, the file: " + c.output + " could not be saved here and now.\n" +
                                  c.output + ": cannot be written (" + c.reason + ")\n");
    }
    EXPECT_EQ(ReadAll(readOnly), ReadAll(black));
    EXPECT_EQ(QFile::permissions(readOnly) &
                  (QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther),
              0);
}

TEST_F(DistillCliTest, WritesIntoANamedPipeOrStandardOutput) {
    const QString pipe = dir.filePath("pipe.bmp");
    ASSERT_EQ(::mkfifo(LocalPath(pipe).c_str(), 0644), 0);
    QByteArray received;
    std::thread reader([&] { received = ReadAll(pipe); });
    const CliResult toPipe = RunCli({"-o", pipe, black, white});
    reader.join();
    EXPECT_EQ(toPipe.exitCode, 0) << toPipe.err.toStdString();
    EXPECT_EQ(DecodeBmp(reinterpret_cast<const std::uint8_t*>(received.constData()),
                        static_cast<std::size_t>(received.size()), "pipe"),
              SolidBitmap(4, 3, 0x7F7F7F));
    EXPECT_TRUE(QFileInfo(pipe).isFile() == false && QFileInfo(pipe).exists());

    QProcess process;
    process.start(QStringLiteral(OMBRIX_DISTILL_EXE), {"--quiet", "-o", "/dev/stdout", black, white});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0);
    const QByteArray picture = process.readAllStandardOutput();
    EXPECT_EQ(DecodeBmp(reinterpret_cast<const std::uint8_t*>(picture.constData()),
                        static_cast<std::size_t>(picture.size()), "stdout"),
              SolidBitmap(4, 3, 0x7F7F7F));
}

// The work log of a run with an error line, and the reason that follows it.
TEST_F(DistillCliTest, ReasonsGoToStandardErrorRightAfterTheirErrorLines) {
    const QString missing = dir.filePath("missing.bmp");
    const QString notAPicture = dir.filePath("notes.bmp");
    MakeFile(notAPicture);
    for (const QStringList& inputs : {QStringList{black, missing, white}, QStringList{notAPicture, black, white}}) {
        const QString failed = inputs.contains(missing) ? missing : notAPicture;
        SCOPED_TRACE(failed.toStdString());
        const QStringList arguments = QStringList{"-o", dir.filePath("out.bmp")} + inputs;
        const CliResult apart = RunCli(arguments);
        const CliResult merged =
            RunCli(arguments, [](QProcess& p) { p.setProcessChannelMode(QProcess::MergedChannels); });

        // A first file that cannot be read leaves no result, and says so last.
        const bool first = inputs.first() == failed;
        EXPECT_EQ(apart.exitCode, first ? 2 : 1);
        const QStringList reasons = Lines(apart.err.toLocal8Bit());
        ASSERT_EQ(reasons.size(), first ? 2 : 1);
        if (first) {
            EXPECT_EQ(reasons[1], "The first input could not be read; nothing was saved.");
            EXPECT_EQ(merged.out.last(), reasons[1]);
        }
        EXPECT_TRUE(reasons[0].startsWith(failed + ": ")) << reasons[0].toStdString();
        EXPECT_GT(reasons[0].size(), failed.size() + 2);
        const qsizetype errorLine = merged.out.indexOf(QRegularExpression("^-->(BIG )?ERROR processing.*"));
        ASSERT_GE(errorLine, 0);
        EXPECT_TRUE(merged.out[errorLine].endsWith(failed));
        EXPECT_EQ(merged.out.value(errorLine + 1), reasons[0]);
        QStringList logOnly = merged.out;
        logOnly.removeAt(errorLine + 1);
        if (first)
            logOnly.removeLast();
        EXPECT_EQ(apart.out, logOnly);
    }
}

TEST_F(DistillCliTest, QuietLeavesOutTheLogButNotTheReasons) {
    const QString output = dir.filePath("quiet.bmp");
    const CliResult clean = RunCli({"--quiet", "-o", output, black, white});
    EXPECT_EQ(clean.exitCode, 0);
    EXPECT_TRUE(clean.out.isEmpty());
    EXPECT_EQ(clean.err, "");
    EXPECT_EQ(LoadBmpFile(LocalPath(output)), SolidBitmap(4, 3, 0x7F7F7F));

    const QString missing = dir.filePath("missing.bmp");
    const CliResult failed = RunCli({"-q", "-o", output, black, missing, white});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(failed.out.isEmpty());
    EXPECT_TRUE(failed.err.startsWith(missing + ": "));

    // A run that fails as a whole says why, with the log or without it, and
    // leaves the output as it was.
    if (PlainPathForced())
        return;  // the plain path keeps every image in memory and needs no scratch file
    QStringList pictures;
    for (const char* name : {"a.png", "b.png"}) {
        pictures << dir.filePath(name);
        SavePicture(SolidBitmap(40, 30, 0x102030), LocalPath(pictures.last()), PictureFormat::Png);
    }
    const QByteArray before = ReadAll(output);
    for (const QStringList& quiet : {QStringList{"-q"}, QStringList{}}) {
        const CliResult noResult =
            RunCli(quiet + QStringList{"--method", "median", "-o", output} + pictures, [&](QProcess& process) {
                QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
                environment.insert("TMPDIR", dir.filePath("no-such-folder"));
                process.setProcessEnvironment(environment);
            });
        EXPECT_EQ(noResult.exitCode, 2);
        EXPECT_TRUE(noResult.err.contains("scratch file: cannot create a file in " + dir.filePath("no-such-folder") +
                                          " (No such file or directory)"))
            << noResult.err.toStdString();
        EXPECT_TRUE(noResult.err.endsWith("The run ended without a result; nothing was saved.\n"))
            << noResult.err.toStdString();
        EXPECT_EQ(ReadAll(output), before);
    }
}

TEST_F(DistillCliTest, AReaderThatGoesAwayEndsTheLogNotTheRun) {
    // Standard output is a pipe whose reader is gone before the first line, as
    // it soon is for "| head -1".
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);
    const QString output = dir.filePath("mean.bmp");
    QProcess process;
    process.setChildProcessModifier([&ends] {
        ::dup2(ends[1], STDOUT_FILENO);
        // As a shell starts it; the test's own process ignores the signal.
        std::signal(SIGPIPE, SIG_DFL);
    });
    process.start(QStringLiteral(OMBRIX_DISTILL_EXE), {"-o", output, black, white, white});
    ::close(ends[1]);
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(process.readAllStandardError(), "");
    EXPECT_EQ(LoadBmpFile(LocalPath(output)), SolidBitmap(4, 3, 0xAAAAAA));
}

// What the tool writes to a terminal on its standard error.
QByteArray TerminalErrorOf(const QStringList& arguments) {
    int terminal = -1;
    int tool = -1;
    if (::openpty(&terminal, &tool, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return {};
    }
    QProcess process;
    process.setChildProcessModifier([tool] { ::dup2(tool, STDERR_FILENO); });
    process.start(QStringLiteral(OMBRIX_DISTILL_EXE), arguments);
    EXPECT_TRUE(process.waitForFinished(60000));
    ::close(tool);
    QByteArray shown;
    char buffer[4096];
    for (ssize_t got; (got = ::read(terminal, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, got);
    ::close(terminal);
    return shown;
}

TEST_F(DistillCliTest, ShowsProgressOnATerminalAndClearsIt) {
    const QByteArray shown = TerminalErrorOf({"-q", "-o", dir.filePath("out.bmp"), black, white, white});
    // Each count overwrites the one before and blanks go over the last.
    for (const char* count : {"\r1 of 3 images read", "\r2 of 3 images read", "\r3 of 3 images read"})
        EXPECT_TRUE(shown.contains(count)) << count << " in " << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("\r" + QByteArray(18, ' ') + "\r")) << shown.toStdString();
    // Not on a file or a pipe.
    EXPECT_EQ(RunCli({"-q", "-o", dir.filePath("out.bmp"), black, white}).err, "");
}

TEST_F(DistillCliTest, TakesInputsFromListsOfNames) {
    QDir(dir.path()).mkdir("more frames");
    const QString frames = dir.filePath("more frames");
    SavePicture(SolidBitmap(4, 3, 0xFFFFFF), LocalPath(frames + "/a 1.bmp"), PictureFormat::Bmp);
    SavePicture(SolidBitmap(4, 3, 0xFFFFFF), LocalPath(frames + "/a 2.bmp"), PictureFormat::Bmp);
    const QString list = dir.filePath("list.txt");
    {
        QFile file(list);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write((white + "\n\n" + frames + "\n").toLocal8Bit());
    }
    const QString fromInput = dir.filePath("from-input.txt");
    {
        QFile file(fromInput);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(black.toLocal8Bit());  // the last line without its newline
    }
    const QString output = dir.filePath("mean.bmp");
    const CliResult result = RunCli({"-o", output, black, "--files-from", list, "--files-from", "-"},
                                    [&](QProcess& p) { p.setStandardInputFile(fromInput); });
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(result.out.filter(QRegularExpression("^Reading ")),
              QStringList({"Reading " + black, "Reading " + white, "Reading " + frames + "/a 1.bmp",
                           "Reading " + frames + "/a 2.bmp", "Reading " + black}));

    const QString missingList = dir.filePath("no-list.txt");
    const CliResult noList = RunCli({"-o", output, black, white, "--files-from", missingList});
    EXPECT_EQ(noList.exitCode, 2);
    EXPECT_TRUE(noList.out.isEmpty());
    EXPECT_TRUE(noList.err.startsWith("The list of inputs " + missingList + " cannot be read: "))
        << noList.err.toStdString();
}

TEST_F(DistillCliTest, AFolderThatCannotBeListedIsAnError) {
    const QString closed = dir.filePath("closed");
    QDir(dir.path()).mkdir("closed");
    ASSERT_EQ(::chmod(LocalPath(closed).c_str(), 0), 0);
    // The superuser lists any folder: the tool runs as "nobody" then, in a
    // folder that user may enter and write.
    const bool superuser = ::geteuid() == 0;
    if (superuser) {
        ASSERT_EQ(::chmod(LocalPath(dir.path()).c_str(), 0777), 0);
    }
    const CliResult result = RunCli({"-o", dir.filePath("out.bmp"), black, closed}, [superuser](QProcess& p) {
        if (!superuser)
            return;
        p.setChildProcessModifier([] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(77);
        });
    });
    ::chmod(LocalPath(closed).c_str(), 0755);
    if (result.exitCode == 77)
        GTEST_SKIP() << "no ordinary user to run as";
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.out.isEmpty());
    EXPECT_EQ(result.err, "The folder " + closed + " cannot be listed: Permission denied.\n");
    EXPECT_FALSE(QFile::exists(dir.filePath("out.bmp")));
}

// More frames than the window's list holds, and than files may be open at
// once: 700 white and 400 black pictures, listed in a file.
TEST_F(DistillCliTest, CombinesThousandsOfFramesByEveryMethod) {
    QDir(dir.path()).mkdir("frames");
    const QString list = dir.filePath("frames.txt");
    QFile names(list);
    ASSERT_TRUE(names.open(QIODevice::WriteOnly));
    for (int n = 0; n < 1100; ++n) {
        const QString frame = dir.filePath(QStringLiteral("frames/%1.bmp").arg(n));
        SavePicture(SolidBitmap(4, 3, n % 11 < 7 ? 0xFFFFFF : 0x000000), LocalPath(frame), PictureFormat::Bmp);
        names.write(QFile::encodeName(frame) + '\n');
    }
    names.close();
    // Exactly: floor(700 * 255 / 1100) = 162; the clipped mean rejects none.
    const struct {
        const char* method;
        TColor expected;
    } cases[] = {{"mean", 0xA2A2A2}, {"median", 0xFFFFFF}, {"min", 0x000000}, {"max", 0xFFFFFF}, {"clipped", 0xA2A2A2}};
    const auto fewOpenFiles = [](QProcess& process) {
        process.setChildProcessModifier([] {
            const rlimit limit{200, 200};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        });
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        const QString output = dir.filePath(QStringLiteral("%1.bmp").arg(c.method));
        const CliResult result = RunCli({"-o", output, "--method", c.method, "--files-from", list}, fewOpenFiles);
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        ASSERT_EQ(result.out.size(), 1100 + 3 + (c.method == QLatin1String("mean") ? 0 : 1));
        if (c.method != QLatin1String("mean")) {
            const QString settings =
                c.method == QLatin1String("clipped") ? QStringLiteral(", kappa 3.00, iterations 5") : QString();
            EXPECT_EQ(result.out[1], QStringLiteral("Method: ") + c.method + settings);
        }
        EXPECT_EQ(LoadBmpFile(LocalPath(output)), SolidBitmap(4, 3, c.expected));
    }
}

TEST_F(DistillCliTest, RefusesAMethodItDoesNotKnowBeforeReadingAnything) {
    const QString output = dir.filePath("out.bmp");
    const QStringList refused[] = {
        {"--method", "mode"},
        {"--kappa", "2"},
        {"--method", "median", "--iterations", "2"},
        {"--method", "clipped", "--kappa", "0.5"},
        {"--method", "clipped", "--kappa", "3.125"},
        {"--method", "clipped", "--kappa", "100.01"},
        {"--method", "clipped", "--kappa", "3."},
        {"--method", "clipped", "--iterations", "0"},
        {"--method", "clipped", "--iterations", "101"},
    };
    for (const QStringList& options : refused) {
        const CliResult result = RunCli(QStringList{"-o", output} + options + QStringList{black, white});
        EXPECT_EQ(result.exitCode, 2) << options.join(' ').toStdString();
        EXPECT_TRUE(result.out.isEmpty()) << options.join(' ').toStdString();
        EXPECT_FALSE(result.err.isEmpty()) << options.join(' ').toStdString();
    }
    EXPECT_FALSE(QFile::exists(output));
    const CliResult accepted =
        RunCli({"-o", output, "--method", "clipped", "--kappa", "1.5", "--iterations", "100", black, white});
    EXPECT_EQ(accepted.exitCode, 0) << accepted.err.toStdString();
}

// A FITS result of floating point holds 32-bit floats and tells its run:
// the images combined, the method with its settings and the program.
TEST_F(DistillCliTest, AFitsResultTellsItsRun) {
    const QString output = dir.filePath("stack.fits");
    const CliResult result =
        RunCli({"--depth", "float", "--method", "clipped", "-o", output, black, white, white, white});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QByteArray header = ReadAll(output).left(2880);
    EXPECT_TRUE(header.contains("BITPIX  =                  -32")) << header.toStdString();
    EXPECT_TRUE(header.contains("NCOMBINE=                    4"));
    EXPECT_TRUE(header.contains("COMBMETH= 'clipped, kappa 3.00, iterations 5'"));
    EXPECT_TRUE(header.contains(QByteArray("CREATOR = 'Ombrix ") + kOmbrixVersion));
    // Grey pictures give one plane, and the mean of 0, 1, 1, 1 reads back as
    // round(0.75 * 65535).
    const Bitmap read = LoadPicture(LocalPath(output));
    ASSERT_EQ(read.Format(), PixelFormat::Grey16);
    EXPECT_EQ(read.ScanLine(0)[0] | read.ScanLine(0)[1] << 8, 49151);
}

// Names need not be UTF-8: a folder's pictures, an argument and the output
// are read and written under their own bytes (given here through the shell,
// as a user's would be).
TEST_F(DistillCliTest, NamesThatAreNotUtf8AreReadAndWrittenUnderTheirOwnBytes) {
    const std::filesystem::path folder = LocalPath(dir.filePath("odd"));
    std::filesystem::create_directory(folder);
    for (const char* name : {"a\xFF.bmp", "b.bmp", "c\xC3\x28.bmp"})
        SavePicture(SolidBitmap(4, 3, 0xFFFFFF), folder / name, PictureFormat::Bmp);
    QProcess shell;
    shell.setWorkingDirectory(dir.path());
    shell.start(QStringLiteral("/bin/sh"),
                {"-c", R"sh("$0" -o "$(printf 'out\377.bmp')" "$(printf 'odd/a\377.bmp')" odd black.bmp)sh",
                 QStringLiteral(OMBRIX_DISTILL_EXE)});
    ASSERT_TRUE(shell.waitForFinished(60000));
    const QByteArray log = shell.readAllStandardOutput();
    EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString() << log.toStdString();
    // The argument, then the folder's three pictures, each logged under its own bytes.
    EXPECT_EQ(log.count("Reading "), 5) << log.toStdString();
    EXPECT_TRUE(log.contains("Reading odd/a\xFF.bmp\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("/c\xC3\x28.bmp\n")) << log.toStdString();
    // Four white images and a black one.
    EXPECT_EQ(LoadBmpFile(LocalPath(dir.path()) / "out\xFF.bmp"), SolidBitmap(4, 3, 0xCCCCCC));
}

// A folder of no picture file the tool reads says how many files it passed
// over, and a file of no such format is named with the formats it could be.
TEST_F(DistillCliTest, SaysWhatItSkipsAndWhatItCannotRead) {
    QDir(dir.path()).mkdir("notes");
    const QString notes = dir.filePath("notes");
    for (const char* name : {"a.txt", "b.gif", ".hidden.bmp"})
        MakeFile(notes + "/" + name);
    const QString output = dir.filePath("mean.bmp");
    const CliResult skipped = RunCli({"-o", output, black, notes});
    EXPECT_EQ(skipped.exitCode, 2);
    EXPECT_EQ(skipped.out, QStringList({"The folder " + notes +
                                        " holds no picture file that Ombrix reads: 2 files "
                                        "skipped."}));

    const QString gif = notes + "/b.gif";
    QFile gifFile(gif);
    ASSERT_TRUE(gifFile.open(QIODevice::WriteOnly));
    gifFile.write("GIF89a\1\0\1\0");
    gifFile.close();
    const CliResult unknown = RunCli({"-o", output, black, white, gif});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_TRUE(unknown.err.contains(gif + ": not a picture file that Ombrix reads (BMP, PNG, JPEG, RAW, TIFF, WebP, "
                                           "HEIF or FITS)"))
        << unknown.err.toStdString();
}

TEST_F(DistillCliTest, AnswersVersionAndHelp) {
    EXPECT_TRUE(RunCli({"--version"}).out.join("").contains("1.0.4"));
    const CliResult help = RunCli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* text : {"--quality", "--method", "--kappa", "--iterations", "10000 * (n*v - S)^2",
                             "BMP, PNG, JPEG, RAW, TIFF, WebP, HEIF or FITS", ".webp", ".fits, .fit or .fts"})
        EXPECT_TRUE(help.out.join(" ").contains(text)) << text;
}

// Each case's arguments, with {black}, {white}, {out} (a good picture before
// the run), {missing}, {damaged} and {dir} standing for the fixture's paths,
// and what the run leaves: its exit status, the output file, the start of
// its standard output and words of its standard error.
struct ArgumentCase {
    const char* what;
    QStringList arguments;
    int exitCode;
    QByteArray output;  // the start of the output file after the run; empty: as it was
    QByteArray out;     // the start of standard output; empty: nothing
    QStringList err;    // each somewhere in standard error
};

constexpr char kLogStart[] = "*** BEGIN DISTILLING PROCESS ***";

TEST_F(DistillCliTest, ArgumentsGiveTheirExitStatusOutputAndMessages) {
    QDir(dir.path()).mkdir("frames");
    for (const char* name : {"2.bmp", "10.bmp"})
        QFile::copy(white, dir.filePath(QStringLiteral("frames/") + name));
    const QString damaged = dir.filePath("damaged.bmp");
    QFile::copy(black, damaged);
    QFile::resize(damaged, 20);
    const QString notes = dir.filePath("notes.png");
    {
        QFile file(notes);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture\n");
    }
    const QString list = dir.filePath("list0");
    {
        QFile file(list);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QFile::encodeName(black) + '\0' + QFile::encodeName(white) + '\0');
    }
    const QString out = dir.filePath("out.png");
    const QString missing = dir.filePath("typo.png");
    const ArgumentCase cases[] = {
        {"a missing first input saves nothing",
         {"-o", "{out}", "{missing}", "{black}", "{white}"},
         2,
         {},
         kLogStart,
         {"{missing}: ", "The first input could not be read; nothing was saved."}},
        {"a damaged first input saves nothing",
         {"-o", "{out}", "{damaged}", "{black}", "{white}"},
         2,
         {},
         kLogStart,
         {"{damaged}: ", "nothing was saved"}},
        {"a first input of no known kind saves nothing",
         {"-q", "-o", "{out}", "{dir}/notes.png", "{black}", "{white}"},
         2,
         {},
         {},
         {"{dir}/notes.png: ", "nothing was saved"}},
        {"a later input that fails leaves the result of those before it",
         {"-o", "{out}", "{black}", "{white}", "{damaged}"},
         1,
         "\x89PNG",
         kLogStart,
         {"{damaged}: "}},
        {"--strict names every missing input before reading any",
         {"--strict", "-o", "{out}", "{black}", "{missing}", "{white}", "{dir}/gone.bmp"},
         2,
         {},
         {},
         {"{missing}: No such file or directory\n{dir}/gone.bmp: No such file or directory\n",
          "with --strict, every input must exist"}},
        {"--strict saves nothing when an input cannot be read",
         {"--strict", "-o", "{out}", "{black}", "{white}", "{damaged}"},
         2,
         {},
         kLogStart,
         {"{damaged}: ", "(--strict); nothing was saved."}},
        {"--strict with every input read",
         {"--strict", "-o", "{out}", "{black}", "{white}"},
         0,
         "\x89PNG",
         kLogStart,
         {}},
        {"--help-all is no option", {"--help-all", "-o", "{out}", "{black}", "{white}"}, 2, {}, {}, {"help-all"}},
        {"-o - writes BMP to standard output, without the log", {"-o", "-", "{black}", "{white}"}, 0, {}, "BM", {}},
        {"-o - with --format", {"-o", "-", "--format", "png", "{black}", "{white}"}, 0, {}, "\x89PNG", {}},
        {"--format overrides the extension, in any case",
         {"-o", "{out}", "--format", "TIFF", "{black}", "{white}"},
         0,
         "II*",
         kLogStart,
         {}},
        {"--format takes an extension's name",
         {"-o", "{out}", "--format", "jpg", "{black}", "{white}"},
         0,
         "\xFF\xD8\xFF",
         kLogStart,
         {}},
        {"--format makes any name good",
         {"-o", "{dir}/mean.gif", "--format", "bmp", "{black}", "{white}"},
         0,
         {},
         kLogStart,
         {}},
        {"an unknown --format",
         {"-o", "{out}", "--format", "gif", "{black}", "{white}"},
         2,
         {},
         {},
         {"Unknown format: gif (bmp, png, jpeg, tiff or fits)."}},
        {"--quality needs JPEG, whatever the extension",
         {"-o", "{dir}/x.jpg", "--format", "png", "--quality", "9", "{black}", "{white}"},
         2,
         {},
         {},
         {"for JPEG output only"}},
        {"method names in any case",
         {"-o", "{out}", "--method", "MEDIAN", "{black}", "{white}"},
         0,
         "\x89PNG",
         QByteArray(kLogStart) + "\nMethod: median\n",
         {}},
        {"a folder with trailing slashes",
         {"-o", "{out}", "{dir}/frames//"},
         0,
         "\x89PNG",
         QByteArray(kLogStart) + "\nReading {dir}/frames/2.bmp\nReading {dir}/frames/10.bmp\n",
         {}},
        {"--null lists",
         {"-o", "{out}", "-0", "--files-from", "{dir}/list0"},
         0,
         "\x89PNG",
         QByteArray(kLogStart) + "\nReading {black}\nReading {white}\n",
         {}},
        {"a result of floating point is refused as PNG before any input is read",
         {"--depth", "float", "-o", "{out}", "{missing}", "{damaged}"},
         2,
         {},
         {},
         {"A result of floating point (--depth float) cannot be saved as PNG; save it as TIFF or FITS."}},
        {"a result of floating point is refused as BMP on standard output",
         {"--depth", "float", "-o", "-", "{black}", "{white}"},
         2,
         {},
         {},
         {"cannot be saved as BMP; save it as TIFF or FITS."}},
        {"a result of floating point as TIFF",
         {"--depth", "FLOAT", "-o", "{out}", "--format", "tiff", "{black}", "{white}"},
         0,
         "II*",
         QByteArray(kLogStart) + "\nResult depth: float\nReading {black}\n",
         {}},
        {"a result of 16 bits as PNG",
         {"--depth", "16", "-o", "{out}", "--method", "max", "{black}", "{white}"},
         0,
         "\x89PNG",
         QByteArray(kLogStart) + "\nMethod: max\nResult depth: 16\nReading {black}\n",
         {}},
        {"an unknown --depth",
         {"--depth", "32", "-o", "{out}", "{black}", "{white}"},
         2,
         {},
         {},
         {"Unknown depth: 32 (first, 16 or float)."}},
        {"no output", {"{black}", "{white}"}, 2, {}, {}, {"No output file given"}},
        {"a single input", {"-o", "{out}", "{black}"}, 2, {}, {}, {"at least two input bitmaps"}},
    };
    const std::pair<const char*, QString> names[] = {{"{black}", black},     {"{white}", white},
                                                     {"{out}", out},         {"{missing}", missing},
                                                     {"{damaged}", damaged}, {"{dir}", dir.path()}};
    const auto fill = [&](QString text) {
        for (const auto& [name, path] : names)
            text.replace(name, path);
        return text;
    };
    // Standard output may be a picture's bytes, which no text conversion keeps.
    const auto fillBytes = [&](QByteArray bytes) {
        for (const auto& [name, path] : names)
            bytes.replace(name, QFile::encodeName(path));
        return bytes;
    };
    SavePicture(SolidBitmap(2, 2, 0x123456), LocalPath(out), PictureFormat::Png);
    const QByteArray good = ReadAll(out);
    for (const ArgumentCase& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList arguments;
        for (const QString& argument : c.arguments)
            arguments << fill(argument);
        const CliResult result = RunCli(arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err.toStdString();
        if (c.output.isEmpty()) {
            EXPECT_EQ(ReadAll(out), good);
        } else {
            EXPECT_TRUE(ReadAll(out).startsWith(c.output));
        }
        const QByteArray expectedOut = fillBytes(c.out);
        if (expectedOut.isEmpty()) {
            EXPECT_EQ(result.rawOut, "");
        } else {
            EXPECT_TRUE(result.rawOut.startsWith(expectedOut)) << result.rawOut.left(200).toStdString();
        }
        for (const QString& words : c.err)
            EXPECT_TRUE(result.err.contains(fill(words))) << words.toStdString() << " in " << result.err.toStdString();
        if (c.err.isEmpty()) {
            EXPECT_EQ(result.err, "");
        }
        SavePicture(SolidBitmap(2, 2, 0x123456), LocalPath(out), PictureFormat::Png);
    }
    // The result on standard output is the picture itself.
    const CliResult piped = RunCli({"-o", "-", black, white});
    EXPECT_EQ(DecodeBmp(reinterpret_cast<const std::uint8_t*>(piped.rawOut.constData()),
                        static_cast<std::size_t>(piped.rawOut.size()), "stdout"),
              SolidBitmap(4, 3, 0x7F7F7F));
    EXPECT_TRUE(ReadAll(dir.filePath("mean.gif")).startsWith("BM"));
}

TEST_F(DistillCliTest, RefusesToWriteAPictureToATerminal) {
    int terminal = -1;
    int tool = -1;
    ASSERT_EQ(::openpty(&terminal, &tool, nullptr, nullptr, nullptr), 0);
    QProcess process;
    process.setChildProcessModifier([tool] { ::dup2(tool, STDOUT_FILENO); });
    process.start(QStringLiteral(OMBRIX_DISTILL_EXE), {"-o", "-", black, white});
    ASSERT_TRUE(process.waitForFinished(60000));
    ::close(tool);
    ::close(terminal);
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_TRUE(process.readAllStandardError().contains("not written to a terminal"));
}

// The options --help lists, from its option lines ("  -o, --output <OUTPUT>").
QStringList HelpOptions() {
    QStringList options;
    for (const QString& line : RunCli({"--help"}).out) {
        if (!line.startsWith("  -"))
            continue;
        for (const QString& names : line.trimmed().section("  ", 0, 0).split(", "))
            options << names.section(' ', 0, 0);
    }
    return options;
}

TEST_F(DistillCliTest, TheManualPageDescribesEveryOptionOfTheHelp) {
    QFile page(QStringLiteral(OMBRIX_DISTILL_MANUAL));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString manual = QString::fromUtf8(page.readAll()).replace("\\-", "-");
    const QString optionsSection = manual.section(".SH OPTIONS", 1).section(".SH ", 0, 0);
    const QStringList options = HelpOptions();
    EXPECT_TRUE(options.contains("--strict") && options.contains("-o")) << options.join(' ').toStdString();
    // On a macro line of its own (".TP" then ".BR -q \", \" --quiet"), standing alone.
    for (const QString& option : options)
        EXPECT_TRUE(optionsSection.contains(
            QRegularExpression(R"(^\.B[IR]? (.*[^-\w])?)" + QRegularExpression::escape(option) + R"((?![-\w]))",
                               QRegularExpression::MultilineOption)))
            << option.toStdString();
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "\"EXIT STATUS\"", "ENVIRONMENT", "FILES",
                                "EXAMPLES", "\"SEE ALSO\""})
        EXPECT_TRUE(manual.contains(QStringLiteral(".SH ") + section + u'\n')) << section;
}

// The completion script offers what the tool takes.
TEST_F(DistillCliTest, BashCompletesOptionsNamesAndPictures) {
    QDir(dir.path()).mkdir("sub");
    MakeFile(dir.filePath("c.PNG"));
    MakeFile(dir.filePath("notes.txt"));
    const auto complete = [&](const QString& words) {
        QProcess bash;
        bash.setWorkingDirectory(dir.path());
        bash.start("bash", {"-c", QStringLiteral(". '%1'; COMP_WORDS=(%2); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                                                 "_ombrix_distill; printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort")
                                      .arg(QStringLiteral(OMBRIX_DISTILL_COMPLETION), words)});
        EXPECT_TRUE(bash.waitForFinished(60000));
        return Lines(bash.readAllStandardOutput());
    };
    EXPECT_EQ(complete("ombrix-distill --method ME"), QStringList({"mean", "median"}));
    EXPECT_EQ(complete("ombrix-distill --method = c"), QStringList({"clipped"}));
    EXPECT_EQ(complete("ombrix-distill --format ''"), QStringList({"bmp", "fits", "jpeg", "png", "tiff"}));
    EXPECT_EQ(complete("ombrix-distill --align ''"), QStringList({"homography", "rigid", "shift", "similar"}));
    EXPECT_EQ(complete("ombrix-distill --align-by s"), QStringList({"stars"}));
    QStringList options = HelpOptions();
    options.sort();
    EXPECT_EQ(complete("ombrix-distill -"), options);
    EXPECT_EQ(complete("ombrix-distill -o x.png ''"), QStringList({"black.bmp", "c.PNG", "sub", "white.bmp"}));
}

}  // namespace
