#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <vector>

#include "DistillRun.h"
#include "FileNames.h"
#include "FuzzChecks.h"
#include "TestSupport.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

std::vector<std::uint8_t> Contents(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray bytes = file.readAll();
    return {bytes.begin(), bytes.end()};
}

QStringList InputsIn(const char* folder) {
    const QDir dir(QStringLiteral(OMBRIX_FUZZ_REGRESSIONS) + "/" + folder);
    QStringList paths;
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
        paths << dir.filePath(name);
    return paths;
}

}  // namespace

// Inputs the fuzz targets once failed on, checked again as the targets check
// them.
TEST(FuzzRegressions, PicturesThatOnceFailed) {
    const QStringList inputs = InputsIn("picture");
    ASSERT_FALSE(inputs.isEmpty());
    for (const QString& path : inputs) {
        const std::vector<std::uint8_t> data = Contents(path);
        const auto problem = CheckOnePicture(data.data(), data.size());
        EXPECT_FALSE(problem) << path.toStdString() << ": " << problem.value_or("");
    }
}

TEST(FuzzRegressions, PicturesThatOnceChangedUnnoticed) {
    const QStringList inputs = InputsIn("changed");
    ASSERT_FALSE(inputs.isEmpty());
    for (const QString& path : inputs) {
        const std::vector<std::uint8_t> data = Contents(path);
        const auto problem = CheckOneChange(data.data(), data.size());
        EXPECT_FALSE(problem) << path.toStdString() << ": " << problem.value_or("");
    }
}

TEST(FuzzRegressions, RunsThatOnceFailed) {
    const QStringList inputs = InputsIn("run");
    ASSERT_FALSE(inputs.isEmpty());
    for (const QString& path : inputs) {
        const std::vector<std::uint8_t> data = Contents(path);
        const auto problem = CheckOneRun(data.data(), data.size());
        EXPECT_FALSE(problem) << path.toStdString() << ": " << problem.value_or("");
    }
}

// Inputs once found that are too large to keep here, made as they were made.
TEST(FuzzRegressions, LargeInputsThatOnceFailedAreMadeHere) {
    QTemporaryDir dir;
    std::mt19937 random(5);
    const auto write = [&](const QString& name, const std::vector<std::uint8_t>& bytes) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        return path;
    };

    // A 64 × 48 PNG file followed by 6 GB of nothing (a sparse file) cost 6.3
    // GB and 68 s, read whole; followed here by a terabyte, which no machine
    // could read into memory, it costs the picture alone.
    const std::vector<std::uint8_t> png = Encoded(RandomBitmap(random, 64, 48, PixelFormat::Rgb24), PictureFormat::Png);
    const QString plain = write("plain.png", png);
    const QString padded = write("padded.png", png);
    std::filesystem::resize_file(LocalPath(padded), png.size() + (std::uint64_t{1} << 40));
    NameListHost plainRun({plain, plain});
    NameListHost paddedRun({padded, padded});
    Bitmap plainResult;
    Bitmap paddedResult;
    DistillToEnd(plainRun, plainResult);
    DistillToEnd(paddedRun, paddedResult);
    EXPECT_FALSE(paddedRun.AnyFailure()) << paddedRun.FailureReasons().join('\n').toStdString();
    EXPECT_EQ(paddedResult, plainResult);

    // A 1 MB TIFF file whose 4000 tags share one 1 MiB block made libtiff take
    // 8.1 GB for 51 s, and was averaged: it is refused.
    const QString first = write("first.png", png);
    const QString tags = write("tags.tif", SharedBlockTiff(4000));
    NameListHost tagsRun({first, tags});
    Bitmap tagsResult;
    DistillToEnd(tagsRun, tagsResult);
    EXPECT_EQ(tagsRun.FailureReasons(), QStringList{tags + ": its tags hold more than 64 MiB of data"});
}
