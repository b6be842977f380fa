#pragma once
// The calls of the GOST provider library as this library makes them. The provider is another
// vendor's library loaded at run time; every entry point is resolved by name and every call
// returns a 16-bit status, 0 meaning success. Texts are NUL-terminated; key numbers are the
// 12-character signature and 10-character encryption key numbers.

#include <cstdint>

extern "C" {

typedef std::uint16_t VerbaStatus;

// One loaded key as GetDrvInfo lists it.
struct VerbaKeyInfo {
    char keyId[16];  // key number, NUL-terminated
    std::uint8_t kind;  // provider's own classification, not used here
};
inline constexpr int kVerbaMaxLoadedKeys = 16;

// One checked signature as CheckMemSeparateEx reports it; the list is released with
// FreeMemory.
struct VerbaCheckStatus {
    char keyId[16];
    std::uint8_t status;  // 0 = signature correct
};

// Largest detached signature the provider makes.
inline constexpr std::uint32_t kVerbaMaxSignature = 1000;
// Encryption output is at most this many bytes longer than its input.
inline constexpr std::uint32_t kVerbaCryptOverhead = 1085;

typedef VerbaStatus (*VerbaInitRndmFn)(const char* keyDevice, int mode);
typedef VerbaStatus (*VerbaSignInitFn)(const char* keyPath, const char* reserved);
typedef VerbaStatus (*VerbaCryptoInitFn)(const char* keyPath, const char* reserved);
typedef VerbaStatus (*VerbaDoneFn)();
// `buffer` receives the provider's description of what it loaded (at least 256 bytes).
typedef VerbaStatus (*VerbaInitKeyFn)(const char* keyDevice, char* buffer);
typedef VerbaStatus (*VerbaResetKeyFn)(const char* keyId);
typedef VerbaStatus (*VerbaGetDrvInfoFn)(VerbaKeyInfo* keys, std::uint32_t* count);
typedef VerbaStatus (*VerbaSignMemSeparateExFn)(const void* data, std::uint32_t size,
                                                const char* signKeyId, void* signature,
                                                std::uint32_t* signatureSize);
typedef VerbaStatus (*VerbaEnCryptMemExFn)(const void* data, std::uint32_t size, void* out,
                                           std::uint32_t* outSize, const char* cryptKeyId,
                                           const void* publicKey, std::uint32_t publicKeySize);
typedef VerbaStatus (*VerbaDeCryptMemExFn)(const void* data, std::uint32_t size, void* out,
                                           std::uint32_t* outSize, const char* cryptKeyId,
                                           const void* senderPublicKey,
                                           std::uint32_t senderPublicKeySize);
typedef VerbaStatus (*VerbaCheckMemSeparateExFn)(const void* data, std::uint32_t size,
                                                 const void* signature,
                                                 std::uint32_t signatureSize,
                                                 const void* senderSignKey,
                                                 std::uint32_t senderSignKeySize,
                                                 VerbaCheckStatus** statuses,
                                                 std::uint32_t* count);
typedef VerbaStatus (*VerbaFreeMemoryFn)(void* memory);

}  // extern "C"
