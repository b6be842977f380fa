/*
 * Implements the engine on top of libcrypto. Encryption runs sealMessage (mask, SHA-1 digest,
 * masking), then BlowfishCfb8::encrypt, then base64Encode. Decryption runs the reverse: strict
 * base64Decode, BlowfishCfb8::decrypt, applyMask again and a digest compare. Each call builds a
 * fresh BlowfishCfb8, because its register advances with every byte. Failures come back as RetCode
 * values, with allocation failures mapped to kInternalError; the buffer forms wrap the string
 * forms and copy out the result.
 */
#include "cipherengine/CipherEngine.h"

#include <cstring>
#include <new>

// The low-level Blowfish calls are deprecated in OpenSSL 3 in favour of EVP, where Blowfish
// needs the legacy provider loaded into the process. The low-level calls work on every
// OpenSSL 3 build without it, and the feedback mode is ours anyway.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace cipherengine {

namespace {

constexpr std::size_t kDigestSize = SHA_DIGEST_LENGTH;
// Ties the layout together: sealMessage and decrypt place the digest at offset 4 and the text at
// kHeaderSize.
static_assert(kHeaderSize == 4 + kDigestSize, "mask and digest make the header");

// XOR with the same mask bytes undoes itself, so this one function both masks and unmasks. Bytes
// 0..3 stay clear so the mask can be read back. For example, message[4] and message[8] use mask
// byte 0, and message[7] uses byte 3.
void applyMask(unsigned char* message, std::size_t size)
{
    // Bytes 0..3 hold the mask little-endian, so mask byte j is message[j].
    const unsigned char m[4] = {message[0], message[1], message[2], message[3]};
    for (std::size_t i = 4; i < size; ++i)
        message[i] ^= m[(i - 4) & 3];
}

bool randomMask(std::uint32_t& mask)
{
    // A zero mask would leave the text unmasked, so up to 16 draws are tried; a failing random
    // source ends the loop at once with false.
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned char b[4];
        if (RAND_bytes(b, sizeof b) != 1)
            return false;
        // Assembled little-endian, so sealMessage writes b[0..3] back in the same order.
        mask = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16
               | std::uint32_t(b[3]) << 24;
        if (mask != 0)
            return true;
    }
    return false;
}

int sealAndEncrypt(std::string_view plain, std::string_view key, std::uint32_t mask,
                   std::string& encoded)
{
    // The key length is checked before the mask, so a short key reports kShortKey even when the
    // mask is zero.
    if (key.size() < kKeySize)
        return kShortKey;
    if (mask == 0)
        return kInternalError;
    // Only allocation failures are caught here; they become kInternalError.
    try {
        std::string message = sealMessage(plain, mask);
        BlowfishCfb8 cipher(reinterpret_cast<const unsigned char*>(key.data()));
        cipher.encrypt(reinterpret_cast<unsigned char*>(message.data()), message.size());
        encoded = base64Encode(message);
        return kOk;
    } catch (const std::bad_alloc&) {
        return kInternalError;
    }
}

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte to its 6-bit value and anything outside the alphabet to -1. That includes '=', so
// padding is rejected anywhere except where base64Decode skips it.
struct DecodeTable {
    signed char value[256];
    DecodeTable()
    {
        std::memset(value, -1, sizeof value);
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    }
};

// On overflow, written reports the length needed and nothing is copied. The memcpy is skipped for
// an empty result, so a null out with capacity 0 works.
int copyOut(const std::string& result, char* out, std::size_t capacity, std::size_t& written)
{
    if (result.size() > capacity) {
        written = result.size();
        return kOutputTooSmall;
    }
    if (!result.empty())
        std::memcpy(out, result.data(), result.size());
    written = result.size();
    return kOk;
}

}  // namespace

const char* retCodeText(int code)
{
    // Any code outside RetCode gives "unknown return code".
    switch (code) {
    case kOk: return "success";
    case kInternalError: return "internal failure of the engine";
    case kOutputTooSmall: return "result larger than the output buffer";
    case kTooShort: return "encrypted text too short";
    case kDigestMismatch: return "integrity check failed";
    case kNoDefaultKey: return "no default key";
    case kBadBase64: return "encrypted text is not valid Base64";
    case kShortKey: return "key shorter than 56 bytes";
    case kUnsupportedMode: return "unsupported mode or command";
    default: return "unknown return code";
    }
}

// ---- Blowfish CFB8 -------------------------------------------------------------------------

struct BlowfishCfb8::Schedule {
    BF_KEY key;
};

BlowfishCfb8::BlowfishCfb8(const unsigned char* key) : schedule_(new Schedule)
{
    // Always keys with exactly kKeySize bytes; the callers check the key length first.
    BF_set_key(&schedule_->key, static_cast<int>(kKeySize), key);
    // The starting register is the encryption of eight 0xFF bytes, so encrypt and decrypt derive
    // the same register from the key alone.
    BF_LONG block[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    BF_encrypt(block, &schedule_->key);
    left_ = static_cast<std::uint32_t>(block[0]);
    right_ = static_cast<std::uint32_t>(block[1]);
}

BlowfishCfb8::~BlowfishCfb8()
{
    // Wipes the key schedule before the Schedule is freed.
    if (schedule_)
        OPENSSL_cleanse(&schedule_->key, sizeof schedule_->key);
}

// BF_encrypt works on the block as two big-endian 32-bit halves, which is exactly how the
// register is kept, so shifting in a byte is two shifts.
void BlowfishCfb8::encrypt(unsigned char* data, std::size_t size)
{
    const BF_KEY* key = &schedule_->key;
    std::uint32_t l = left_, r = right_;
    for (std::size_t i = 0; i < size; ++i) {
        BF_LONG block[2] = {l, r};
        BF_encrypt(block, key);
        // The keystream byte is the top byte of the left half, that is, the first byte of the
        // encrypted register.
        const unsigned char c = data[i] ^ static_cast<unsigned char>(block[0] >> 24);
        data[i] = c;
        // The register shifts left by one byte and takes in the ciphertext byte.
        l = (l << 8) | (r >> 24);
        r = (r << 8) | c;
    }
    left_ = l;
    right_ = r;
}

void BlowfishCfb8::decrypt(unsigned char* data, std::size_t size)
{
    const BF_KEY* key = &schedule_->key;
    std::uint32_t l = left_, r = right_;
    for (std::size_t i = 0; i < size; ++i) {
        BF_LONG block[2] = {l, r};
        BF_encrypt(block, key);
        // The ciphertext byte is saved before it is overwritten, because it must enter the
        // register exactly as it does in encrypt.
        const unsigned char c = data[i];
        data[i] = c ^ static_cast<unsigned char>(block[0] >> 24);
        l = (l << 8) | (r >> 24);
        r = (r << 8) | c;
    }
    left_ = l;
    right_ = r;
}

// ---- Base64 --------------------------------------------------------------------------------

std::string base64Encode(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::string out;
    // Every started group of three bytes gives four characters, so 25 bytes give 36.
    out.resize((n + 2) / 3 * 4);
    char* o = out.data();
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const std::uint32_t v = std::uint32_t(p[i]) << 16 | std::uint32_t(p[i + 1]) << 8 | p[i + 2];
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    // One leftover byte fills two characters and two '='; two leftover bytes fill three characters
    // and one '='.
    if (n - i == 1) {
        const std::uint32_t v = std::uint32_t(p[i]) << 16;
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = '=';
        *o++ = '=';
    } else if (n - i == 2) {
        const std::uint32_t v = std::uint32_t(p[i]) << 16 | std::uint32_t(p[i + 1]) << 8;
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = '=';
    }
    return out;
}

bool base64Decode(std::string_view text, std::string& bytes)
{
    static const DecodeTable table;
    const std::size_t n = text.size();
    // The empty text also passes and decodes to no bytes.
    if (n % 4 != 0)
        return false;
    std::size_t pad = 0;
    // Padding is read from the last two characters only; for example, "QQ==" has pad 2 and decodes
    // to one byte.
    if (n >= 4 && text[n - 1] == '=')
        pad = text[n - 2] == '=' ? 2 : 1;
    std::string out;
    // Exact output length, so the writes below never go past it.
    out.resize(n / 4 * 3 - pad);
    char* o = out.data();
    for (std::size_t i = 0; i < n; i += 4) {
        const bool last = i + 4 == n;
        const std::size_t groupPad = last ? pad : 0;
        int v[4] = {0, 0, 0, 0};
        for (std::size_t j = 0; j < 4 - groupPad; ++j) {
            v[j] = table.value[static_cast<unsigned char>(text[i + j])];
            if (v[j] < 0)
                return false;
        }
        const std::uint32_t w = std::uint32_t(v[0]) << 18 | std::uint32_t(v[1]) << 12
                                | std::uint32_t(v[2]) << 6 | std::uint32_t(v[3]);
        *o++ = static_cast<char>(w >> 16);
        if (groupPad == 2) {
            // For example, "QQ==" decodes to 0x41, but "QR==" sets a bit in the discarded part and
            // is rejected.
            if (w & 0xFFFF)
                return false;  // bits past the last byte must be zero
            break;
        }
        *o++ = static_cast<char>(w >> 8);
        if (groupPad == 1) {
            if (w & 0xFF)
                return false;
            break;
        }
        *o++ = static_cast<char>(w);
    }
    bytes.swap(out);
    return true;
}

// ---- Messages ------------------------------------------------------------------------------

std::string sealMessage(std::string_view plain, std::uint32_t mask)
{
    std::string message(kHeaderSize + plain.size(), '\0');
    auto* m = reinterpret_cast<unsigned char*>(message.data());
    m[0] = static_cast<unsigned char>(mask);
    m[1] = static_cast<unsigned char>(mask >> 8);
    m[2] = static_cast<unsigned char>(mask >> 16);
    m[3] = static_cast<unsigned char>(mask >> 24);
    // The digest covers the unmasked text. It is written at offset 4 before applyMask masks it
    // together with the text.
    SHA1(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), m + 4);
    // memcpy is skipped for an empty text, whose data pointer may be null.
    if (!plain.empty())
        std::memcpy(m + kHeaderSize, plain.data(), plain.size());
    applyMask(m, message.size());
    return message;
}

std::size_t encodedSize(std::size_t plainSize)
{
    // For example, a 5-byte text makes a 29-byte message, and (29 + 2) / 3 * 4 = 40 characters.
    return (kHeaderSize + plainSize + 2) / 3 * 4;
}

int encryptWithMask(std::string_view plain, std::string_view key, std::uint32_t mask,
                    std::string& encoded)
{
    return sealAndEncrypt(plain, key, mask, encoded);
}

int encrypt(std::string_view plain, std::string_view key, std::string& encoded)
{
    // Checked here as well, so a short key returns before any random bytes are drawn.
    if (key.size() < kKeySize)
        return kShortKey;
    std::uint32_t mask = 0;
    if (!randomMask(mask))
        return kInternalError;
    return sealAndEncrypt(plain, key, mask, encoded);
}

int decrypt(std::string_view encoded, std::string_view key, std::string& plain)
{
    if (key.size() < kKeySize)
        return kShortKey;
    try {
        std::string message;
        if (!base64Decode(encoded, message))
            return kBadBase64;
        // A message of exactly the header is the sealed empty text; anything shorter cannot
        // be a message at all.
        if (message.size() < kHeaderSize)
            return kTooShort;
        auto* m = reinterpret_cast<unsigned char*>(message.data());
        BlowfishCfb8 cipher(reinterpret_cast<const unsigned char*>(key.data()));
        // Decrypt, then unmask, the reverse of sealing; the digest is then taken over the unmasked
        // text.
        cipher.decrypt(m, message.size());
        applyMask(m, message.size());
        unsigned char digest[kDigestSize];
        SHA1(m + kHeaderSize, message.size() - kHeaderSize, digest);
        // CRYPTO_memcmp takes the same time wherever the digests differ.
        if (CRYPTO_memcmp(digest, m + 4, kDigestSize) != 0)
            return kDigestMismatch;
        // plain is written only after the digest matches, so every failure leaves it unchanged.
        plain.assign(message, kHeaderSize, std::string::npos);
        return kOk;
    } catch (const std::bad_alloc&) {
        return kInternalError;
    }
}

int encrypt(std::string_view plain, std::string_view key, char* out, std::size_t capacity,
            std::size_t& written)
{
    // written starts at 0, so every failure except kOutputTooSmall leaves it 0.
    written = 0;
    std::string result;
    const int rc = encrypt(plain, key, result);
    return rc == kOk ? copyOut(result, out, capacity, written) : rc;
}

int decrypt(std::string_view encoded, std::string_view key, char* out, std::size_t capacity,
            std::size_t& written)
{
    written = 0;
    std::string result;
    const int rc = decrypt(encoded, key, result);
    return rc == kOk ? copyOut(result, out, capacity, written) : rc;
}

}  // namespace cipherengine
