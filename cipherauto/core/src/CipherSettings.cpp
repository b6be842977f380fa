/*
 * Works out the removable key medium's folder from the current user and reads CipherAuto.ini into
 * CipherSettings. Each key the file lacks takes a default built from that folder or from the
 * header constants. A load failure does not stop reading: the result is then all defaults and the
 * failure is only reported.
 */
#include "cipherauto/CipherSettings.h"

#include "platform/IniFile.h"
#include "platform/Paths.h"

#include <pwd.h>
#include <unistd.h>

namespace cipherauto {

// The user name comes from the real user's password entry, then from USER, giving e.g.
// /media/operator/; with neither, the bare /media/ is returned.
QString removableMediumPath()
{
    QString user;
    if (const passwd* pw = ::getpwuid(::getuid()))
        user = QString::fromLocal8Bit(pw->pw_name);
    if (user.isEmpty())
        user = qEnvironmentVariable("USER");
    return user.isEmpty() ? QStringLiteral("/media/") : QStringLiteral("/media/") + user + QLatin1Char('/');
}

bool isOnRemovableMedium(const QString& path)
{
    const QString p = path.trimmed();
    // Each prefix includes the slash, so /mediafiles does not count, while the bare mount roots
    // do.
    return p.startsWith(QLatin1String("/media/")) || p == QLatin1String("/media")
           || p.startsWith(QLatin1String("/run/media/")) || p == QLatin1String("/run/media");
}

QString CipherSettings::defaultPath()
{
    return tessan::fileBesideProgram(QString::fromLatin1(kSettingsFileName));
}

bool CipherSettings::read(const QString& path, CipherSettings& out, QString* error)
{
    tessan::IniFile file(path);
    const bool ok = file.load();
    if (!ok && error)
        *error = file.errorString();

    // Both key paths default to the medium folder; the key device defaults to that folder, e.g.
    // /media/operator/ gives /media/operator.
    const QString medium = removableMediumPath();
    QString device = medium;
    if (device.size() > 1)
        device.chop(1);  // the device is a folder name without the trailing '/'

    out = CipherSettings();
    // Only VERBA, in any letter case, selects the provider; any other value, 2 included, means the
    // built-in system.
    out.cryptoSystem = file.value(ini::kMain, ini::kCryptoSystem, QStringLiteral("NATIVE"))
                               .compare(QLatin1String("VERBA"), Qt::CaseInsensitive) == 0
                           ? kVerbaSystem
                           : kNativeSystem;
    out.nativeKeyPath = file.value(ini::kNative, ini::kKeyPath, medium);
    VerbaSettings& v = out.verba;
    v.keyPath = file.value(ini::kVerba, ini::kKeyPath, medium);
    v.keyDevice = file.value(ini::kVerba, ini::kKeyDevice, device);
    v.selfSignKeyId = file.value(ini::kVerba, ini::kSelfSignKeyId);
    v.selfCryptKeyId = file.value(ini::kVerba, ini::kSelfCryptKeyId);
    v.abonentSignKeyId = file.value(ini::kVerba, ini::kAbonentSignKeyId);
    v.abonentCryptKeyId = file.value(ini::kVerba, ini::kAbonentCryptKeyId);
    // Only YES, in any letter case, is true; 1 or TRUE read as false.
    v.loadKeyOnStart = file.value(ini::kVerba, ini::kLoadKeyOnStart, QStringLiteral("YES"))
                           .compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0;
    v.unloadKeyOnExit = file.value(ini::kVerba, ini::kUnloadKeyOnExit, QStringLiteral("YES"))
                            .compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0;
    v.providerLibrary = file.value(ini::kVerba, ini::kProviderLibrary,
                                   QString::fromLatin1(kDefaultProviderLibrary));
    // An empty value, not only a missing key, falls back to the default library.
    if (v.providerLibrary.isEmpty())
        v.providerLibrary = QString::fromLatin1(kDefaultProviderLibrary);
    return ok;
}

}  // namespace cipherauto
