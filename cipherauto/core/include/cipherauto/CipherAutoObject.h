#pragma once
// CipherAuto.CipherAutoObject: the automation object over the built-in engine and the GOST
// provider. All objects of one process share one CipherState (crypto system, default key,
// provider settings and the loaded provider); tests give each object a state of their own.

#include "cipherauto/CipherPrompts.h"
#include "cipherauto/CipherSettings.h"
#include "cipherauto/ICipherAutoObject.h"
#include "cipherauto/VerbaProvider.h"

#include <QString>

#include <memory>
#include <string>

namespace cipherauto {

struct CipherState {
    int cryptoSystem = kNativeSystem;
    // The default key: in memory only, never written or logged.
    std::string defaultKey;

    // Provider settings (from the settings file, or set by ExecCommand 1 and 12 to 17).
    std::string keyPath;
    std::string keyDevice;
    std::string selfSignKeyId;
    std::string selfCryptKeyId;
    std::string abonentSignKeyId;
    std::string abonentCryptKeyId;
    std::string abonentSignKey;   // contents of the correspondent's signature key file
    std::string abonentCryptKey;  // contents of the correspondent's public encryption key file
    bool loadKeyOnStart = true;
    bool unloadKeyOnExit = true;
    std::string providerLibrary = kDefaultProviderLibrary;
    VerbaProvider provider;

    // Where the settings file is and where a bare provider name is looked for first.
    QString settingsPath;
    std::string programFolder;

    // The key identifier: the first 4 bytes of the default key, little-endian, signed
    // (missing bytes count as 0).
    int keyId() const;
};

// The state shared by every object of this process, with the settings file beside the
// program.
std::shared_ptr<CipherState> processCipherState();

class CipherAutoObject final : public ICipherAutoObject {
public:
    // Reads the settings file into `state` (crypto system and provider settings), as object
    // creation does. Objects are used from one thread, the program's GUI thread.
    CipherAutoObject(std::shared_ptr<CipherState> state, std::shared_ptr<ICipherPrompts> prompts);
    ~CipherAutoObject() override;

    int Text2Crypt(const std::string& Source, const std::string& Key, std::string& Dest,
                   int Mode = 1) override;
    int Crypt2Text(const std::string& Source, const std::string& Key, std::string& Dest,
                   int Mode = 1) override;
    int Text2CryptDef(const std::string& Source, std::string& Dest, int Mode = 1) override;
    int Crypt2TextDef(const std::string& Source, std::string& Dest, int Mode = 1) override;
    int InitDef(const std::string& Key, int& KeyID) override;
    void ShowSetupForm() override;
    int Text2CryptAndSign(const std::string& Source, std::string& Dest, int Mode = 1,
                          const SignKeys& Keys = {}) override;
    int CryptAndSign2Text(const std::string& Source, std::string& Dest, int Mode = 1,
                          const SignKeys& Keys = {}) override;
    int ExecCommand(int CommandCode, const AutoValue& InParam1 = {}, const AutoValue& InParam2 = {},
                    const AutoValue& InParam3 = {}, AutoValue* OutParam1 = nullptr,
                    AutoValue* OutParam2 = nullptr, AutoValue* OutParam3 = nullptr) override;
    void Advise(ICipherAutoObjectEvents* sink) override;

    const std::shared_ptr<CipherState>& state() const { return state_; }

private:
    void readSettings();
    void loadProvider();
    void ensureProvider();
    int initDefLocked(const std::string& key, int& keyId);
    std::string verbaSeal(const std::string& source, const std::string& signKeyId,
                          const std::string& cryptKeyId, const std::string& publicKey);
    std::string verbaOpen(const std::string& source, const std::string& cryptKeyId,
                          const std::string& senderPublicKey, const std::string& senderSignKey);
    std::string keyFolder(const std::string& folder) const;

    std::shared_ptr<CipherState> state_;
    std::shared_ptr<ICipherPrompts> prompts_;
    ICipherAutoObjectEvents* sink_ = nullptr;
};

}  // namespace cipherauto
