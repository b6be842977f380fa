#pragma once
// Files that hold a secret: a key shared with the trading server, a login password. Such a
// file must be a regular file of this user that nobody else may read or write (mode 600 or
// 400); anything else is refused with a reason the user can act on, the same for every
// program and every kind of secret.

#include <QByteArray>
#include <QString>

namespace tessan {

// Why the open file `fd` (named `path`) may not hold a secret, or "" when it may. `what`
// names the file for the user: "Файл ключа", "Файл пароля".
QString secretFileProblem(int fd, const QString& path, const QString& what);

// The whole file (at most `maxBytes`; more is an error), when secretFileProblem finds
// nothing; false with the reason in `error` otherwise.
bool readSecretFile(const QString& path, const QString& what, QByteArray& content, QString& error,
                    qint64 maxBytes = 4096);

// The first line of such a file without its line end; an empty first line is an error.
bool readSecretLine(const QString& path, const QString& what, QString& line, QString& error);

}  // namespace tessan
