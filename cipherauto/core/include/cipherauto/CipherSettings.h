#pragma once
// CipherAuto.ini: the choice of crypto system, the last key file and the GOST provider's
// settings. The file lives among the files beside the program that loaded the library.

#include <QString>

namespace cipherauto {

inline constexpr const char* kSettingsFileName = "CipherAuto.ini";

// Crypto systems.
inline constexpr int kNativeSystem = 1;
inline constexpr int kVerbaSystem = 2;

// The folder where a removable key medium is mounted by default: /media/<user>/ (where
// udisks mounts it on a Debian desktop). Ends with '/'.
QString removableMediumPath();
// True for paths on a removable medium (under /media/ or /run/media/).
bool isOnRemovableMedium(const QString& path);

// Default name of the GOST provider library (looked up beside the program first, then on the
// library search path).
inline constexpr const char* kDefaultProviderLibrary = "libwbotho.so";

// Correspondent key numbers the set-up form offers when the file holds none.
inline constexpr const char* kDefaultAbonentSignKeyId = "000100000001";
inline constexpr const char* kDefaultAbonentCryptKeyId = "0001000000";

struct VerbaSettings {
    QString keyPath;          // VERBA KEY_PATH
    QString keyDevice;        // VERBA KEY_DEVICE
    QString selfSignKeyId;    // VERBA SELF_SIGN_KEY_ID (12 characters)
    QString selfCryptKeyId;   // VERBA SELF_CRYPT_KEY_ID (10 characters)
    QString abonentSignKeyId; // VERBA ABONENT_SIGN_KEY_ID (12 characters)
    QString abonentCryptKeyId;// VERBA ABONENT_CRYPT_KEY_ID (10 characters)
    bool loadKeyOnStart = true;   // VERBA LOAD_KEY_ON_START
    bool unloadKeyOnExit = true;  // VERBA UNLOAD_KEY_ON_EXIT
    QString providerLibrary;      // VERBA PROVIDER_LIBRARY
};

struct CipherSettings {
    int cryptoSystem = kNativeSystem;  // MAIN CRYPTO_SYSTEM
    QString nativeKeyPath;             // NATIVE KEY_PATH
    VerbaSettings verba;

    // Path of CipherAuto.ini beside the program (TESSAN_HOME moves it).
    static QString defaultPath();

    // Reads the file at `path`; missing keys take their defaults. False with `error` set
    // when the file exists but cannot be read (the defaults are then in force).
    static bool read(const QString& path, CipherSettings& out, QString* error = nullptr);
};

// Section and key names.
namespace ini {
inline const QString kMain = QStringLiteral("MAIN");
inline const QString kNative = QStringLiteral("NATIVE");
inline const QString kVerba = QStringLiteral("VERBA");
inline const QString kCryptoSystem = QStringLiteral("CRYPTO_SYSTEM");
inline const QString kKeyPath = QStringLiteral("KEY_PATH");
inline const QString kKeyDevice = QStringLiteral("KEY_DEVICE");
inline const QString kSelfSignKeyId = QStringLiteral("SELF_SIGN_KEY_ID");
inline const QString kSelfCryptKeyId = QStringLiteral("SELF_CRYPT_KEY_ID");
inline const QString kAbonentSignKeyId = QStringLiteral("ABONENT_SIGN_KEY_ID");
inline const QString kAbonentCryptKeyId = QStringLiteral("ABONENT_CRYPT_KEY_ID");
inline const QString kLoadKeyOnStart = QStringLiteral("LOAD_KEY_ON_START");
inline const QString kUnloadKeyOnExit = QStringLiteral("UNLOAD_KEY_ON_EXIT");
inline const QString kProviderLibrary = QStringLiteral("PROVIDER_LIBRARY");
}  // namespace ini

}  // namespace cipherauto
