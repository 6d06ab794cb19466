#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

#include "Bitmap.h"
#include "ReplacingFile.h"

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
        ReplacingFile file(path);
        file.Write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        file.Commit();
    }

    // Everything in the folder, hidden files too: no temporary file may stay.
    QStringList Entries() const {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                          QDir::Name);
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

TEST_F(ReplacingFileTest, AnUncommittedOrFailedSaveLeavesWhatWasThere) {
    Put(Path("kept.bmp"), "the good one");
    {
        ReplacingFile abandoned(Path("kept.bmp"));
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

}  // namespace
}  // namespace ombrix
