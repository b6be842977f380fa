#pragma once
// The built-in cipher engine of CipherAuto.
//
// A text is sealed as the message
//     offset 0   4 bytes   mask, a random 32-bit value (little-endian), never 0
//     offset 4  20 bytes   SHA-1 digest of the text, masked
//     offset 24  n bytes   the text, masked
// where the byte at offset 4 + i is XOR-ed with byte (i mod 4) of the mask (byte 0 = least
// significant). The whole message is then encrypted with Blowfish keyed with 56 bytes
// (448 bits) in 8-bit cipher feedback whose register starts as the Blowfish encryption of
// eight 0xFF bytes, and written in Base64 (RFC 4648 alphabet, '=' padding, no line breaks).
// docs/cipherauto.md describes the format byte by byte.
//
// Plain C++ over OpenSSL's libcrypto, so GateAuto (through libCipherAuto.so) and the
// trading server use the same code.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace cipherengine {

// Bytes of key the engine uses; longer keys are cut to this length.
inline constexpr std::size_t kKeySize = 56;
// Mask and digest in front of the text.
inline constexpr std::size_t kHeaderSize = 24;

// Return codes shared by the engine and the automation object.
enum RetCode : int {
    kOk = 0,
    kInternalError = -1,    // failure inside the engine (random source, memory ...)
    kOutputTooSmall = -2,   // result larger than the output buffer
    kTooShort = -3,         // encrypted text shorter than the 24-byte header after decoding
    kDigestMismatch = -4,   // integrity check failed
    kNoDefaultKey = -5,     // no default key could be obtained
    kBadBase64 = -6,        // the encrypted text is not valid Base64
    kShortKey = -7,         // key shorter than 56 bytes
    kUnsupportedMode = -100 // unsupported mode or command form
};

// A short English description of a return code, for logs.
const char* retCodeText(int code);

// Encrypts `plain` with the first 56 bytes of `key`. On kOk `encoded` holds the Base64 text;
// on failure it is left unchanged.
int encrypt(std::string_view plain, std::string_view key, std::string& encoded);

// Decrypts and checks `encoded`. On kOk `plain` holds the text; on failure it is unchanged.
int decrypt(std::string_view encoded, std::string_view key, std::string& plain);

// Buffer forms for callers with fixed buffers: kOutputTooSmall when the result does not fit
// `capacity` bytes; `written` is the result's length on kOk (and the length needed on
// kOutputTooSmall), 0 otherwise.
int encrypt(std::string_view plain, std::string_view key, char* out, std::size_t capacity,
            std::size_t& written);
int decrypt(std::string_view encoded, std::string_view key, char* out, std::size_t capacity,
            std::size_t& written);

// Length of the Base64 text that encrypt() produces for a text of `plainSize` bytes.
std::size_t encodedSize(std::size_t plainSize);

// encrypt() with a given mask instead of a random one (mask must not be 0), for peers that
// need reproducible output and for tests.
int encryptWithMask(std::string_view plain, std::string_view key, std::uint32_t mask,
                    std::string& encoded);

// The message before encryption: mask, masked digest, masked text.
std::string sealMessage(std::string_view plain, std::uint32_t mask);

// Blowfish in 8-bit cipher feedback with the register started from the encryption of eight
// 0xFF bytes under the key. One object processes one message (the register moves on).
class BlowfishCfb8 {
public:
    // `key` must hold at least kKeySize bytes; the first kKeySize are used.
    explicit BlowfishCfb8(const unsigned char* key);
    ~BlowfishCfb8();
    BlowfishCfb8(const BlowfishCfb8&) = delete;
    BlowfishCfb8& operator=(const BlowfishCfb8&) = delete;

    void encrypt(unsigned char* data, std::size_t size);
    void decrypt(unsigned char* data, std::size_t size);

private:
    struct Schedule;
    std::unique_ptr<Schedule> schedule_;
    std::uint32_t left_ = 0;   // register bytes 0..3, big-endian
    std::uint32_t right_ = 0;  // register bytes 4..7, big-endian
};

// Base64, RFC 4648 alphabet with '=' padding and no line breaks.
std::string base64Encode(std::string_view bytes);
// Strict decoding: the length must be a multiple of 4, only alphabet characters with at most
// two '=' at the end, and unused bits of the last group zero (so every text has one reading).
bool base64Decode(std::string_view text, std::string& bytes);

}  // namespace cipherengine
