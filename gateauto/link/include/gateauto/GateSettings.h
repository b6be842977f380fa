#pragma once
// GateAuto's settings: QSettings (organisation Korvel, application GateAuto), one group per
// section. Missing values or values of the wrong type read as their defaults; booleans are
// stored as 0 and 1.

#include <QList>
#include <QPair>
#include <QString>

#include <array>

class QSettings;

namespace gateauto {

struct TServerEntry {
    QString host;
    int port = 0;
};

struct TGateSettings {
    // Server
    QString hostAddr;
    int hostPort = 0;
    QString loginName;
    std::array<TServerEntry, 6> servers;
    int proxyType = 0;  // 0 none, 1 HTTPS, 2 SOCKS 5
    QString proxyHost;
    int proxyPort = 0;
    QString proxyUser;
    // The proxy password lives in the desktop keyring or in memory (TSecretStore), never here
    // on disk: saveProxy() does not write it.
    QString proxyPass;
    // Where the login's secrets come from when nobody hands them over, so that a GateAuto
    // started by a client logs in without asking: the key file of the crypto library and a
    // file holding the password (both must be closed to other users). Paths, never the
    // secrets themselves.
    QString keyFile;
    QString passwordFile;
    // Setup
    bool windowStayOnTop = true;
    bool afterLoginHide = true;
    bool saveSessionPassword = true;
    bool autoReconnect = true;
    bool timeReconnectRetry = true;
    int timeReconnect = 10;
    bool connectAfterStart = true;
    bool useServersList = false;
    bool popUpOnError = true;
    bool compressionEnable = true;
    // Saved: values the server asked us to keep, in the order they were written
    QList<QPair<QString, QString>> saved;

    // Reads everything from `s` (QSettings at GateAuto's place by default).
    void load(QSettings& s);
    void load();

    void saveAddress(QSettings& s) const;       // HostAddr, HostPort, LoginName
    void saveHost(QSettings& s) const;          // HostAddr alone
    void savePort(QSettings& s) const;          // HostPort alone
    void saveLogin(QSettings& s) const;         // LoginName alone
    void saveServerList(QSettings& s) const;    // Server1..6 and their ports
    void saveSecretSources(QSettings& s) const; // KeyFile, PasswordFile
    void saveProxy(QSettings& s) const;         // ProxyType, ProxyHost, ProxyPort, ProxyUser
    void saveSetup(QSettings& s) const;         // every Setup value
    // Keeps one value the server sent in SAVED: in `saved` and in the Saved group. Names that
    // cannot be a plain key (empty, or holding '/' or '\\') are refused with false.
    bool keepSaved(QSettings& s, const QString& name, const QString& value);
};

// Rules of the window's fields.
// A server-list port field: the absolute value of its number, 0 when it is not a number.
int serverListPort(const QString& text);
// The address port field: false when the text is not a number (the window says so).
bool addressPort(const QString& text, int& port);
// The countdown field: blanks removed, empty counting as 1, kept within 1 to 999.
int countdownValue(const QString& text);
// A spin button: `steps` times 10 added, kept within 1 to 999.
int countdownStep(int value, int steps);
inline constexpr int kCountdownMin = 1;
inline constexpr int kCountdownMax = 999;
inline constexpr int kCountdownStep = 10;

// The settings object at GateAuto's standard place.
QSettings* openGateSettings();

}  // namespace gateauto
