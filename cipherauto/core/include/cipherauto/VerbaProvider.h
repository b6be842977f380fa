#pragma once
// The GOST provider library, loaded with dlopen and driven through the calls this library
// relies on. Every failure is thrown as CipherError with the "Verba error! ..." text.

#include "cipherauto/ICipherAutoObject.h"
#include "cipherauto/VerbaApi.h"

#include <string>
#include <vector>

namespace cipherauto {

// Entry points resolved by name when the provider is loaded (all must be present).
extern const char* const kVerbaEntryPoints[30];

// The message for a provider status: the first entry of the status table with that number,
// else "Неизвестная ошибка. Код возврата: N (0xXXXXXXXX)".
std::string verbaStatusMessage(int status);
// The whole error text: "Verba error! " + message + " code=" + status.
std::string verbaErrorText(int status);
// Number of entries of the status table (for tests).
int verbaStatusTableSize();

// Statuses with a meaning of their own.
inline constexpr VerbaStatus kVerbaKeyNotFound = 6;  // ResetKey: the key is not loaded
inline constexpr VerbaStatus kVerbaRedefine = 37;    // InitKey: the keys are already loaded

class VerbaProvider {
public:
    VerbaProvider() = default;
    ~VerbaProvider();
    VerbaProvider(const VerbaProvider&) = delete;
    VerbaProvider& operator=(const VerbaProvider&) = delete;

    // Loads the library `name` (a bare name is looked for beside the program first, then on
    // the library search path) and initialises it: InitRndm(keyDevice, 1), SignInit(keyPath),
    // CryptoInit(keyPath). A library left loaded is released first.
    void load(const std::string& name, const std::string& programFolder,
              const std::string& keyPath, const std::string& keyDevice);
    // Ends the provider's work and releases the library; harmless when not loaded.
    void unload();
    bool isLoaded() const { return initialised_; }

    // InitKey; status 37 (already loaded) is no error.
    void loadKeys(const std::string& keyDevice);
    // Throws "Verba error! Ключ не загружен!" unless both key numbers are loaded.
    void checkKeysLoaded(const std::string& signKeyId, const std::string& cryptKeyId);
    // ResetKey; status 6 (not loaded) is no error.
    void resetKey(const std::string& keyId);

    std::string sign(const std::string& data, const std::string& signKeyId);
    std::string encrypt(const std::string& block, const std::string& cryptKeyId,
                        const std::string& publicKey);
    std::string decrypt(const std::string& block, const std::string& cryptKeyId,
                        const std::string& senderPublicKey);
    // Throws "Verba error! ЭЦП неверна!" unless exactly one signature is found and correct.
    void checkSignature(const std::string& data, const std::string& signature,
                        const std::string& senderSignKey);

private:
    void* symbol(const char* name) const;
    void check(VerbaStatus status) const;
    void requireLoaded() const;

    void* handle_ = nullptr;
    bool initialised_ = false;
    VerbaInitRndmFn initRndm_ = nullptr;
    VerbaSignInitFn signInit_ = nullptr;
    VerbaDoneFn signDone_ = nullptr;
    VerbaCryptoInitFn cryptoInit_ = nullptr;
    VerbaDoneFn cryptoDone_ = nullptr;
    VerbaInitKeyFn initKey_ = nullptr;
    VerbaResetKeyFn resetKey_ = nullptr;
    VerbaGetDrvInfoFn getDrvInfo_ = nullptr;
    VerbaSignMemSeparateExFn signMemSeparateEx_ = nullptr;
    VerbaEnCryptMemExFn enCryptMemEx_ = nullptr;
    VerbaDeCryptMemExFn deCryptMemEx_ = nullptr;
    VerbaCheckMemSeparateExFn checkMemSeparateEx_ = nullptr;
    VerbaFreeMemoryFn freeMemory_ = nullptr;
};

// Names of the provider's key files for a key number N (characters counted from 1):
// public encryption key   folder + N[5..10] + "/" + N[1..4] + ".PUB"
// signature key           folder + N[5..10] + "/" + N[1..4] + N[11..12] + ".LFX"
// The folder is trimmed and gets a trailing '/' when it lacks one; an empty folder means
// `defaultFolder`.
std::string verbaKeyFolder(const std::string& folder, const std::string& defaultFolder);
std::string verbaPublicKeyFile(const std::string& folder, const std::string& cryptKeyId);
std::string verbaSignKeyFile(const std::string& folder, const std::string& signKeyId);
// The whole file; throws "Verba error! Не могу загрузить ключ из файла <name>" when it cannot
// be read.
std::string readVerbaKeyFile(const std::string& fileName);

}  // namespace cipherauto
