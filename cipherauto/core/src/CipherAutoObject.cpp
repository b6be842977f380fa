/*
 * Implements the automation object's calls over a CipherState, which processCipherState makes once
 * per process and which every object given it shares. That state holds the settings from
 * CipherAuto.ini, the built-in engine's default key, the GOST key numbers, the correspondent's
 * keys and the loaded provider. Built-in engine paths return status codes, while provider paths
 * throw CipherError. Sign-and-encrypt prefixes the text with its length, appends the detached
 * signature, has the provider encrypt the block and Base64-encodes it; the opposite path undoes
 * each step and then checks the signature. ExecCommand drives the lifecycle (kStart, kFinish) and
 * gets or sets single state fields; other provider calls load the provider lazily.
 */
#include "cipherauto/CipherAutoObject.h"

#include "cipherauto/KeyFile.h"
#include "cipherengine/CipherEngine.h"
#include "protocol/Crypto.h"

#include <unistd.h>

#include <climits>
#include <vector>

namespace cipherauto {

namespace {

// Mode numbers of the sign-and-encrypt calls. Mode 1 is resolved by the crypto system to 102
// (built-in engine, default key) or 203 (provider, configured keys). Mode 101 takes an explicit
// engine key, 201 takes the provider keys from the caller, and 202 reads public keys from a key
// folder.
constexpr int kModeConfigured = 1;
constexpr int kModeExplicitKey = 101;
constexpr int kModeDefaultKey = 102;
constexpr int kModeVerbaGivenKeys = 201;
constexpr int kModeVerbaKeyFolder = 202;
constexpr int kModeVerbaConfigured = 203;

std::string toStd(const QString& s)
{
    return s.toStdString();
}

// Folder of the running executable, read from the /proc/self/exe link, without a trailing '/';
// empty when the link cannot be read or holds no '/'. readlink adds no NUL, so the string is built
// from the returned length.
std::string executableFolder()
{
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0)
        return {};
    std::string exe(buf.data(), static_cast<std::size_t>(n));
    const auto slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

// Appends `v` as four little-endian bytes, e.g. 3 becomes 03 00 00 00; this is the length prefix
// of a sealed block.
void putLe32(std::string& out, std::uint32_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
    out.push_back(static_cast<char>((v >> 16) & 0xFF));
    out.push_back(static_cast<char>((v >> 24) & 0xFF));
}

// The caller must make sure `in` holds at least four bytes.
std::uint32_t getLe32(const std::string& in)
{
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16
           | std::uint32_t(p[3]) << 24;
}

}  // namespace

// Key number from the first four bytes of the default key, read little-endian with missing bytes
// counting as zero. Bytes 01 02 give 513, an empty key gives 0, and a fourth byte of 0x80 or more
// gives a negative number.
int CipherState::keyId() const
{
    unsigned char b[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < 4 && i < defaultKey.size(); ++i)
        b[i] = static_cast<unsigned char>(defaultKey[i]);
    const std::uint32_t v = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16
                            | std::uint32_t(b[3]) << 24;
    return static_cast<std::int32_t>(v);
}

// The static is initialised once, even with concurrent first callers, so the settings path and
// program folder are fixed at the first call.
std::shared_ptr<CipherState> processCipherState()
{
    static const std::shared_ptr<CipherState> state = [] {
        auto s = std::make_shared<CipherState>();
        s->settingsPath = CipherSettings::defaultPath();
        s->programFolder = executableFolder();
        return s;
    }();
    return state;
}

CipherAutoObject::CipherAutoObject(std::shared_ptr<CipherState> state,
                                   std::shared_ptr<ICipherPrompts> prompts)
    : state_(std::move(state)), prompts_(std::move(prompts))
{
    state_->cryptoSystem = kNativeSystem;
    readSettings();
}

CipherAutoObject::~CipherAutoObject() = default;

// A read failure is ignored, so the defaults apply. The default key and the correspondent key
// contents are left alone, while key numbers set earlier by commands are overwritten.
void CipherAutoObject::readSettings()
{
    CipherSettings settings;
    CipherSettings::read(state_->settingsPath, settings);
    CipherState& s = *state_;
    s.cryptoSystem = settings.cryptoSystem;
    // While the provider is loaded, the key path it was initialised with is kept, so keyFolder's
    // default still names the folder in use.
    if (!s.provider.isLoaded())
        s.keyPath = toStd(settings.verba.keyPath);
    s.keyDevice = toStd(settings.verba.keyDevice);
    s.selfSignKeyId = toStd(settings.verba.selfSignKeyId);
    s.selfCryptKeyId = toStd(settings.verba.selfCryptKeyId);
    s.abonentSignKeyId = toStd(settings.verba.abonentSignKeyId);
    s.abonentCryptKeyId = toStd(settings.verba.abonentCryptKeyId);
    s.loadKeyOnStart = settings.verba.loadKeyOnStart;
    s.unloadKeyOnExit = settings.verba.unloadKeyOnExit;
    s.providerLibrary = toStd(settings.verba.providerLibrary);
}

void CipherAutoObject::loadProvider()
{
    CipherState& s = *state_;
    s.provider.load(s.providerLibrary, s.programFolder, s.keyPath, s.keyDevice);
}

// Used by the sign, encrypt and key commands so that they work without an explicit load.
void CipherAutoObject::ensureProvider()
{
    if (!state_->provider.isLoaded())
        loadProvider();
}

// An empty `folder` falls back to the state's key path.
std::string CipherAutoObject::keyFolder(const std::string& folder) const
{
    return verbaKeyFolder(folder, state_->keyPath);
}

// ---- Built-in engine -------------------------------------------------------------------------

int CipherAutoObject::Text2Crypt(const std::string& Source, const std::string& Key,
                                 std::string& Dest, int Mode)
{
    // Only mode 1 is supported; any other mode returns the engine's unsupported-mode status and
    // leaves Dest untouched.
    if (Mode != 1)
        return cipherengine::kUnsupportedMode;
    return cipherengine::encrypt(Source, Key, Dest);
}

int CipherAutoObject::Crypt2Text(const std::string& Source, const std::string& Key,
                                 std::string& Dest, int Mode)
{
    if (Mode != 1)
        return cipherengine::kUnsupportedMode;
    return cipherengine::decrypt(Source, Key, Dest);
}

int CipherAutoObject::Text2CryptDef(const std::string& Source, std::string& Dest, int)
{
    // Without a default key, the first call asks for one through initDefLocked, and a negative
    // status from it is passed back before anything is encrypted.
    if (state_->defaultKey.empty()) {
        int keyId = 0;
        const int rc = initDefLocked(std::string(), keyId);
        if (rc < 0)
            return rc;
    }
    return cipherengine::encrypt(Source, state_->defaultKey, Dest);
}

int CipherAutoObject::Crypt2TextDef(const std::string& Source, std::string& Dest, int)
{
    // The default key is obtained on first use, as in Text2CryptDef.
    if (state_->defaultKey.empty()) {
        int keyId = 0;
        const int rc = initDefLocked(std::string(), keyId);
        if (rc < 0)
            return rc;
    }
    return cipherengine::decrypt(Source, state_->defaultKey, Dest);
}

int CipherAutoObject::InitDef(const std::string& Key, int& KeyID)
{
    return initDefLocked(Key, KeyID);
}

// With the Verba system configured this returns 0 and changes nothing. A key of at least kKeySize
// bytes is cut to its first kKeySize bytes. A shorter or empty key makes the user pick a key file;
// without prompts, or on cancel, it returns kNoDefaultKey and keeps the old key.
int CipherAutoObject::initDefLocked(const std::string& key, int& keyId)
{
    if (state_->cryptoSystem != kNativeSystem)
        return 0;  // the provider keeps its own keys; KeyID stays as the caller passed it
    // Reset so that a failed key-file choice reports key number 0.
    keyId = 0;
    if (key.size() >= cipherengine::kKeySize) {
        state_->defaultKey.assign(key, 0, cipherengine::kKeySize);
    } else {
        std::string fromFile;
        if (!prompts_ || !askForKeyFile(*prompts_, state_->settingsPath, fromFile))
            return cipherengine::kNoDefaultKey;
        // The swap moves the file's key into the state without copying it.
        state_->defaultKey.swap(fromFile);
    }
    keyId = state_->keyId();
    // Only successful changes reach the sink, and the new key is already stored when the sink is
    // called.
    if (sink_) {
        try {
            sink_->OnDefKeyChange(keyId);
        } catch (...) {
            // Errors of the event handler are not the caller's business.
        }
    }
    return 0;
}

void CipherAutoObject::ShowSetupForm()
{
    // Without prompts there is no form to show, so the call throws instead of returning a status.
    if (!prompts_)
        throw CipherError("Форма настройки недоступна: нет пользовательского интерфейса");
    prompts_->showSetupForm(state_->settingsPath);
}

// ---- Sign and encrypt ------------------------------------------------------------------------

std::string CipherAutoObject::verbaSeal(const std::string& source, const std::string& signKeyId,
                                        const std::string& cryptKeyId, const std::string& publicKey)
{
    // The plain text is signed first. Then length prefix, text and signature are encrypted as one
    // block. For a 3-byte text and a 64-byte signature the block is 4 + 3 + 64 = 71 bytes,
    // starting 03 00 00 00.
    ensureProvider();
    VerbaProvider& p = state_->provider;
    const std::string signature = p.sign(source, signKeyId);
    std::string block;
    block.reserve(4 + source.size() + signature.size());
    putLe32(block, static_cast<std::uint32_t>(source.size()));
    block += source;
    block += signature;
    return cipherengine::base64Encode(p.encrypt(block, cryptKeyId, publicKey));
}

std::string CipherAutoObject::verbaOpen(const std::string& source, const std::string& cryptKeyId,
                                        const std::string& senderPublicKey,
                                        const std::string& senderSignKey)
{
    // Base64 is decoded before the provider is touched, so malformed input fails without loading
    // it.
    std::string encrypted;
    if (!cipherengine::base64Decode(source, encrypted))
        throw CipherError("Base64: Incorrect string format");
    ensureProvider();
    VerbaProvider& p = state_->provider;
    const std::string block = p.decrypt(encrypted, cryptKeyId, senderPublicKey);
    // The prefix must fit inside the block, which keeps both substr calls in range. With a 71-byte
    // block and prefix 3, the text is bytes 4 to 6 and the remaining 64 bytes are the signature.
    if (block.size() < 4 || getLe32(block) > block.size() - 4)
        throw CipherError("Verba error! Неверный формат сообщения.");
    const std::uint32_t length = getLe32(block);
    const std::string text = block.substr(4, length);
    const std::string signature = block.substr(4 + length);
    // The text is returned only after this check, which throws unless exactly one correct
    // signature is found.
    p.checkSignature(text, signature, senderSignKey);
    return text;
}

int CipherAutoObject::Text2CryptAndSign(const std::string& Source, std::string& Dest, int Mode,
                                        const SignKeys& Keys)
{
    // Engine modes return the engine's status; provider modes return 0 and throw on failure. As
    // used here, Keys[0] is the engine key or the own signature key number, Keys[1] the encryption
    // key number and Keys[5] the recipient's public key. In mode 202, Keys[3] and Keys[6] name the
    // public key file and its folder instead.
    if (Mode == kModeConfigured)
        Mode = state_->cryptoSystem == kNativeSystem ? kModeDefaultKey : kModeVerbaConfigured;
    const CipherState& s = *state_;
    switch (Mode) {
    case kModeExplicitKey:
        return Text2Crypt(Source, Keys[0], Dest, 1);
    case kModeDefaultKey:
        return Text2CryptDef(Source, Dest, 1);
    case kModeVerbaGivenKeys:
        Dest = verbaSeal(Source, Keys[0], Keys[1], Keys[5]);
        return 0;
    case kModeVerbaKeyFolder: {
        const std::string publicKey =
            readVerbaKeyFile(verbaPublicKeyFile(keyFolder(Keys[6]), Keys[3]));
        Dest = verbaSeal(Source, Keys[0], Keys[1], publicKey);
        return 0;
    }
    case kModeVerbaConfigured:
        // Uses the correspondent's public key read by kStart or set by kSetAbonentCryptKey.
        Dest = verbaSeal(Source, s.selfSignKeyId, s.selfCryptKeyId, s.abonentCryptKey);
        return 0;
    default:
        return cipherengine::kUnsupportedMode;
    }
}

int CipherAutoObject::CryptAndSign2Text(const std::string& Source, std::string& Dest, int Mode,
                                        const SignKeys& Keys)
{
    // Dispatches as Text2CryptAndSign does. Here Keys[1] is the own encryption key number and
    // Keys[5] and Keys[4] are the sender's public and signature keys. In mode 202 these come from
    // the .PUB and .LFX files named by Keys[3] and Keys[2] in the folder given by Keys[6].
    if (Mode == kModeConfigured)
        Mode = state_->cryptoSystem == kNativeSystem ? kModeDefaultKey : kModeVerbaConfigured;
    const CipherState& s = *state_;
    switch (Mode) {
    case kModeExplicitKey:
        return Crypt2Text(Source, Keys[0], Dest, 1);
    case kModeDefaultKey:
        return Crypt2TextDef(Source, Dest, 1);
    case kModeVerbaGivenKeys:
        Dest = verbaOpen(Source, Keys[1], Keys[5], Keys[4]);
        return 0;
    case kModeVerbaKeyFolder: {
        const std::string folder = keyFolder(Keys[6]);
        const std::string publicKey = readVerbaKeyFile(verbaPublicKeyFile(folder, Keys[3]));
        const std::string signKey = readVerbaKeyFile(verbaSignKeyFile(folder, Keys[2]));
        Dest = verbaOpen(Source, Keys[1], publicKey, signKey);
        return 0;
    }
    case kModeVerbaConfigured:
        Dest = verbaOpen(Source, s.selfCryptKeyId, s.abonentCryptKey, s.abonentSignKey);
        return 0;
    default:
        return cipherengine::kUnsupportedMode;
    }
}

// ---- Commands --------------------------------------------------------------------------------

int CipherAutoObject::ExecCommand(int CommandCode, const AutoValue& InParam1,
                                  const AutoValue& InParam2, const AutoValue&,
                                  AutoValue* OutParam1, AutoValue*, AutoValue*)
{
    namespace crypto = protocol::crypto;
    // Unknown codes do nothing and return 0; provider failures throw CipherError. Only the first
    // output parameter is ever written.
    CipherState& s = *state_;
    // Writes the output only when the caller gave a place for it.
    auto out1 = [OutParam1](AutoValue v) {
        if (OutParam1)
            *OutParam1 = std::move(v);
    };
    switch (CommandCode) {
    case crypto::kStart:
        // The settings are reread first, so key numbers set earlier by commands give way to the
        // file's.
        readSettings();
        if (s.cryptoSystem == kNativeSystem) {
            const std::string given = autoText(InParam1);
            int keyId = 0;
            // An empty InParam1 reuses the current default key; if that key is shorter than
            // kKeySize, the user is asked for a key file.
            return initDefLocked(given.empty() ? std::string(s.defaultKey) : given, keyId);
        } else {
            loadProvider();  // loaded and initialised again, even when it was loaded already
            if (s.loadKeyOnStart)
                s.provider.loadKeys(s.keyDevice);
            // The own keys are checked before the correspondent's signature and public key files
            // are read from the configured key folder; each step throws on failure.
            s.provider.checkKeysLoaded(s.selfSignKeyId, s.selfCryptKeyId);
            const std::string folder = keyFolder(std::string());
            s.abonentSignKey = readVerbaKeyFile(verbaSignKeyFile(folder, s.abonentSignKeyId));
            s.abonentCryptKey = readVerbaKeyFile(verbaPublicKeyFile(folder, s.abonentCryptKeyId));
            return 0;
        }
    case crypto::kLoadProvider:
        // The parameters replace the state's key path and device before the provider is loaded
        // with them.
        s.keyPath = autoText(InParam1);
        s.keyDevice = autoText(InParam2);
        loadProvider();
        return 0;
    case crypto::kFinish:
        if (s.provider.isLoaded()) {
            // Only the own signature key is reset, and only when UNLOAD_KEY_ON_EXIT is on.
            if (s.unloadKeyOnExit)
                s.provider.resetKey(s.selfSignKeyId);
            s.provider.unload();
        }
        return 0;
    case crypto::kUnloadProvider:
        s.provider.unload();
        return 0;
    case crypto::kDescribe:
        // CRLF-separated lines, e.g. CRYPTO_SYSTEM=1\r\nKeyID=0\r\n... for the built-in system
        // before any key is set.
        out1(AutoValue(std::string("CRYPTO_SYSTEM=") + std::to_string(s.cryptoSystem) + "\r\nKeyID="
                       + std::to_string(s.keyId()) + "\r\nSELF_SIGN_KEY_ID=" + s.selfSignKeyId
                       + "\r\nSELF_CRYPT_KEY_ID=" + s.selfCryptKeyId + "\r\nABONENT_SIGN_KEY_ID="
                       + s.abonentSignKeyId + "\r\nABONENT_CRYPT_KEY_ID=" + s.abonentCryptKeyId));
        return 0;
    case crypto::kSetDefaultKey:
        // Stored as given, without InitDef's length rule and without notifying the sink; KeyID
        // then comes from its first four bytes.
        s.defaultKey = autoText(InParam1);
        return 0;
    case crypto::kSetSelfSignKeyId: s.selfSignKeyId = autoText(InParam1); return 0;
    case crypto::kSetSelfCryptKeyId: s.selfCryptKeyId = autoText(InParam1); return 0;
    case crypto::kSetAbonentSignKeyId: s.abonentSignKeyId = autoText(InParam1); return 0;
    case crypto::kSetAbonentCryptKeyId: s.abonentCryptKeyId = autoText(InParam1); return 0;
    case crypto::kSetAbonentSignKey: s.abonentSignKey = autoText(InParam1); return 0;
    case crypto::kSetAbonentCryptKey: s.abonentCryptKey = autoText(InParam1); return 0;
    case crypto::kGetCryptoSystem: out1(AutoValue(std::int64_t(s.cryptoSystem))); return 0;
    case crypto::kGetKeyId: out1(AutoValue(std::int64_t(s.keyId()))); return 0;
    case crypto::kGetSelfSignKeyId: out1(AutoValue(s.selfSignKeyId)); return 0;
    case crypto::kGetSelfCryptKeyId: out1(AutoValue(s.selfCryptKeyId)); return 0;
    case crypto::kGetAbonentSignKeyId: out1(AutoValue(s.abonentSignKeyId)); return 0;
    case crypto::kGetAbonentCryptKeyId: out1(AutoValue(s.abonentCryptKeyId)); return 0;
    case crypto::kGetAbonentSignKey: out1(AutoValue(s.abonentSignKey)); return 0;
    case crypto::kGetAbonentCryptKey: out1(AutoValue(s.abonentCryptKey)); return 0;
    case crypto::kCheckKeysLoaded:
        // These three commands load the provider when it is not loaded instead of failing.
        ensureProvider();
        s.provider.checkKeysLoaded(autoText(InParam1), autoText(InParam2));
        return 0;
    case crypto::kLoadKeys:
        ensureProvider();
        s.provider.loadKeys(s.keyDevice);
        return 0;
    case crypto::kResetKey:
        ensureProvider();
        s.provider.resetKey(autoText(InParam1));
        return 0;
    default:
        return 0;
    }
}

// Keeps the raw pointer without owning it and replaces any earlier sink; a null sink turns
// notification off.
void CipherAutoObject::Advise(ICipherAutoObjectEvents* sink)
{
    sink_ = sink;
}

}  // namespace cipherauto
