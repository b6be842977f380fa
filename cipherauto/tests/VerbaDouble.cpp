// A stand-in for the GOST provider library, for tests. It implements every entry point the
// crypto library resolves, deterministically and without real cryptography:
//   - InitKey(device) loads the key numbers listed one a line in <device>/KEYS (status 4098
//     when the file is missing, 37 when keys are already loaded; a first line "status=N"
//     makes it return N);
//   - a signature is the 12-character key number, ':' and 16 hex digits of a hash of the key
//     number and the data; signature key files hold "VERBA-SIGN:" + key number;
//   - encryption XORs the data with a stream seeded by the pair {own encryption key number,
//     correspondent's key number}, after the marker "VDBL"; public key files hold
//     "VERBA-PUB:" + key number. Either side of a pair can therefore decrypt.
// Calls with keys that are not loaded return 6, as a provider does.

#include "cipherauto/VerbaApi.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_keys;
bool g_signReady = false;
bool g_cryptReady = false;
bool g_random = false;

constexpr VerbaStatus kOk = 0;
constexpr VerbaStatus kBadFormat = 7;
constexpr VerbaStatus kNoKey = 6;
constexpr VerbaStatus kBadLength = 12;
constexpr VerbaStatus kNotReady = 24;
constexpr VerbaStatus kRedefine = 37;
constexpr VerbaStatus kNoMedium = 4098;

bool loaded(const std::string& id)
{
    return std::find(g_keys.begin(), g_keys.end(), id) != g_keys.end();
}

std::uint64_t fnv(const std::string& s)
{
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string signatureOf(const std::string& keyId, const void* data, std::uint32_t size)
{
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(
                      fnv(keyId + '|' + std::string(static_cast<const char*>(data), size))));
    return keyId + ':' + hex;
}

std::string keyIdFrom(const void* key, std::uint32_t size, const char* prefix)
{
    const std::string k(static_cast<const char*>(key), size);
    const std::string p(prefix);
    if (k.compare(0, p.size(), p) != 0)
        return {};
    std::string id = k.substr(p.size());
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' '))
        id.pop_back();
    return id;
}

void xorStream(const std::string& a, const std::string& b, const unsigned char* in,
               unsigned char* out, std::uint32_t size)
{
    std::uint64_t state = fnv(std::min(a, b) + '|' + std::max(a, b));
    for (std::uint32_t i = 0; i < size; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        out[i] = in[i] ^ static_cast<unsigned char>(state >> 56);
    }
}

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT VerbaStatus InitRndm(const char*, int) { g_random = true; return kOk; }
EXPORT VerbaStatus SignInit(const char*, const char*) { g_signReady = g_random; return g_random ? kOk : kNotReady; }
EXPORT VerbaStatus SignDone() { g_signReady = false; return kOk; }
EXPORT VerbaStatus CryptoInit(const char*, const char*) { g_cryptReady = g_random; return g_random ? kOk : kNotReady; }
EXPORT VerbaStatus CryptoDone() { g_cryptReady = false; return kOk; }
EXPORT VerbaStatus SignLogIn(const char*) { return kOk; }
EXPORT VerbaStatus SignLogOut() { return kOk; }

EXPORT VerbaStatus InitKey(const char* device, char* buffer)
{
    std::ifstream in(std::string(device) + "/KEYS");
    if (!in)
        return kNoMedium;
    std::vector<std::string> keys;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("status=", 0) == 0)
            return static_cast<VerbaStatus>(std::atoi(line.c_str() + 7));
        if (!line.empty())
            keys.push_back(line);
    }
    if (!g_keys.empty())
        return kRedefine;
    g_keys = keys;
    if (buffer)
        std::snprintf(buffer, 256, "%zu keys", keys.size());
    return kOk;
}

EXPORT VerbaStatus ResetKey(const char* keyId)
{
    auto it = std::find(g_keys.begin(), g_keys.end(), std::string(keyId));
    if (it == g_keys.end())
        return kNoKey;
    g_keys.erase(it);
    return kOk;
}

EXPORT VerbaStatus GetDrvInfo(VerbaKeyInfo* keys, std::uint32_t* count)
{
    const std::uint32_t n = std::min<std::uint32_t>(*count, static_cast<std::uint32_t>(g_keys.size()));
    for (std::uint32_t i = 0; i < n; ++i) {
        std::memset(&keys[i], 0, sizeof keys[i]);
        std::strncpy(keys[i].keyId, g_keys[i].c_str(), sizeof keys[i].keyId - 1);
    }
    *count = n;
    return kOk;
}

EXPORT VerbaStatus SignMemSeparateEx(const void* data, std::uint32_t size, const char* keyId,
                                     void* signature, std::uint32_t* signatureSize)
{
    if (!g_signReady)
        return kNotReady;
    if (!loaded(keyId))
        return kNoKey;
    const std::string sig = signatureOf(keyId, data, size);
    if (sig.size() > *signatureSize)
        return kBadLength;
    std::memcpy(signature, sig.data(), sig.size());
    *signatureSize = static_cast<std::uint32_t>(sig.size());
    return kOk;
}

EXPORT VerbaStatus CheckMemSeparateEx(const void* data, std::uint32_t size, const void* signature,
                                      std::uint32_t signatureSize, const void* senderKey,
                                      std::uint32_t senderKeySize, VerbaCheckStatus** statuses,
                                      std::uint32_t* count)
{
    if (!g_signReady)
        return kNotReady;
    const std::string sig(static_cast<const char*>(signature), signatureSize);
    const auto colon = sig.find(':');
    if (colon == std::string::npos)
        return kBadFormat;
    const std::string signer = sig.substr(0, colon);
    const std::string expectedSigner = keyIdFrom(senderKey, senderKeySize, "VERBA-SIGN:");
    auto* list = static_cast<VerbaCheckStatus*>(std::calloc(1, sizeof(VerbaCheckStatus)));
    std::strncpy(list->keyId, signer.c_str(), sizeof list->keyId - 1);
    list->status = (signer == expectedSigner && sig == signatureOf(signer, data, size)) ? 0 : 1;
    *statuses = list;
    *count = 1;
    return kOk;
}

EXPORT VerbaStatus FreeMemory(void* memory) { std::free(memory); return kOk; }

EXPORT VerbaStatus EnCryptMemEx(const void* data, std::uint32_t size, void* out,
                                std::uint32_t* outSize, const char* keyId, const void* publicKey,
                                std::uint32_t publicKeySize)
{
    if (!g_cryptReady)
        return kNotReady;
    if (!loaded(keyId))
        return kNoKey;
    const std::string peer = keyIdFrom(publicKey, publicKeySize, "VERBA-PUB:");
    if (peer.empty())
        return kBadFormat;
    if (*outSize < size + 4)
        return kBadLength;
    auto* o = static_cast<unsigned char*>(out);
    std::memcpy(o, "VDBL", 4);
    xorStream(keyId, peer, static_cast<const unsigned char*>(data), o + 4, size);
    *outSize = size + 4;
    return kOk;
}

EXPORT VerbaStatus DeCryptMemEx(const void* data, std::uint32_t size, void* out,
                                std::uint32_t* outSize, const char* keyId, const void* publicKey,
                                std::uint32_t publicKeySize)
{
    if (!g_cryptReady)
        return kNotReady;
    if (!loaded(keyId))
        return kNoKey;
    const std::string peer = keyIdFrom(publicKey, publicKeySize, "VERBA-PUB:");
    if (peer.empty())
        return kBadFormat;
    const auto* in = static_cast<const unsigned char*>(data);
    if (size < 4 || std::memcmp(in, "VDBL", 4) != 0)
        return kBadFormat;
    if (*outSize < size - 4)
        return kBadLength;
    xorStream(keyId, peer, in + 4, static_cast<unsigned char*>(out), size - 4);
    *outSize = size - 4;
    return kOk;
}

// Entry points the crypto library resolves but does not call: present, and refusing work
// with "wrong parameter" so that a call by mistake shows up.
#define UNUSED_ENTRY(name) EXPORT VerbaStatus name() { return 10; }
UNUSED_ENTRY(SignFile)
UNUSED_ENTRY(check_file_sign_ex)
UNUSED_ENTRY(GetFileSignInfo)
UNUSED_ENTRY(SignMem)
UNUSED_ENTRY(check_mem_sign)
UNUSED_ENTRY(SignMemSeparate)
UNUSED_ENTRY(CheckMemSeparate)
UNUSED_ENTRY(GetMemSignInfo)
UNUSED_ENTRY(EnCryptMem)
UNUSED_ENTRY(DeCryptMem)
UNUSED_ENTRY(EnCryptFileEx)
UNUSED_ENTRY(DeCryptFileEx)
UNUSED_ENTRY(Version)
UNUSED_ENTRY(GetCurrID)
UNUSED_ENTRY(GetDrvInfoEx)
