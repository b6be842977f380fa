/*
 * Opens a secret file once, checks type, owner and mode on the open descriptor, then reads through
 * that same descriptor, so the file checked is the file read. readSecretLine builds on
 * readSecretFile and keeps only the first line.
 */
#include "platform/SecretFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessan {
namespace {

QString sysError(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

}  // namespace

QString secretFileProblem(int fd, const QString& path, const QString& what)
{
    // Checks run in order: stat failure, not a regular file, another owner, then group or other
    // bits; the first failing one is reported.
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return QStringLiteral("%1 %2 не читается: %3").arg(what, path, sysError(errno));
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("%1 %2 — не обычный файл. Укажите файл, который может читать только его владелец")
            .arg(what, path);
    // The owner is compared with the real user id from getuid, not the effective one.
    if (st.st_uid != ::getuid())
        return QStringLiteral("%1 %2 принадлежит другому пользователю. Положите его копию в свою папку и "
                              "закройте её для других: chmod 600 <файл>")
            .arg(what, path);
    // 077 covers every group and other bit: mode 0640 leaves 040 and is refused, reported as 640;
    // 0600 and 0400 pass.
    if ((st.st_mode & 077) != 0)
        return QStringLiteral("%1 %2 доступен другим пользователям (права %3). Закройте его: chmod 600 %2")
            .arg(what, path, QString::number(st.st_mode & 0777, 8));
    return {};
}

bool readSecretFile(const QString& path, const QString& what, QByteArray& content, QString& error, qint64 maxBytes)
{
    content.clear();
    const QByteArray name = QFile::encodeName(path);
    // Non-blocking: a pipe or a device in place of the file must not hang the program.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = QStringLiteral("%1 %2 не открывается: %3").arg(what, path, sysError(errno));
        return false;
    }
    error = secretFileProblem(fd, path, what);
    if (!error.isEmpty()) {
        ::close(fd);
        return false;
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal is simply retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = QStringLiteral("%1 %2 не читается: %3").arg(what, path, sysError(errno));
            ::close(fd);
            content.clear();
            return false;
        }
        if (n == 0)
            break;
        content.append(buf, n);
        // Checked after each chunk: exactly maxBytes bytes pass, one more fails, and content is
        // cleared so no partial secret is returned.
        if (content.size() > maxBytes) {
            error = QStringLiteral("%1 %2 слишком велик (больше %3 байт). Проверьте, тот ли это файл")
                        .arg(what, path)
                        .arg(maxBytes);
            ::close(fd);
            content.clear();
            return false;
        }
    }
    ::close(fd);
    return true;
}

bool readSecretLine(const QString& path, const QString& what, QString& line, QString& error)
{
    QByteArray content;
    if (!readSecretFile(path, what, content, error))
        return false;
    // Only bytes before the first LF count and a trailing CR is removed, so "pw\r\nrest" gives
    // "pw"; a file without LF is one line.
    const qsizetype end = content.indexOf('\n');
    QByteArray first = end < 0 ? content : content.left(end);
    if (first.endsWith('\r'))
        first.chop(1);
    // An empty first line fails even when later lines hold text.
    if (first.isEmpty()) {
        error = QStringLiteral("%1 %2 пуст: в его первой строке должен быть пароль").arg(what, path);
        return false;
    }
    line = QString::fromUtf8(first);
    return true;
}

}  // namespace tessan
