#pragma once
// Where the proxy password is kept: the desktop keyring (the Secret Service, through
// libsecret's secret-tool) when there is one, else only in memory for this run. It never
// goes to the settings file; a ProxyPass left there by an older version is moved out of it
// at load.

#include <QString>

class QSettings;

namespace gateauto {

class TSecretStore {
public:
    // `tool` is the secret-tool program; empty looks it up on PATH.
    explicit TSecretStore(QString tool = {});

    // The keyring can be used: the tool is there and a session bus to reach the keyring.
    bool keyringAvailable() const;
    // Reads the password: from the keyring, or a value still in the settings file (which is
    // then moved to the keyring when there is one and removed from the file either way).
    QString load(QSettings& settings);
    // Keeps the password: in the keyring when available (an empty one is removed from it).
    // False when it is kept in memory only.
    bool store(const QString& password);

    static constexpr int kToolMs = 3000;

private:
    QString tool_;
};

}  // namespace gateauto
