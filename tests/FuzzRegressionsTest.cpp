#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "FuzzChecks.h"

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
