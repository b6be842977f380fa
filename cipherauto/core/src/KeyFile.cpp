/*
 * Reads a cipher key from a user-chosen file and remembers the choice in the settings file.
 * askForKeyFile opens the file dialog at the path stored by the previous run and checks each
 * choice with readKeyFile. Once a key is read, it writes the absolute path back under the native
 * section.
 */
#include "cipherauto/KeyFile.h"

#include "cipherauto/CipherSettings.h"
#include "platform/IniFile.h"
#include "cipherengine/CipherEngine.h"

#include <QFile>
#include <QFileInfo>

namespace cipherauto {

// Returns an empty string on success and an error text otherwise; `key` is assigned only on
// success, with the first kKeySize bytes of the file.
QString readKeyFile(const QString& fileName, std::string& key)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Не могу открыть файл ") + fileName;
    const qint64 size = file.size();
    if (size < kKeyFileMinSize || size > kKeyFileMaxSize)
        return QStringLiteral("Файл ") + fileName + QStringLiteral(" Неправильный формат ключа!");
    const QByteArray bytes = file.read(cipherengine::kKeySize);
    if (bytes.size() != static_cast<qsizetype>(cipherengine::kKeySize))
        return QStringLiteral("Не могу прочитать файл ") + fileName;
    key.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return {};
}

bool askForKeyFile(ICipherPrompts& prompts, const QString& settingsPath, std::string& key)
{
    CipherSettings settings;
    CipherSettings::read(settingsPath, settings);
    QString start = settings.nativeKeyPath;
    for (;;) {
        const std::optional<QString> chosen = prompts.chooseKeyFile(start);
        if (!chosen)
            return false;
        const QString fileName = QFileInfo(*chosen).absoluteFilePath();
        // The next dialog opens at the file just chosen, so after a rejected file the user starts
        // from the same place.
        start = fileName;
        std::string read;
        const QString problem = readKeyFile(fileName, read);
        if (!problem.isEmpty()) {
            prompts.showError(problem);
            continue;
        }
        // The key is handed over before the settings are saved, so a failed save is only reported
        // and the call still returns true.
        key.swap(read);
        tessan::IniFile ini(settingsPath);
        ini.load();
        ini.setValue(ini::kNative, ini::kKeyPath, fileName);
        if (!ini.save())
            prompts.showError(QStringLiteral("Не могу записать файл ") + settingsPath + QStringLiteral(": ")
                              + ini.errorString());
        return true;
    }
}

}  // namespace cipherauto
