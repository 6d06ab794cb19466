#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Bitmap.h"
#include "FileNames.h"
#include "ImageFile.h"
#include "ReplacingFile.h"
#include "TestSupport.h"

namespace ombrix {
namespace {

class ReplacingFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    static void Put(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    static QByteArray Read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    }

    static void Save(const QString& path, const QByteArray& bytes) {
        ReplacingFile file(LocalPath(path));
        file.Write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        file.Commit();
    }

    // Everything in the folder, hidden files too: no temporary file may stay.
    QStringList Entries() const {
        return QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir dir;
};

TEST_F(ReplacingFileTest, WritesANewFileOrReplacesAnOldOneKeepingItsPermissions) {
    Save(Path("new.bmp"), "first");
    EXPECT_EQ(Read(Path("new.bmp")), "first");

    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    ASSERT_TRUE(QFile::setPermissions(Path("new.bmp"), ownerOnly));
    Save(Path("new.bmp"), "second, longer");
    EXPECT_EQ(Read(Path("new.bmp")), "second, longer");
    const QFileDevice::Permissions currentUser = QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    EXPECT_EQ(QFile::permissions(Path("new.bmp")) & ~currentUser, ownerOnly);
    EXPECT_EQ(Entries(), QStringList{"new.bmp"});
}

TEST_F(ReplacingFileTest, WritesThroughALinkAndKeepsTheLink) {
    Put(Path("real.bmp"), "old");
    ASSERT_TRUE(QFile::link(Path("real.bmp"), Path("link.bmp")));
    Save(Path("link.bmp"), "new");
    EXPECT_TRUE(QFileInfo(Path("link.bmp")).isSymLink());
    EXPECT_EQ(Read(Path("real.bmp")), "new");
    EXPECT_EQ(Entries(), (QStringList{"link.bmp", "real.bmp"}));
}

TEST_F(ReplacingFileTest, AnyNameTheFileSystemTakesCanBeSaved) {
    // 244 bytes of UTF-8 in 84 characters: the temporary name must be cut by
    // bytes, or it grows past the 255 bytes a name may have.
    const QString longName = QString(80, QChar(0x5199)) + ".bmp";
    ASSERT_EQ(longName.toUtf8().size(), 244);
    Save(dir.filePath(longName), "first");
    Save(dir.filePath(longName), "second");
    EXPECT_EQ(Read(dir.filePath(longName)), "second");
    EXPECT_EQ(Entries(), QStringList{longName});
}

TEST_F(ReplacingFileTest, AnUncommittedOrFailedSaveLeavesWhatWasThere) {
    Put(Path("kept.bmp"), "the good one");
    {
        ReplacingFile abandoned(LocalPath(Path("kept.bmp")));
        abandoned.Write("half", 4);
    }
    EXPECT_EQ(Read(Path("kept.bmp")), "the good one");
    EXPECT_EQ(Entries(), QStringList{"kept.bmp"});

    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.bmp"));
    struct Case {
        const char* name;
        const char* reason;
    };
    for (const Case& c : {Case{"folder.bmp", "Is a directory"}, Case{"kept.bmp/inside.bmp", "Not a directory"},
                          Case{"no/such/folder.bmp", "No such file or directory"}}) {
        const QString path = Path(c.name);
        try {
            Save(path, "new");
            ADD_FAILURE() << c.name << ": no error";
        } catch (const BitmapError& e) {
            EXPECT_EQ(std::string(e.what()), (path + ": cannot be written (" + c.reason + ")").toStdString());
        }
    }
    EXPECT_EQ(Read(Path("kept.bmp")), "the good one");
    EXPECT_EQ(Entries(), (QStringList{"folder.bmp", "kept.bmp"}));
}

// Which start-of-frame marker a JPEG file has: 0xC0 baseline, 0xC2 progressive.
int FrameKind(const QByteArray& jpeg) {
    for (qsizetype i = 2; i + 1 < jpeg.size(); ++i)
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && (jpeg[i + 1] == '\xC0' || jpeg[i + 1] == '\xC2'))
            return static_cast<unsigned char>(jpeg[i + 1]);
    return 0;
}

TEST(JpegSaving, JpegFilesShowThePictureInEveryFormat) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Four flat quarters, which JPEG keeps within a few levels at top quality.
    const TColor quarters[4] = {MakeColor(200, 30, 40), MakeColor(20, 180, 60), MakeColor(10, 20, 220),
                                MakeColor(240, 240, 240)};
    for (const PixelFormat format : test::kAllFormats) {
        Bitmap bitmap = test::SolidBitmap(32, 32, 0, format);
        if (IsIndexed(format)) {
            bitmap.Reset(format, {quarters[0], quarters[1], quarters[2], quarters[3]});
            bitmap.SetSize(32, 32);
        }
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                bitmap.SetPixel(x, y, quarters[(y / 16) * 2 + x / 16]);
        for (const bool progressive : {false, true}) {
            const QString path = dir.filePath("out.jpg");
            SavePicture(bitmap, LocalPath(path), PictureFormat::Jpeg, JpegOptions{100, progressive});
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(FrameKind(file.readAll()), progressive ? 0xC2 : 0xC0);
            const QImage loaded(path);
            ASSERT_EQ(loaded.size(), QSize(32, 32)) << static_cast<int>(format);
            for (int q = 0; q < 4; ++q) {
                const TColor expected = bitmap.Pixel((q % 2) * 16 + 8, (q / 2) * 16 + 8);
                const QRgb found = loaded.pixel((q % 2) * 16 + 8, (q / 2) * 16 + 8);
                EXPECT_LE(std::abs(qRed(found) - RedOf(expected)) + std::abs(qGreen(found) - GreenOf(expected)) +
                              std::abs(qBlue(found) - BlueOf(expected)),
                          12)
                    << "format " << static_cast<int>(format) << " quarter " << q;
            }
        }
    }
}

TEST(JpegSaving, PicturesJpegCannotHoldAreRefusedAndLeaveNoFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_THROW(SavePicture(Bitmap(), LocalPath(dir.filePath("empty.jpg")), PictureFormat::Jpeg, JpegOptions{}),
                 BitmapError);
    // Wider than the JPEG encoder takes: its own error comes back as the reason.
    const QString wide = dir.filePath("wide.jpg");
    try {
        SavePicture(test::SolidBitmap(65501, 1, kWhite), LocalPath(wide), PictureFormat::Jpeg, JpegOptions{});
        ADD_FAILURE() << "no error";
    } catch (const BitmapError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(wide.toStdString() + ": cannot be written (", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("65500"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

}  // namespace
}  // namespace ombrix
