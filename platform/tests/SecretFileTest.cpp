// Files that hold a key or a password: only a regular file of this user, closed to everybody
// else, is read; every other file is refused with the reason.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/SecretFile.h"

namespace {

// Sets the exact mode with chmod after writing, because the mode a file gets at creation depends
// on the umask.
QString write(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes, mode_t mode)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    return path;
}

// Modes 0600 and 0400 are read. Group or other permission bits, a missing path, a folder, a fifo
// and a 5000-byte file are each refused. Every refusal leaves content empty. Its error starts with
// the given label and the path, then holds the reason.
TEST(SecretFile, OnlyAFileClosedToOthersIsRead)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo");
    // The fifo is made with mode 0600, so only its file type can cause the refusal.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct Case {
        QString path;
        // A group bit gets its own reason, the hint "chmod 600", while other-user bits get the
        // general one.
        QString why;  // a word the refusal must hold; empty: read
    } cases[] = {
        {write(dir, "owner", "key bytes\n", 0600), {}},
        {write(dir, "readonly", "key bytes\n", 0400), {}},
        {write(dir, "group", "key bytes\n", 0640), "chmod 600"},
        {write(dir, "world", "key bytes\n", 0604), "доступен другим"},
        {write(dir, "writable", "key bytes\n", 0602), "доступен другим"},
        {dir.filePath("missing"), "не открывается"},
        {dir.path(), "не обычный файл"},
        {fifo, "не обычный файл"},  // and no hang waiting for a writer
        {write(dir, "large", QByteArray(5000, 'k'), 0600), "слишком велик"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QByteArray content;
        QString error;
        // The call must return true exactly for the cases with no expected reason.
        EXPECT_EQ(tessan::readSecretFile(c.path, QStringLiteral("Файл ключа"), content, error), c.why.isEmpty());
        if (c.why.isEmpty()) {
            EXPECT_EQ(content, "key bytes\n");
            EXPECT_TRUE(error.isEmpty());
        } else {
            EXPECT_TRUE(content.isEmpty());
            EXPECT_TRUE(error.startsWith(QStringLiteral("Файл ключа ") + c.path)) << error.toStdString();
            EXPECT_TRUE(error.contains(c.why)) << error.toStdString();
        }
    }
}

TEST(SecretFile, AFileOfAnotherUserIsRefused)
{
    // Only root can chown a file to another user, so without root this case cannot be built.
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    QTemporaryDir dir;
    const QString path = write(dir, "theirs", "pw\n", 0600);
    // Gives the file to uid and gid 65534 while keeping mode 0600, so only ownership can cause the
    // refusal.
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    QString line, error;
    EXPECT_FALSE(tessan::readSecretLine(path, QStringLiteral("Файл пароля"), line, error));
    EXPECT_TRUE(error.contains(QStringLiteral("другому пользователю"))) << error.toStdString();
}

// Only the first line is returned, without its CR or LF. A file with no line end counts as one
// line. An empty first line or an empty file is refused with an error and leaves line empty.
TEST(SecretFile, APasswordIsTheFirstLine)
{
    QTemporaryDir dir;
    struct Case {
        QByteArray content;
        bool ok;
        QString line;
    } cases[] = {
        {"s3cret\r\nsecond line\n", true, "s3cret"},
        {"пароль", true, QStringLiteral("пароль")},
        {"\nsecond", false, {}},
        {"", false, {}},
    };
    // Numbers the file names so each case writes its own file in the shared folder.
    int i = 0;
    for (const Case& c : cases) {
        const QString path = write(dir, QString::number(i++), c.content, 0600);
        QString line, error;
        EXPECT_EQ(tessan::readSecretLine(path, QStringLiteral("Файл пароля"), line, error), c.ok) << c.content.constData();
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(error.isEmpty(), c.ok);
    }
}

}  // namespace
