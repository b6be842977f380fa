/*
 * Reads and writes the gate's settings in an INI store with three groups: "Server" (address,
 * login, server list, proxy, key and password file paths), "Setup" (flags and the reconnect delay)
 * and "Saved" (name and value pairs the server hands out). load(QSettings&) fills every field at
 * once, falling back to defaults for keys that are absent or not numbers. Each save method writes
 * only its own keys, so one part can be stored without touching the others. Flags are written as 0
 * or 1 so that readBool reads them back. The parsing helpers turn typed text into ports and
 * countdown values, with their own rules for bad input.
 */
#include "gateauto/GateSettings.h"

#include <QSettings>

#include <memory>

namespace gateauto {
namespace {

// An absent key gives an invalid QVariant and a text that is not an integer fails toInt; both
// return `def`. Any integer other than 0 reads as true, so "2" is true and "0" is false.
bool readBool(QSettings& s, const QString& key, bool def)
{
    bool ok = false;
    const int v = s.value(key).toInt(&ok);
    return ok ? v != 0 : def;
}

// Falls back to `def` on the same failures as readBool; the value read is not range-checked.
int readInt(QSettings& s, const QString& key, int def)
{
    bool ok = false;
    const int v = s.value(key).toInt(&ok);
    return ok ? v : def;
}

// An absent key gives an empty string, so callers cannot tell it apart from a stored empty text.
QString readText(QSettings& s, const QString& key)
{
    const QVariant v = s.value(key);
    return v.isValid() ? v.toString() : QString();
}

}  // namespace

// Returns 0 for anything that is not a usable port. The sign is dropped: " -8080 " gives 8080,
// "70000" gives 0 and "abc" gives 0.
int serverListPort(const QString& text)
{
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok);
    if (!ok)
        return 0;
    const qlonglong a = v < 0 ? -v : v;
    return a > 65535 ? 0 : static_cast<int>(a);
}

// On failure `port` is left as it was and false is returned. Any int passes, so "-1" and "70000"
// are accepted as they stand.
bool addressPort(const QString& text, int& port)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok)
        return false;
    port = v;
    return true;
}

// Spaces are removed first, so "1 000" reads as 1000. Empty or non-numeric text gives
// kCountdownMin. Any other number is clamped to kCountdownMin..kCountdownMax; parsing in 64 bits
// lets a huge typed value clamp instead of wrapping.
int countdownValue(const QString& text)
{
    QString t = text;
    t.remove(QLatin1Char(' '));
    if (t.isEmpty())
        return kCountdownMin;
    bool ok = false;
    const qlonglong v = t.toLongLong(&ok);
    if (!ok)
        return kCountdownMin;
    return static_cast<int>(qBound(qlonglong(kCountdownMin), v, qlonglong(kCountdownMax)));
}

// Moves `value` by `steps` increments of kCountdownStep (a negative count moves it down), then
// clamps. The product is taken in 64 bits so it cannot overflow int before the clamp.
int countdownStep(int value, int steps)
{
    const qlonglong v = qlonglong(value) + qlonglong(steps) * kCountdownStep;
    return static_cast<int>(qBound(qlonglong(kCountdownMin), v, qlonglong(kCountdownMax)));
}

// The caller owns the returned object; load() wraps it in a unique_ptr.
QSettings* openGateSettings()
{
    return new QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Korvel"),
                         QStringLiteral("GateAuto"));
}

void TGateSettings::load()
{
    std::unique_ptr<QSettings> s(openGateSettings());
    load(*s);
}

// Every field is overwritten, so a key missing from the store resets its field to the default
// shown here rather than keeping the old value.
void TGateSettings::load(QSettings& s)
{
    s.beginGroup(QStringLiteral("Server"));
    hostAddr = readText(s, QStringLiteral("HostAddr"));
    hostPort = readInt(s, QStringLiteral("HostPort"), 0);
    loginName = readText(s, QStringLiteral("LoginName"));
    // The six list entries are keyed Server1..Server6, with matching Server1Port..Server6Port.
    for (int i = 0; i < 6; ++i) {
        servers[i].host = readText(s, QStringLiteral("Server%1").arg(i + 1));
        servers[i].port = readInt(s, QStringLiteral("Server%1Port").arg(i + 1), 0);
    }
    proxyType = readInt(s, QStringLiteral("ProxyType"), 0);
    proxyHost = readText(s, QStringLiteral("ProxyHost"));
    proxyPort = readInt(s, QStringLiteral("ProxyPort"), 0);
    proxyUser = readText(s, QStringLiteral("ProxyUser"));
    keyFile = readText(s, QStringLiteral("KeyFile"));
    passwordFile = readText(s, QStringLiteral("PasswordFile"));
    s.endGroup();

    s.beginGroup(QStringLiteral("Setup"));
    windowStayOnTop = readBool(s, QStringLiteral("WindowStayOnTop"), true);
    afterLoginHide = readBool(s, QStringLiteral("AfterLoginHide"), true);
    saveSessionPassword = readBool(s, QStringLiteral("SaveSessionPassword"), true);
    autoReconnect = readBool(s, QStringLiteral("AutoReconnect"), true);
    timeReconnectRetry = readBool(s, QStringLiteral("TimeReconnectRetry"), true);
    // 10 seconds is used when TimeReconnect is absent; reconnectDecision also falls back to 10 for
    // values of 0 or less.
    timeReconnect = readInt(s, QStringLiteral("TimeReconnect"), 10);
    connectAfterStart = readBool(s, QStringLiteral("ConnectAfterStart"), true);
    useServersList = readBool(s, QStringLiteral("UseServersList"), false);
    popUpOnError = readBool(s, QStringLiteral("PopUpOnError"), true);
    compressionEnable = readBool(s, QStringLiteral("CompressionEnable"), true);
    s.endGroup();

    // Cleared first so that a reload replaces the saved pairs instead of appending to them.
    saved.clear();
    s.beginGroup(QStringLiteral("Saved"));
    for (const QString& key : s.childKeys())
        saved.append({key, s.value(key).toString()});
    s.endGroup();
}

void TGateSettings::saveAddress(QSettings& s) const
{
    s.beginGroup(QStringLiteral("Server"));
    s.setValue(QStringLiteral("HostAddr"), hostAddr);
    s.setValue(QStringLiteral("HostPort"), hostPort);
    s.setValue(QStringLiteral("LoginName"), loginName);
    s.endGroup();
}

// Uses the full "Server/..." key rather than beginGroup, so it must be called with no group open
// on `s`, or the prefix would nest.
void TGateSettings::saveHost(QSettings& s) const
{
    s.setValue(QStringLiteral("Server/HostAddr"), hostAddr);
}

void TGateSettings::savePort(QSettings& s) const
{
    s.setValue(QStringLiteral("Server/HostPort"), hostPort);
}

void TGateSettings::saveLogin(QSettings& s) const
{
    s.setValue(QStringLiteral("Server/LoginName"), loginName);
}

void TGateSettings::saveServerList(QSettings& s) const
{
    s.beginGroup(QStringLiteral("Server"));
    for (int i = 0; i < 6; ++i) {
        s.setValue(QStringLiteral("Server%1").arg(i + 1), servers[i].host);
        s.setValue(QStringLiteral("Server%1Port").arg(i + 1), servers[i].port);
    }
    s.endGroup();
}

void TGateSettings::saveSecretSources(QSettings& s) const
{
    s.beginGroup(QStringLiteral("Server"));
    s.setValue(QStringLiteral("KeyFile"), keyFile);
    s.setValue(QStringLiteral("PasswordFile"), passwordFile);
    s.endGroup();
}

void TGateSettings::saveProxy(QSettings& s) const
{
    s.beginGroup(QStringLiteral("Server"));
    s.setValue(QStringLiteral("ProxyType"), proxyType);
    s.setValue(QStringLiteral("ProxyHost"), proxyHost);
    s.setValue(QStringLiteral("ProxyPort"), proxyPort);
    s.setValue(QStringLiteral("ProxyUser"), proxyUser);
    s.endGroup();
}

// Flags go out as int so that readBool's toInt reads them back; a stored "true" would fail toInt
// and fall back to the default.
void TGateSettings::saveSetup(QSettings& s) const
{
    s.beginGroup(QStringLiteral("Setup"));
    s.setValue(QStringLiteral("WindowStayOnTop"), int(windowStayOnTop));
    s.setValue(QStringLiteral("AfterLoginHide"), int(afterLoginHide));
    s.setValue(QStringLiteral("SaveSessionPassword"), int(saveSessionPassword));
    s.setValue(QStringLiteral("AutoReconnect"), int(autoReconnect));
    s.setValue(QStringLiteral("TimeReconnectRetry"), int(timeReconnectRetry));
    s.setValue(QStringLiteral("TimeReconnect"), timeReconnect);
    s.setValue(QStringLiteral("ConnectAfterStart"), int(connectAfterStart));
    s.setValue(QStringLiteral("UseServersList"), int(useServersList));
    s.setValue(QStringLiteral("PopUpOnError"), int(popUpOnError));
    s.setValue(QStringLiteral("CompressionEnable"), int(compressionEnable));
    s.endGroup();
}

bool TGateSettings::keepSaved(QSettings& s, const QString& name, const QString& value)
{
    // QSettings treats '/' and '\\' as key separators, so such a name would land in a subgroup;
    // these names and empty ones are refused.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return false;
    bool replaced = false;
    // Every entry with this name is updated, so duplicates already in memory all take the new
    // value; a name not found is appended at the end.
    for (auto& entry : saved) {
        if (entry.first == name) {
            entry.second = value;
            replaced = true;
        }
    }
    if (!replaced)
        saved.append({name, value});
    // Written to the store at once, not kept only in memory until some later save.
    s.beginGroup(QStringLiteral("Saved"));
    s.setValue(name, value);
    s.endGroup();
    return true;
}

}  // namespace gateauto
