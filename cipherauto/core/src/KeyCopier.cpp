/*
 * Copies Verba key files from a removable medium into per-key folders under the key path, asking
 * the user through ICipherPrompts before each step. canCopyKeys decides whether the operation is
 * offered at all. copyKeys builds two target folders from characters 5 to 10 of the sign key ids,
 * then copies the secret-key folder and the abonent's sign and public key files. Any error thrown
 * by the helpers becomes one error message and a false result.
 */
#include "cipherauto/KeyCopier.h"

#include "cipherauto/CipherSettings.h"
#include "cipherauto/VerbaProvider.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace cipherauto {

namespace {

// Trims the folder and appends '/' unless it is empty, so an empty key path yields relative folder
// names such as "EFGHIJ/".
QString withSlash(QString folder)
{
    folder = folder.trimmed();
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

void copyFile(const QString& from, const QString& to)
{
    if (!QFileInfo::exists(from))
        throw std::runtime_error(("Файл не найден: " + from).toStdString());
    // QFile::copy does not overwrite an existing file, so any file already at the target is
    // removed before copying.
    if (QFileInfo::exists(to) && !QFile::remove(to))
        throw std::runtime_error(("Не могу заменить файл " + to).toStdString());
    QFile source(from);
    if (!source.copy(to))
        throw std::runtime_error(
            ("Не могу скопировать " + from + " в " + to + ": " + source.errorString()).toStdString());
}

void makeFolder(const QString& folder)
{
    if (!QDir().mkpath(folder))
        throw std::runtime_error(("Не могу создать папку " + folder).toStdString());
}

}  // namespace

// Offered only when the key path is not on a removable medium and both sign key ids have exactly
// 12 characters, the length copyKeys relies on when it takes characters 5 to 10.
bool canCopyKeys(const QString& keyPath, const QString& selfSignKeyId,
                 const QString& abonentSignKeyId)
{
    return !isOnRemovableMedium(keyPath) && selfSignKeyId.size() == 12
           && abonentSignKeyId.size() == 12;
}

bool copyKeys(ICipherPrompts& prompts, const KeyCopyRequest& r)
{
    if (!prompts.confirm(QStringLiteral("Копировать ключи с дискеты на винчестер?")))
        return false;
    try {
        const QString base = withSlash(r.keyPath);
        // mid(4, 6) takes characters 5 to 10. For example, id "ABCDEFGHIJKL" gives folder base +
        // "EFGHIJ/", the same part that verbaSignKeyFile uses as its folder name.
        const QString ownFolder = base + r.selfSignKeyId.mid(4, 6) + QLatin1Char('/');
        const QString abonentFolder = base + r.abonentSignKeyId.mid(4, 6) + QLatin1Char('/');
        makeFolder(ownFolder);
        makeFolder(abonentFolder);

        const QString medium = withSlash(r.mediumPath);
        // Each medium is optional: declining a prompt skips that copy, and copyKeys still reports
        // success.
        if (prompts.confirm(QStringLiteral("Вставьте дискету с секретными ключами!"))) {
            const QDir secret(medium + QStringLiteral("HD1"));
            if (!secret.exists())
                throw std::runtime_error(("Папка не найдена: " + secret.path()).toStdString());
            // Hidden files are copied too; subfolders are not.
            for (const QFileInfo& f : secret.entryInfoList(QDir::Files | QDir::Hidden))
                copyFile(f.absoluteFilePath(), ownFolder + f.fileName());
        }
        if (prompts.confirm(QStringLiteral("Вставьте дискету с открытыми ключами Тессан!"))) {
            // The abonent's sign file is found by its sign key id and its public key by its crypt
            // key id; both go into the folder named after the sign key id.
            const QString sign = QString::fromStdString(
                verbaSignKeyFile(medium.toStdString(), r.abonentSignKeyId.toStdString()));
            const QString pub = QString::fromStdString(
                verbaPublicKeyFile(medium.toStdString(), r.abonentCryptKeyId.toStdString()));
            copyFile(sign, abonentFolder + QFileInfo(sign).fileName());
            copyFile(pub, abonentFolder + QFileInfo(pub).fileName());
        }
    } catch (const std::exception& e) {
        prompts.showError(QStringLiteral("Ошибка! ") + QString::fromUtf8(e.what()));
        return false;
    }
    prompts.showInformation(QStringLiteral("Выполнено!"));
    return true;
}

}  // namespace cipherauto
