#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BmpFile.h"
#include "DistillRun.h"
#include "FileNames.h"
#include "ImageFile.h"
#include "LiveResult.h"
#include "Picture.h"
#include "PlainPath.h"
#include "StretchDraw.h"
#include "SumAccumulator.h"
#include "TestSupport.h"
#include "ThreadStarts.h"
#include "WorkerPool.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

// The main thread's side of a run, as a test controls it: a list, a log, and
// hooks that change the list while the run goes on.
class TestHost : public NameListHost {
public:
    int fetchCountCalls = 0;
    std::function<void(TestHost&)> afterFetchCount;
    std::function<void(TestHost&, int index)> beforeFetchName;

    QString FetchFileName(int index) override {
        if (beforeFetchName)
            beforeFetchName(*this, index);
        return NameListHost::FetchFileName(index);
    }
    int FetchFileCount() override {
        ++fetchCountCalls;
        if (afterFetchCount)
            afterFetchCount(*this);
        return NameListHost::FetchFileCount();
    }
};

Bitmap Load(const QString& path) {
    return LoadPicture(LocalPath(path));
}

const CombineMethod kEveryMethod[] = {CombineMethod::Mean, CombineMethod::Median, CombineMethod::Min,
                                      CombineMethod::Max, CombineMethod::Clipped};

QStringList NormalLog(const QStringList& files) {
    QStringList lines{"*** BEGIN DISTILLING PROCESS ***"};
    for (const QString& f : files)
        lines << "Reading " + f;
    lines << "Distilling..."
          << "*** PROCESS FINISHED! ***";
    return lines;
}

class DistillerTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::mt19937 random{20261215};
};

TEST_F(DistillerTest, IdenticalImagesGiveThemselves) {
    const Bitmap image = RandomBitmap(random, 13, 7, PixelFormat::Rgb24);
    const QString a = WriteBmp(dir, "a.bmp", image);
    const QString b = WriteBmp(dir, "b.bmp", image);
    TestHost host;
    host.names = {a, b};
    Bitmap result;
    const FinishedRun outcome = DistillToEnd(host, result);
    EXPECT_EQ(host.log, NormalLog({a, b}));
    EXPECT_EQ(result, image);
    EXPECT_EQ(outcome.notices, std::vector<ThreadId>{outcome.worker});
}

TEST_F(DistillerTest, ChannelsAreIntegerMeansThatTruncate) {
    struct Case {
        std::vector<TColor> colors;
        TColor expected;
    };
    const Case cases[] = {
        {{0x000000, 0xFFFFFF}, 0x7F7F7F},
        {{0x010203, 0x020304, 0x030406}, 0x020304},      // blue 6, green 9, red 13, each divided by 3
        {std::vector<TColor>(255, 0xFFFFFF), 0xFFFFFF},  // sums reach 255 * 255 without wrapping
    };
    for (const Case& c : cases) {
        TestHost host;
        for (std::size_t n = 0; n < c.colors.size(); ++n) {
            const QString name = QStringLiteral("solid%1-%2.bmp").arg(n).arg(c.colors[n], 6, 16, QChar('0'));
            const QString path = dir.filePath(name);
            if (!QFile::exists(path))
                WriteBmp(dir, name, SolidBitmap(3, 2, c.colors[n]));
            host.names << path;
        }
        Bitmap result;
        DistillToEnd(host, result);
        EXPECT_EQ(result, SolidBitmap(3, 2, c.expected)) << std::hex << c.expected;
    }
}

TEST_F(DistillerTest, LaterImagesAreScaledToTheFirstImageSize) {
    const Bitmap first = RandomBitmap(random, 10, 6, PixelFormat::Rgb24);
    const Bitmap second = RandomBitmap(random, 4, 9, PixelFormat::Rgb24);
    TestHost host;
    host.names = {WriteBmp(dir, "first.bmp", first), WriteBmp(dir, "second.bmp", second)};
    Bitmap result;
    DistillToEnd(host, result);

    Bitmap scaled = first;
    StretchDraw(scaled, {0, 0, 10, 6}, second);
    ASSERT_EQ(result.Width(), 10);
    ASSERT_EQ(result.Height(), 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x) {
            const TColor a = first.Pixel(x, y);
            const TColor b = scaled.Pixel(x, y);
            EXPECT_EQ(result.Pixel(x, y),
                      MakeColor((RedOf(a) + RedOf(b)) / 2, (GreenOf(a) + GreenOf(b)) / 2, (BlueOf(a) + BlueOf(b)) / 2));
        }
}

// A missing file, a named pipe (which must not be waited for) and a folder are
// all files that cannot be read.
TEST_F(DistillerTest, AnUnreadableLaterFileEndsTheAccumulation) {
    const Bitmap first = RandomBitmap(random, 5, 5, PixelFormat::Rgb24);
    const QString a = WriteBmp(dir, "a.bmp", first);
    const QString c = WriteBmp(dir, "c.bmp", SolidBitmap(5, 5, 0));
    const QString pipe = dir.filePath("pipe.bmp");
    ASSERT_EQ(::mkfifo(LocalPath(pipe).c_str(), 0600), 0);
    const QString empty = dir.filePath("empty.bmp");
    ASSERT_TRUE(QFile(empty).open(QIODevice::WriteOnly));
    for (const QString& unreadable : {dir.filePath("missing.bmp"), pipe, dir.path(), empty}) {
        TestHost host;
        host.names = {a, unreadable, c};
        Bitmap result;
        DistillToEnd(host, result);
        EXPECT_EQ(host.log, QStringList({"*** BEGIN DISTILLING PROCESS ***", "Reading " + a,
                                         "-->ERROR processing file " + unreadable, "Distilling...",
                                         "*** PROCESS FINISHED! ***"}));
        EXPECT_EQ(result, first) << unreadable.toStdString();
        ASSERT_EQ(host.FailureReasons().size(), 1);
        EXPECT_TRUE(host.FailureReasons()[0].contains(unreadable)) << host.FailureReasons()[0].toStdString();

        TestHost firstUnreadable;
        firstUnreadable.names = {unreadable, a};
        DistillToEnd(firstUnreadable, result);
        EXPECT_EQ(firstUnreadable.log.mid(0, 3),
                  QStringList({"*** BEGIN DISTILLING PROCESS ***", "-->BIG ERROR processing first file: " + unreadable,
                               "-->Using default size. You won't like the results. "}));
        ASSERT_EQ(firstUnreadable.FailureReasons().size(), 1);
        EXPECT_TRUE(firstUnreadable.FailureReasons()[0].contains(unreadable))
            << firstUnreadable.FailureReasons()[0].toStdString();
    }
}

// A name may hold a line break or other control characters; the log shows it
// on one line, escaped, so that no name can make a log line of its own.
TEST_F(DistillerTest, ANameStaysOnItsLogLine) {
    const Bitmap image = RandomBitmap(random, 3, 2, PixelFormat::Rgb24);
    TestHost host;
    host.names = {WriteBmp(dir, "a\nReading forged.bmp", image), dir.filePath("b\tc\\d\x01.bmp")};
    Bitmap result;
    DistillToEnd(host, result);
    EXPECT_EQ(host.log,
              QStringList({"*** BEGIN DISTILLING PROCESS ***", "Reading " + dir.path() + "/a\\nReading forged.bmp",
                           "-->ERROR processing file " + dir.path() + "/b\\tc\\\\d\\x01.bmp", "Distilling...",
                           "*** PROCESS FINISHED! ***"}));
    EXPECT_EQ(result, image);
}

TEST_F(DistillerTest, AnUnreadableFirstFileGivesAWhiteHundredSquareBase) {
    const Bitmap second = RandomBitmap(random, 50, 80, PixelFormat::Rgb24);
    const Bitmap third = RandomBitmap(random, 50, 80, PixelFormat::Rgb24);
    const QString missing = dir.filePath("nothing-here.bmp");
    const QString b = WriteBmp(dir, "b.bmp", second);
    const QString c = WriteBmp(dir, "c.bmp", third);
    TestHost host;
    host.names = {missing, b, c};
    Bitmap result;
    DistillToEnd(host, result);
    EXPECT_EQ(host.log,
              QStringList({"*** BEGIN DISTILLING PROCESS ***", "-->BIG ERROR processing first file: " + missing,
                           "-->Using default size. You won't like the results. ", "Reading " + b, "Reading " + c,
                           "Distilling...", "*** PROCESS FINISHED! ***"}));
    ASSERT_EQ(result.Width(), 100);
    ASSERT_EQ(result.Height(), 100);
    EXPECT_EQ(result.Format(), PixelFormat::Rgb24);
    Bitmap scaledB = SolidBitmap(100, 100, 0);
    StretchDraw(scaledB, {0, 0, 100, 100}, second);
    Bitmap scaledC = SolidBitmap(100, 100, 0);
    StretchDraw(scaledC, {0, 0, 100, 100}, third);
    for (int y = 0; y < 100; y += 7)
        for (int x = 0; x < 100; x += 3) {
            const TColor p = scaledB.Pixel(x, y);
            const TColor q = scaledC.Pixel(x, y);
            EXPECT_EQ(result.Pixel(x, y),
                      MakeColor((255 + RedOf(p) + RedOf(q)) / 3, (255 + GreenOf(p) + GreenOf(q)) / 3,
                                (255 + BlueOf(p) + BlueOf(q)) / 3));
        }
}

TEST_F(DistillerTest, AFileListedTwiceCountsTwice) {
    const QString black = WriteBmp(dir, "black.bmp", SolidBitmap(2, 2, 0x000000));
    const QString white = WriteBmp(dir, "white.bmp", SolidBitmap(2, 2, 0xFFFFFF));
    TestHost host;
    host.names = {black, white, white};
    Bitmap result;
    DistillToEnd(host, result);
    EXPECT_EQ(host.log, NormalLog(host.names));
    EXPECT_EQ(result, SolidBitmap(2, 2, 0xAAAAAA));
}

// The run tells its host by place which file failed and how many images it
// combined, however often a name is listed.
TEST_F(DistillerTest, EventsTellTheFailedFileByItsPlace) {
    const QString good = WriteBmp(dir, "good.bmp", SolidBitmap(6, 4, 0x204060));
    const QString damaged = dir.filePath("damaged.png");
    SavePicture(RandomBitmap(random, 64, 48, PixelFormat::Rgb24), LocalPath(damaged), PictureFormat::Png);
    ASSERT_TRUE(QFile::resize(damaged, QFileInfo(damaged).size() / 2));
    NameListHost host({good, damaged, good, damaged, good});
    Bitmap result;
    DistillToEnd(host, result);

    std::vector<FileFailed> failures;
    for (const RunEvent& event : host.events)
        if (const auto* failed = std::get_if<FileFailed>(&event))
            failures.push_back(*failed);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].place, 1);
    EXPECT_EQ(failures[0].name, damaged);
    ASSERT_TRUE(host.Finished());
    EXPECT_EQ(host.Finished()->images, 1);
    EXPECT_FALSE(host.Finished()->blankFirst);
    EXPECT_EQ(result, SolidBitmap(6, 4, 0x204060));
    ASSERT_TRUE(std::holds_alternative<ImageRead>(host.events.front()));
    EXPECT_EQ(std::get<ImageRead>(host.events.front()).place, 0);
}

TEST_F(DistillerTest, AnIndexedFirstImageKeepsItsTableAndFormat) {
    const Bitmap first = RandomBitmap(random, 16, 16, PixelFormat::Indexed8, 256);
    TestHost host;
    host.names = {WriteBmp(dir, "pal.bmp", first),
                  WriteBmp(dir, "rgb.bmp", RandomBitmap(random, 16, 16, PixelFormat::Rgb24)),
                  WriteBmp(dir, "rgb2.bmp", RandomBitmap(random, 31, 5, PixelFormat::Rgb24))};
    Bitmap result;
    DistillToEnd(host, result);
    EXPECT_EQ(result.Format(), PixelFormat::Indexed8);
    EXPECT_EQ(result.ColorTable(), first.ColorTable());
    const std::set<TColor> table(first.ColorTable().begin(), first.ColorTable().end());
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_TRUE(table.count(result.Pixel(x, y)));
}

TEST_F(DistillerTest, EntriesRemovedDuringTheRun) {
    const Bitmap first = RandomBitmap(random, 4, 4, PixelFormat::Rgb24);
    const QString a = WriteBmp(dir, "a.bmp", first);
    const QString b = WriteBmp(dir, "b.bmp", SolidBitmap(4, 4, 0));

    // The count falls to the number of images read: the run ends normally.
    TestHost shrinking;
    shrinking.names = {a, b, b};
    shrinking.afterFetchCount = [](TestHost& h) { h.names = h.names.mid(0, 1); };
    Bitmap result;
    DistillToEnd(shrinking, result);
    EXPECT_EQ(shrinking.log, NormalLog({a}));
    EXPECT_EQ(result, first);

    // The entry to fetch is gone: the error line names the last name fetched.
    TestHost vanishing;
    vanishing.names = {a, b, b};
    vanishing.beforeFetchName = [](TestHost& h, int index) {
        if (index == 1)
            h.names = h.names.mid(0, 1);
    };
    DistillToEnd(vanishing, result);
    EXPECT_EQ(vanishing.log,
              QStringList({"*** BEGIN DISTILLING PROCESS ***", "Reading " + a, "-->ERROR processing file " + a,
                           "Distilling...", "*** PROCESS FINISHED! ***"}));
    EXPECT_EQ(result, first);
}

TEST_F(DistillerTest, AListEmptiedBeforeTheFirstFetchIsAnErrorAndKeepsTheOldResult) {
    TestHost host;
    host.names = {"x.bmp", "y.bmp"};
    host.beforeFetchName = [](TestHost& h, int) { h.names.clear(); };
    Bitmap result = SolidBitmap(3, 3, 0x123456);
    const Bitmap before = result;
    const FinishedRun outcome = DistillToEnd(host, result);
    EXPECT_EQ(host.log, QStringList({"*** BEGIN DISTILLING PROCESS ***", "-->ERROR: " + ListIndexOutOfBoundsMessage(0),
                                     "*** PROCESS FINISHED! ***"}));
    EXPECT_EQ(result, before);
    EXPECT_EQ(outcome.notices, std::vector<ThreadId>{outcome.worker});
}

// The run as plainly described: one pixel at a time, through Pixel/SetPixel and a
// naive centre-sampling stretch. The worker must produce exactly the same image.
Bitmap ReferenceAverage(const std::vector<Bitmap>& images) {
    Bitmap working = images[0];
    const int width = working.Width();
    const int height = working.Height();
    std::vector<std::array<unsigned, 3>> sums(static_cast<std::size_t>(width) * height, {0, 0, 0});
    for (std::size_t n = 0; n < images.size(); ++n) {
        const Bitmap& source = images[n];
        if (n > 0)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const int sx = static_cast<int>((2LL * x + 1) * source.Width() / (2LL * width));
                    const int sy = static_cast<int>((2LL * y + 1) * source.Height() / (2LL * height));
                    working.SetPixel(x, y, source.Pixel(sx, sy));
                }
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const TColor c = working.Pixel(x, y);
                auto& s = sums[static_cast<std::size_t>(y) * width + x];
                s[0] += RedOf(c);
                s[1] += GreenOf(c);
                s[2] += BlueOf(c);
            }
    }
    const auto count = static_cast<unsigned>(images.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto& s = sums[static_cast<std::size_t>(y) * width + x];
            working.SetPixel(x, y, MakeColor(s[0] / count, s[1] / count, s[2] / count));
        }
    return working;
}

// Every descriptor this process holds open on path reads no more: each is
// replaced by one that is open for writing only, so that a read fails as a
// failing disk's would.
void BreakReadsOf(const QString& path) {
    const std::filesystem::path file = std::filesystem::canonical(LocalPath(path));
    const int writeOnly = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writeOnly, 0);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const int fd = std::atoi(entry.path().filename().c_str());
        if (fd != writeOnly && std::filesystem::read_symlink(entry.path(), error) == file && !error) {
            ASSERT_EQ(::dup2(writeOnly, fd), fd);
        }
    }
    ::close(writeOnly);
}

// A file is checked when its turn comes and its rows are read (or, compressed,
// it is decoded) later; one cut short, failing or rewritten with another
// picture in between ends the run where it stands in the list, as if it had
// failed at its turn: the result is the mean of the images before it.
TEST_F(DistillerTest, AFileThatFailsAfterItsCheckEndsTheRunAtItsPlace) {
    if (PlainPathForced())
        GTEST_SKIP() << "the plain path reads each file whole at its turn";
    struct Case {
        const char* what;
        PictureFormat format;
        int images;
        int spoiled;
        int lastLogged;  // the run found out when it had checked up to this image
        int laterWidth;  // of the images after the first, which is 12 pixels wide
        std::function<void(const QString& path)> spoil;
        const char* reason = nullptr;  // when the test says which
    };
    const auto cutShort = [](const QString& path) { ASSERT_TRUE(QFile::resize(path, QFileInfo(path).size() / 2)); };
    const auto rewrittenSmaller = [](PictureFormat format) {
        return [format](const QString& path) { RewriteInPlace(path, Encoded(SolidBitmap(8, 8, kWhite), format)); };
    };
    const char* const changed = "changed after it was checked";
    const Case cases[] = {
        {"cut short, found when the means are worked out", PictureFormat::Bmp, 5, 3, 4, 12, cutShort},
        {"read error, found when the means are worked out", PictureFormat::Bmp, 5, 2, 4, 12, BreakReadsOf},
        {"cut short, found while later files are checked", PictureFormat::Bmp, 40, 3, 31, 12, cutShort},
        {"read error in a scaled file", PictureFormat::Bmp, 5, 1, 4, 30, BreakReadsOf},
        {"PNG cut short, found when the means are worked out", PictureFormat::Png, 5, 3, 4, 12, cutShort},
        {"JPEG cut short, found while later files are checked", PictureFormat::Jpeg, 40, 3, 31, 12, cutShort},
        {"TIFF read error in a scaled file", PictureFormat::Tiff, 40, 20, 39, 30, BreakReadsOf},
        {"PNG rewritten smaller, of the working image's size when checked", PictureFormat::Png, 5, 3, 4, 12,
         rewrittenSmaller(PictureFormat::Png), changed},
        {"JPEG rewritten smaller, found while later files are checked", PictureFormat::Jpeg, 40, 3, 31, 12,
         rewrittenSmaller(PictureFormat::Jpeg), changed},
        {"TIFF rewritten smaller, a scaled file", PictureFormat::Tiff, 5, 1, 4, 30,
         rewrittenSmaller(PictureFormat::Tiff), changed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestHost host;
        std::vector<Bitmap> before;
        for (int n = 0; n < c.images; ++n) {
            const QString path = dir.filePath(QStringLiteral("spoil%1.%2").arg(n).arg(static_cast<int>(c.format)));
            SavePicture(RandomBitmap(random, n > 0 ? c.laterWidth : 12, 9, PixelFormat::Rgb24), LocalPath(path),
                        c.format);
            host.names << path;
            if (n < c.spoiled)
                before.push_back(Load(path));
        }
        const QString spoiled = host.names[c.spoiled];
        host.onLogLine = [&](const QString& line) {
            if (line == "Reading " + spoiled)
                c.spoil(spoiled);
        };
        Bitmap result;
        DistillToEnd(host, result);

        QStringList expectedLog = NormalLog(host.names.mid(0, c.lastLogged + 1));
        expectedLog.insert(expectedLog.size() - 2, "-->ERROR processing file " + spoiled);
        EXPECT_EQ(host.log.join('\n').toStdString(), expectedLog.join('\n').toStdString());
        EXPECT_EQ(result, ReferenceAverage(before));
        ASSERT_EQ(host.FailureReasons().size(), 1);
        EXPECT_TRUE(host.FailureReasons()[0].contains(spoiled)) << host.FailureReasons()[0].toStdString();
        if (c.reason) {
            EXPECT_TRUE(host.FailureReasons()[0].contains(c.reason)) << host.FailureReasons()[0].toStdString();
        }
    }
}

// The first file becomes the working image, read whole at its turn: one whose
// data proves damaged fails there as a missing one does, whatever the method
// and the path, and one that changes after its turn changes nothing.
TEST_F(DistillerTest, TheFirstFileIsReadWholeAtItsTurn) {
    const QStringList later{WriteBmp(dir, "later1.bmp", RandomBitmap(random, 7, 5, PixelFormat::Rgb24)),
                            WriteBmp(dir, "later2.bmp", RandomBitmap(random, 9, 4, PixelFormat::Rgb24))};
    for (const PictureFormat format : {PictureFormat::Png, PictureFormat::Jpeg, PictureFormat::Tiff}) {
        const QString damaged = dir.filePath(QStringLiteral("damaged.%1").arg(static_cast<int>(format)));
        SavePicture(RandomBitmap(random, 64, 48, PixelFormat::Rgb24), LocalPath(damaged), format);
        ASSERT_TRUE(QFile::resize(damaged, QFileInfo(damaged).size() / 2));
        for (const CombineMethod method : kEveryMethod) {
            SCOPED_TRACE(std::string(MethodName(method)) + " of a damaged file of format " +
                         std::to_string(static_cast<int>(format)));
            NameListHost host(QStringList{damaged} + later);
            Bitmap result;
            DistillToEnd(host, result, {method});
            NameListHost missing(QStringList{dir.filePath("missing.bmp")} + later);
            Bitmap standIn;
            DistillToEnd(missing, standIn, {method});

            EXPECT_EQ(host.log.join('\n').replace(damaged, "FIRST").toStdString(),
                      missing.log.join('\n').replace(dir.filePath("missing.bmp"), "FIRST").toStdString());
            EXPECT_TRUE(host.log.contains("-->BIG ERROR processing first file: " + damaged));
            EXPECT_EQ(result.Width(), 100);
            EXPECT_EQ(result, standIn);
            ASSERT_EQ(host.FailureReasons().size(), 1);
            EXPECT_TRUE(host.FailureReasons()[0].contains(damaged)) << host.FailureReasons()[0].toStdString();
            ASSERT_TRUE(host.Finished());
            EXPECT_EQ(host.Finished()->images, 3);
            EXPECT_TRUE(host.Finished()->blankFirst);
        }
    }

    // Cut short, or rewritten in place with a smaller picture, after its turn.
    const struct {
        PictureFormat format;
        bool rewritten;
    } changes[] = {{PictureFormat::Bmp, false},
                   {PictureFormat::Png, false},
                   {PictureFormat::Png, true},
                   {PictureFormat::Jpeg, true},
                   {PictureFormat::Tiff, true}};
    int n = 0;
    for (const auto& c : changes) {
        SCOPED_TRACE(n);
        TestHost host;
        std::vector<Bitmap> images;
        for (const QString name : {"first", "second"}) {
            host.names << dir.filePath(QStringLiteral("%1.%2").arg(name).arg(n));
            SavePicture(RandomBitmap(random, 12, 9, PixelFormat::Rgb24), LocalPath(host.names.last()), c.format);
            images.push_back(Load(host.names.last()));
        }
        ++n;
        host.onLogLine = [&](const QString& line) {
            if (line != "Reading " + host.names[0])
                return;
            if (c.rewritten)
                RewriteInPlace(host.names[0], Encoded(SolidBitmap(8, 8, kWhite), c.format));
            else
                ASSERT_TRUE(QFile::resize(host.names[0], 200));
        };
        Bitmap result;
        DistillToEnd(host, result);
        EXPECT_EQ(host.log, NormalLog(host.names));
        EXPECT_EQ(result, ReferenceAverage(images));
    }
}

// Scratch storage that cannot be had or fills up is the run's failure, not
// a picture's: no result, the reason in the log and in an event.
TEST_F(DistillerTest, ScratchStorageThatFailsEndsTheRunWithoutAResult) {
    if (PlainPathForced())
        GTEST_SKIP() << "the plain path keeps every image in memory";
    NameListHost host;
    for (int n = 0; n < 3; ++n) {
        host.names << dir.filePath(QStringLiteral("scratch%1.png").arg(n));
        SavePicture(RandomBitmap(random, 300, 200, PixelFormat::Rgb24), LocalPath(host.names.last()),
                    PictureFormat::Png);
    }
    struct Case {
        const char* what;
        const char* reason;
        std::function<void()> spoil;
        std::function<void()> mend;
    };
    const QByteArray temporaryFolder = qgetenv("TMPDIR");
    rlimit fileSize{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &fileSize), 0);
    const Case cases[] = {
        {"a missing folder", "No such file or directory",
         [&] { qputenv("TMPDIR", dir.filePath("no-such-folder").toLocal8Bit()); },
         [&] { qputenv("TMPDIR", temporaryFolder); }},
        {"a full disk", "File too large",
         [&] {
             std::signal(SIGXFSZ, SIG_IGN);
             const rlimit small{4096, fileSize.rlim_max};
             ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
         },
         [&] { ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &fileSize), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.log.clear();
        host.events.clear();
        const Bitmap previous = SolidBitmap(3, 3, kWhite);
        Bitmap result = previous;
        c.spoil();
        DistillToEnd(host, result, {CombineMethod::Median});
        c.mend();
        // The second image is the first to need the scratch file.
        ASSERT_EQ(host.log.size(), 5) << host.log.join('\n').toStdString();
        EXPECT_EQ(host.log[2], "Reading " + host.names[0]);
        EXPECT_TRUE(host.log[3].startsWith("-->ERROR: scratch file: ")) << host.log[3].toStdString();
        EXPECT_TRUE(host.log[3].contains(c.reason)) << host.log[3].toStdString();
        EXPECT_TRUE(host.FailureReasons().isEmpty());
        EXPECT_TRUE(host.AnyFailure());
        EXPECT_FALSE(host.Finished());
        EXPECT_EQ(result, previous);
    }
}

// A run that may keep few files open defers fewer, or none, and gives the
// same result.
TEST_F(DistillerTest, FewOpenFilesChangeNothingButTheSpeed) {
    QStringList names;
    for (int n = 0; n < 40; ++n) {
        const QString name = dir.filePath(QStringLiteral("few%1.%2").arg(n).arg(n % 3 ? "bmp" : "png"));
        SavePicture(RandomBitmap(random, n % 5 ? 16 : 11, 12, PixelFormat::Rgb24), LocalPath(name),
                    n % 3 ? PictureFormat::Bmp : PictureFormat::Png);
        names << name;
    }
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    for (const CombineMethod method : {CombineMethod::Mean, CombineMethod::Median}) {
        NameListHost unlimited(names);
        Bitmap expected;
        DistillToEnd(unlimited, expected, {method});
        ASSERT_FALSE(unlimited.AnyFailure());
        for (const rlim_t limit : {32, 24}) {
            SCOPED_TRACE(std::string(MethodName(method)) + " with " + std::to_string(limit) + " open files");
            const rlimit few{limit, files.rlim_max};
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
            NameListHost host(names);
            Bitmap result;
            DistillToEnd(host, result, {method});
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
            EXPECT_FALSE(host.AnyFailure()) << host.FailureReasons().join('\n').toStdString();
            EXPECT_EQ(result, expected);
        }
    }
}

TEST_F(DistillerTest, MatchesThePlainPerPixelRunInEveryFormat) {
    const PixelFormat formats[] = {PixelFormat::Indexed1, PixelFormat::Indexed4, PixelFormat::Indexed8,
                                   PixelFormat::Rgb555,   PixelFormat::Rgb565,   PixelFormat::Rgb24,
                                   PixelFormat::Rgb32};
    std::uniform_int_distribution<int> side(1, 37);
    std::uniform_int_distribution<int> formatPick(0, 6);
    for (const PixelFormat firstFormat : formats) {
        std::vector<Bitmap> images;
        TestHost host;
        const int width = side(random);
        const int height = side(random);
        for (int n = 0; n < 5; ++n) {
            const PixelFormat format = n == 0 ? firstFormat : formats[formatPick(random)];
            const bool sameSize = n % 2 == 1;
            const int tableSize = IsIndexed(format) ? 1 + static_cast<int>(random() % (1u << BitsPerPixel(format))) : 0;
            images.push_back(RandomBitmap(random, sameSize ? width : side(random), sameSize ? height : side(random),
                                          format, tableSize));
            host.names << WriteBmp(dir, QStringLiteral("img%1-%2.bmp").arg(static_cast<int>(firstFormat)).arg(n),
                                   images.back());
        }
        for (std::size_t n = 0; n < images.size(); ++n)
            images[n] = Load(host.names[static_cast<int>(n)]);
        Bitmap result;
        DistillToEnd(host, result);
        EXPECT_EQ(result, ReferenceAverage(images)) << "first format " << static_cast<int>(firstFormat);
    }
}

// Real files of every kind the reader takes (RLE, top-down, bit fields, short
// tables, OS/2 headers), drawn onto first images that scale them down a lot and
// up over many bands, in passes of more images than are read at a time.
// Pictures of every format in one run, each found by its contents: a PNG
// file named .bmp is read as PNG.
TEST_F(DistillerTest, MixedFormatsMatchThePlainPerPixelRun) {
    struct Stored {
        PictureFormat format;
        const char* name;
    };
    const Stored stored[] = {{PictureFormat::Png, "a.png"},  {PictureFormat::Tiff, "b.tif"},
                             {PictureFormat::Jpeg, "c.jpg"}, {PictureFormat::Bmp, "d.bmp"},
                             {PictureFormat::Png, "e.bmp"},  {PictureFormat::Tiff, "f.tiff"}};
    // More images than a pass takes; every third one of the first image's
    // size and format, which is added as it is decoded.
    constexpr int kImages = 40;
    for (const PixelFormat firstFormat : {PixelFormat::Rgb24, PixelFormat::Indexed8, PixelFormat::Indexed4}) {
        TestHost host;
        std::vector<Bitmap> images;
        for (int n = 0; n < kImages; ++n) {
            const Stored& s = stored[n % std::size(stored)];
            const PixelFormat format = n % 3 == 0 ? firstFormat : PixelFormat::Rgb24;
            const QString path =
                dir.filePath(QStringLiteral("%1-%2-%3").arg(static_cast<int>(firstFormat)).arg(n).arg(s.name));
            SavePicture(RandomBitmap(random, n % 3 == 0 ? 21 : 17, 13, format, IsIndexed(format) ? 9 : 0),
                        LocalPath(path), s.format);
            host.names << path;
            images.push_back(Load(path));
        }
        Bitmap result;
        DistillToEnd(host, result);
        EXPECT_EQ(host.log, NormalLog(host.names));
        EXPECT_EQ(result, ReferenceAverage(images)) << "first format " << static_cast<int>(firstFormat);
    }
}

// A later picture taller than the first image is decoded keeping only the rows
// drawing samples: the run is the run of the whole pictures, for pictures of
// every format and depth three, five and seven times as tall, or taller by
// no whole factor.
TEST_F(DistillerTest, PicturesTallerThanTheFirstMatchThePlainPerPixelRun) {
    const auto greyRamp = [](int levels) {
        std::vector<TColor> table;
        for (int i = 0; i < levels; ++i) {
            const auto v = static_cast<std::uint32_t>(i * 255 / (levels - 1));
            table.push_back(MakeColor(v, v, v));
        }
        return table;
    };
    const auto greyBitmap = [&](int width, int height, PixelFormat format, int levels) {
        Bitmap bitmap = RandomBitmap(random, width, height, format);
        Bitmap grey;
        grey.Reset(format, greyRamp(levels));
        grey.SetSize(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                grey.SetPixel(x, y, bitmap.Pixel(x, y));
        return grey;
    };
    struct Later {
        PictureFormat file;
        PixelFormat format;
        int greyLevels;  // a grey ramp of this many entries; 0: a random table
    };
    const Later laters[] = {
        {PictureFormat::Png, PixelFormat::Indexed1, 0},   {PictureFormat::Png, PixelFormat::Indexed4, 0},
        {PictureFormat::Png, PixelFormat::Indexed8, 0},   {PictureFormat::Png, PixelFormat::Indexed4, 16},
        {PictureFormat::Png, PixelFormat::Indexed8, 256}, {PictureFormat::Png, PixelFormat::Rgb24, 0},
        {PictureFormat::Png, PixelFormat::Rgb48, 0},      {PictureFormat::Jpeg, PixelFormat::Rgb24, 0},
        {PictureFormat::Tiff, PixelFormat::Indexed1, 0},  {PictureFormat::Tiff, PixelFormat::Indexed4, 0},
        {PictureFormat::Tiff, PixelFormat::Indexed8, 0},  {PictureFormat::Tiff, PixelFormat::Indexed8, 256},
        {PictureFormat::Tiff, PixelFormat::Rgb24, 0},     {PictureFormat::Tiff, PixelFormat::Rgb48, 0},
    };
    constexpr int kFirstHeight = 7;
    const int tallerBy[] = {3, 5, 7};
    for (const PixelFormat firstFormat : {PixelFormat::Rgb24, PixelFormat::Indexed8}) {
        SCOPED_TRACE(static_cast<int>(firstFormat));
        TestHost host;
        std::vector<Bitmap> images;
        const auto add = [&](const Bitmap& bitmap, PictureFormat file) {
            const QString path =
                dir.filePath(QStringLiteral("tall%1-%2").arg(static_cast<int>(firstFormat)).arg(images.size()));
            SavePicture(bitmap, LocalPath(path), file);
            host.names << path;
            images.push_back(Load(path));
        };
        add(RandomBitmap(random, 11, kFirstHeight, firstFormat, IsIndexed(firstFormat) ? 9 : 0), PictureFormat::Png);
        int n = 0;
        for (const Later& later : laters) {
            // Every factor with every format in turn, then no whole factor.
            const int height = n < 9 ? kFirstHeight * tallerBy[n % 3] : 30;
            const int width = 5 + 6 * (n % 3);
            add(later.greyLevels ? greyBitmap(width, height, later.format, later.greyLevels)
                                 : RandomBitmap(random, width, height, later.format),
                later.file);
            ++n;
        }
        Bitmap result;
        DistillToEnd(host, result);
        EXPECT_EQ(host.log, NormalLog(host.names));
        EXPECT_EQ(result, ReferenceAverage(images));
    }
}

// More images than 16-bit sums hold, deferred and drawn, pictures among them.
TEST_F(DistillerTest, RunsOfMoreImagesThanTheGridHoldsSumInThirtyTwoBits) {
    for (const PixelFormat firstFormat : {PixelFormat::Rgb24, PixelFormat::Indexed8}) {
        TestHost host;
        std::vector<Bitmap> images;
        for (int n = 0; n < 600; ++n) {
            const PixelFormat format = n == 0 ? firstFormat : PixelFormat::Rgb24;
            const QString path = dir.filePath(QStringLiteral("many-%1-%2").arg(static_cast<int>(firstFormat)).arg(n));
            // Mostly white, so that the 16-bit sums would overflow several times.
            Bitmap image = n % 7 == 3 ? RandomBitmap(random, 4, 3, format, IsIndexed(format) ? 13 : 0)
                                      : SolidBitmap(n % 5 == 1 ? 5 : 4, 3, kWhite, format);
            SavePicture(image, LocalPath(path), n % 11 == 2 ? PictureFormat::Png : PictureFormat::Bmp);
            host.names << path;
            images.push_back(Load(path));
        }
        Bitmap result;
        DistillToEnd(host, result);
        EXPECT_EQ(host.log, NormalLog(host.names));
        EXPECT_EQ(result, ReferenceAverage(images)) << "first format " << static_cast<int>(firstFormat);
    }
}

// Where the system refuses threads, a run does its work on those it has, down
// to its worker alone, and gives the same result; a run whose worker cannot
// start says so and reads nothing.
TEST_F(DistillerTest, ThreadsTheSystemRefusesChangeNothingButTheSpeed) {
    struct Unlimit {
        ~Unlimit() { LimitThreadStartsForTesting(-1); }
    } unlimit;
    TestHost host;
    std::vector<Bitmap> images;
    for (int n = 0; n < 40; ++n) {
        const QString path = dir.filePath(QStringLiteral("refused%1").arg(n));
        SavePicture(RandomBitmap(random, n % 4 ? 9 : 7, 6, PixelFormat::Rgb24), LocalPath(path),
                    n % 3 ? PictureFormat::Bmp : PictureFormat::Png);
        host.names << path;
        images.push_back(Load(path));
    }
    for (const int starts : {1, 2, 3}) {
        for (const CombineOptions& options : {CombineOptions{}, CombineOptions{CombineMethod::Max}}) {
            TestHost run;
            run.names = host.names;
            LimitThreadStartsForTesting(starts);
            Bitmap result;
            DistillToEnd(run, result, options);
            // The run's worker took one start, the worker pool at most the rest.
            EXPECT_EQ(WorkerPool::Threads(), std::min(starts - 1, ParallelWorkers())) << starts << " threads";
            LimitThreadStartsForTesting(-1);
            EXPECT_FALSE(run.AnyFailure()) << starts << " threads: " << run.log.join('\n').toStdString();
            if (options.method == CombineMethod::Mean) {
                EXPECT_EQ(result, ReferenceAverage(images)) << starts << " threads";
            } else {
                Bitmap unlimited;
                TestHost again;
                again.names = host.names;
                DistillToEnd(again, unlimited, options);
                EXPECT_EQ(result, unlimited) << starts << " threads";
            }
        }
    }
    TestHost refused;
    refused.names = host.names;
    LimitThreadStartsForTesting(0);
    Bitmap result = SolidBitmap(2, 2, kWhite);
    EXPECT_THROW(DistillToEnd(refused, result), BitmapError);
    EXPECT_TRUE(refused.log.isEmpty());
    EXPECT_EQ(result, SolidBitmap(2, 2, kWhite));
}

// A picture of 16 bits a channel, every pixel blue, green, red.
Bitmap WideSolid(int width, int height, std::uint16_t blue, std::uint16_t green, std::uint16_t red) {
    Bitmap bitmap;
    bitmap.Reset(PixelFormat::Rgb48);
    bitmap.Allocate(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (const auto& [channel, value] : {std::pair{0, blue}, std::pair{1, green}, std::pair{2, red}}) {
                bitmap.ScanLine(y)[6 * x + 2 * channel] = static_cast<std::uint8_t>(value);
                bitmap.ScanLine(y)[6 * x + 2 * channel + 1] = static_cast<std::uint8_t>(value >> 8);
            }
    return bitmap;
}

// A 16-bit first picture gives a 16-bit result, summed and divided in 16 bits;
// an 8-bit picture joins it as v * 257. A 16-bit picture joins an 8-bit run
// rounded to 8 bits.
TEST_F(DistillerTest, SixteenBitPicturesAreAveragedInSixteenBits) {
    TestHost wide;
    wide.names = {dir.filePath("a.png"), dir.filePath("b.tif"), dir.filePath("c.png")};
    SavePicture(WideSolid(4, 3, 1000, 2000, 3000), LocalPath(wide.names[0]), PictureFormat::Png);
    SavePicture(WideSolid(8, 6, 2001, 65535, 0), LocalPath(wide.names[1]), PictureFormat::Tiff);
    SavePicture(SolidBitmap(5, 5, MakeColor(30, 20, 10)), LocalPath(wide.names[2]), PictureFormat::Png);
    Bitmap result;
    DistillToEnd(wide, result);
    EXPECT_EQ(wide.log, NormalLog(wide.names));
    // Blue (1000 + 2001 + 2570) / 3, green (2000 + 65535 + 5140) / 3, red (3000 + 0 + 7710) / 3.
    EXPECT_EQ(result, WideSolid(4, 3, 1857, 24225, 3570));

    // Over several passes, half the pictures of another size.
    TestHost many;
    for (int n = 0; n < 40; ++n) {
        many.names << dir.filePath(QStringLiteral("many%1.png").arg(n));
        SavePicture(n % 2 ? WideSolid(8, 6, 301, 65535, 0) : WideSolid(4, 3, 100, 200, 300),
                    LocalPath(many.names.last()), PictureFormat::Png);
    }
    DistillToEnd(many, result);
    EXPECT_EQ(many.log, NormalLog(many.names));
    // Blue (20 * 100 + 20 * 301) / 40, green (20 * 200 + 20 * 65535) / 40, red 20 * 300 / 40.
    EXPECT_EQ(result, WideSolid(4, 3, 200, 32867, 150));

    TestHost narrow;
    narrow.names = {WriteBmp(dir, "grey.bmp", SolidBitmap(4, 3, MakeColor(100, 100, 100))), dir.filePath("d.png")};
    SavePicture(WideSolid(2, 2, 32767, 32768, 65535), LocalPath(narrow.names[1]), PictureFormat::Png);
    DistillToEnd(narrow, result);
    // (100 + 127) / 2, (100 + 128) / 2, (100 + 255) / 2.
    EXPECT_EQ(result, SolidBitmap(4, 3, MakeColor(177, 114, 113)));
}

TEST_F(DistillerTest, MatchesThePlainPerPixelRunOverTheBmpSuite) {
    QStringList suiteFiles;
    for (const char* folder : {"g", "q"}) {
        const QDir suite(QStringLiteral(OMBRIX_TESTDATA) + "/bmpsuite/" + folder);
        for (const QString& name : suite.entryList({"*.bmp"}, QDir::Files, QDir::Name)) {
            try {
                Load(suite.filePath(name));
                suiteFiles << suite.filePath(name);
            } catch (const BitmapError&) {
                // Files the reader refuses have their own tests.
            }
        }
    }
    ASSERT_GT(suiteFiles.size(), 60);

    struct FirstImage {
        int width;
        int height;
        PixelFormat format;
    };
    const FirstImage firsts[] = {{9, 7, PixelFormat::Rgb24},
                                 {300, 200, PixelFormat::Rgb32},
                                 {301, 211, PixelFormat::Indexed8},
                                 {64, 33, PixelFormat::Rgb565}};
    const auto expectPlainRun = [](const QStringList& files) {
        TestHost host;
        host.names = files;
        std::vector<Bitmap> images;
        for (const QString& file : files)
            images.push_back(Load(file));
        Bitmap result;
        DistillToEnd(host, result);
        EXPECT_EQ(host.log, NormalLog(files));
        EXPECT_EQ(result, ReferenceAverage(images)) << "first image " << files[0].toStdString();
    };
    for (const FirstImage& first : firsts)
        expectPlainRun(QStringList{WriteBmp(dir, QStringLiteral("first-%1.bmp").arg(first.width),
                                            RandomBitmap(random, first.width, first.height, first.format))} +
                       suiteFiles);
    // 32 images fill whole passes, with no image left over for the means to go in with.
    expectPlainRun(
        QStringList{WriteBmp(dir, "first-whole-passes.bmp", RandomBitmap(random, 50, 40, PixelFormat::Rgb24))} +
        suiteFiles.mid(0, 31));

    // Stored indexes beyond its table read as black in the first image, where
    // drawing would have stored the table's nearest colour instead.
    Bitmap shortTable = RandomBitmap(random, 40, 30, PixelFormat::Indexed8, 150);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            shortTable.ScanLine(y)[x] = static_cast<std::uint8_t>(random());
    const QString shortTableFile = WriteBmp(dir, "short-table.bmp", shortTable);

    // First images read from files: RLE, bit fields, indexes beyond the table.
    const QString suite = QStringLiteral(OMBRIX_TESTDATA) + "/bmpsuite/";
    for (const QString& firstFile : {shortTableFile, suite + "b/pal8badindex.bmp", suite + "g/pal4rle.bmp",
                                     suite + "q/rgb16-231.bmp", suite + "g/rgb24.bmp"})
        expectPlainRun(QStringList{firstFile} + suiteFiles.mid(0, 3));
}

// The sums the accumulator builds, against the colours the working image holds
// when the image is read into it (the first) or drawn onto it (the others),
// and the means it writes from them.
TEST_F(DistillerTest, TheAccumulatorAddsWhatTheWorkingImageWouldHold) {
    const PixelFormat formats[] = {PixelFormat::Indexed1, PixelFormat::Indexed4, PixelFormat::Indexed8,
                                   PixelFormat::Rgb555,   PixelFormat::Rgb565,   PixelFormat::Rgb24,
                                   PixelFormat::Rgb32};
    for (const PixelFormat format : formats) {
        // Stored indexes beyond a short table read as black when copied; drawing
        // stores the table's colour nearest to black instead.
        Bitmap first = RandomBitmap(random, 23, 17, format, IsIndexed(format) ? 2 : 0);
        if (IsIndexed(format))
            for (int y = 0; y < first.Height(); ++y)
                for (std::size_t b = 0; b < first.Stride(); ++b)
                    first.ScanLine(y)[b] = static_cast<std::uint8_t>(random());
        first = Load(WriteBmp(dir, "accumulated-first.bmp", first));
        const QString later = WriteBmp(dir, "accumulated-later.bmp", RandomBitmap(random, 51, 9, PixelFormat::Rgb24));
        const QString latest = WriteBmp(dir, "accumulated-latest.bmp", first);

        TColorSumGrid grid(first.Width(), first.Height());
        Bitmap working = first;
        SumAccumulator sums(grid, working);
        Bitmap means = first;
        sums.Add({nullptr, nullptr, first});
        sums.Add({StreamedBmp::Open(LocalPath(later)), nullptr, {}});
        sums.Add({StreamedBmp::Open(LocalPath(latest)), nullptr, {}});
        sums.Finish(means, 3);

        std::vector<Bitmap> held{first, first, first};
        StretchDraw(held[1], {0, 0, first.Width(), first.Height()}, Load(later));
        for (int y = 0; y < first.Height(); ++y)
            for (int x = 0; x < first.Width(); ++x)
                held[2].SetPixel(x, y, first.Pixel(x, y));
        Bitmap expectedMeans = first;
        for (int y = 0; y < first.Height(); ++y)
            for (int x = 0; x < first.Width(); ++x) {
                unsigned r = 0, g = 0, b = 0;
                for (const Bitmap& image : held) {
                    r += RedOf(image.Pixel(x, y));
                    g += GreenOf(image.Pixel(x, y));
                    b += BlueOf(image.Pixel(x, y));
                }
                const TColorSum sum = grid[x][y];
                ASSERT_EQ(std::make_tuple(sum.R, sum.G, sum.B), std::make_tuple(r, g, b))
                    << "format " << static_cast<int>(format) << " at " << x << "," << y;
                expectedMeans.SetPixel(x, y, MakeColor(r / 3, g / 3, b / 3));
            }
        EXPECT_TRUE(means == expectedMeans) << "format " << static_cast<int>(format);
    }
}

// While a run goes on, the result so far is the result of a run of the images
// it combines; at the end, the run's result is what it always was. A run of
// more images than 16-bit sums hold folds them on the way, snapshots too.
TEST_F(DistillerTest, TheResultSoFarIsTheResultOfTheImagesCombinedSoFar) {
    if (PlainPathForced())
        GTEST_SKIP() << "the plain path combines every image at the end and hands out nothing on the way";
    struct Case {
        const char* name;
        PixelFormat format;
        CombineOptions options;
        int images;
    };
    const Case cases[] = {
        {"mean, 24 bits", PixelFormat::Rgb24, {}, 40},
        {"mean, 256 colours", PixelFormat::Indexed8, {}, 40},
        {"mean, 16 bits", PixelFormat::Rgb24, {.depth = ResultDepth::Sixteen}, 40},
        {"mean, float", PixelFormat::Rgb32, {.depth = ResultDepth::Float}, 40},
        {"max, 24 bits", PixelFormat::Rgb24, {.method = CombineMethod::Max}, 40},
        {"min, 16 colours", PixelFormat::Indexed4, {.method = CombineMethod::Min}, 40},
        {"mean, folded", PixelFormat::Rgb24, {}, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList files;
        for (int i = 0; i < c.images; ++i) {
            files << dir.filePath(QStringLiteral("live%1-%2.bmp").arg(&c - cases).arg(i));
            SavePicture(RandomBitmap(random, 5, 3, c.format, IsIndexed(c.format) ? 12 : 0), LocalPath(files.back()),
                        PictureFormat::Bmp);
        }
        const auto live = std::make_shared<LiveResult>();
        std::vector<LiveSnapshot> snapshots;
        const auto takeAndAskAgain = [&] {
            if (std::optional<LiveSnapshot> snapshot = live->Take())
                snapshots.push_back(std::move(*snapshot));
            live->Ask();
        };
        NameListHost host(files);
        host.onEvent = [&](const RunEvent&) { takeAndAskAgain(); };
        live->Ask();
        Bitmap result;
        DistillToEnd(host, result, c.options, {}, live);
        takeAndAskAgain();

        NameListHost whole(files);
        Bitmap expected;
        DistillToEnd(whole, expected, c.options);
        EXPECT_EQ(result, expected);
        ASSERT_FALSE(snapshots.empty());
        // At 16 bits and in floating point, the images are summed in 16 bits
        // a channel: that is what the result so far shows.
        CombineOptions sixteen = c.options;
        if (sixteen.depth == ResultDepth::Float)
            sixteen.depth = ResultDepth::Sixteen;
        for (const LiveSnapshot& snapshot : snapshots) {
            ASSERT_GT(snapshot.images, 0);
            ASSERT_LE(snapshot.images, c.images);
            // Rows written so far, in the last pass: the next test's.
            if (snapshot.rows < 3)
                continue;
            NameListHost prefix(files.mid(0, snapshot.images));
            Bitmap combined;
            DistillToEnd(prefix, combined, sixteen);
            EXPECT_EQ(snapshot.picture, combined) << snapshot.images << " images";
        }
    }
}

// While the last pass writes the result band by band, the result so far holds
// the rows written, each the result's row, and the others blank.
TEST_F(DistillerTest, TheResultSoFarHoldsTheResultsRowsWrittenSoFar) {
    if (PlainPathForced())
        GTEST_SKIP() << "the plain path combines every image at the end and hands out nothing on the way";
    // Rows of 6000 bytes: bands of a few dozen rows.
    constexpr int kWidth = 2000;
    constexpr int kHeight = 400;
    QStringList files;
    for (int i = 0; i < 5; ++i) {
        files << dir.filePath(QStringLiteral("wide%1.bmp").arg(i));
        SavePicture(RandomBitmap(random, kWidth, kHeight, PixelFormat::Rgb24), LocalPath(files.back()),
                    PictureFormat::Bmp);
    }
    for (const CombineMethod method : {CombineMethod::Mean, CombineMethod::Max}) {
        SCOPED_TRACE(static_cast<int>(method));
        const auto live = std::make_shared<LiveResult>();
        std::vector<LiveSnapshot> snapshots;
        // Asked again and again by a thread of the test's: a snapshot at most
        // bands written.
        NameListHost host(files);
        live->Ask();
        Bitmap result;
        std::atomic<bool> running = true;
        std::thread asking([&] {
            while (running) {
                if (std::optional<LiveSnapshot> snapshot = live->Take())
                    snapshots.push_back(std::move(*snapshot));
                live->Ask();
                std::this_thread::yield();
            }
        });
        DistillToEnd(host, result, CombineOptions{.method = method}, {}, live);
        running = false;
        asking.join();
        if (std::optional<LiveSnapshot> snapshot = live->Take())
            snapshots.push_back(std::move(*snapshot));

        ASSERT_FALSE(snapshots.empty());
        for (const LiveSnapshot& snapshot : snapshots) {
            ASSERT_EQ(snapshot.images, 5);
            int written = 0;
            for (int y = 0; y < kHeight; ++y) {
                const std::uint8_t* row = snapshot.picture.ScanLine(y);
                if (std::equal(row, row + 3 * kWidth, result.ScanLine(y)))
                    ++written;
                else
                    ASSERT_TRUE(std::all_of(row, row + 3 * kWidth, [](std::uint8_t v) { return v == 0; })) << y;
            }
            EXPECT_EQ(written, snapshot.rows);
        }
        EXPECT_LT(snapshots.front().rows, kHeight);
    }
}

}  // namespace
