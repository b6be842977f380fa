// The built-in engine: message layout, round trips, tampering, keys, Base64, and a check
// against an independent implementation of Blowfish-CFB8 (pycryptodome).

#include "cipherengine/CipherEngine.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

using namespace cipherengine;

namespace {

// A repeatable key: byte i is (i * 37 + 11) mod 256, giving 11, 48, 85, and so on; its length is
// kKeySize unless given.
std::string testKey(std::size_t size = kKeySize)
{
    std::string k;
    for (std::size_t i = 0; i < size; ++i)
        k.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
    return k;
}

// Repeatable binary text that includes NULs: 7, 138, 13, and so on. Because 131 is odd, any 256
// consecutive bytes hold every value once.
std::string binaryText(std::size_t size)
{
    std::string s;
    for (std::size_t i = 0; i < size; ++i)
        s.push_back(static_cast<char>((i * 131 + 7) % 256));
    return s;
}

// Lowercase hex, high nibble first, two characters per byte.
std::string hex(const std::string& bytes)
{
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

// Reads two hex digits per byte; an odd last character is dropped.
std::string unhex(const std::string& h)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace

TEST(CipherEngine, RoundTripsTextsOfEverySize)
{
    const std::string key = testKey();
    // The small sizes give every length remainder modulo 3, and so every Base64 padding case, more
    // than once; 65536 checks a large text.
    for (std::size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 23u, 24u, 25u, 1000u, 65536u}) {
        const std::string text = binaryText(size);
        std::string encoded;
        ASSERT_EQ(encrypt(text, key, encoded), kOk) << size;
        EXPECT_EQ(encoded.size(), encodedSize(size)) << size;
        // The encoded text must be one line, with no CR or LF anywhere.
        EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
        // Starts non-empty to show that decrypt replaces the output rather than appending to it.
        std::string decoded = "old";
        ASSERT_EQ(decrypt(encoded, key, decoded), kOk) << size;
        EXPECT_EQ(decoded, text) << size;
    }
}

TEST(CipherEngine, SameTextTwiceGivesDifferentTextsThatBothDecrypt)
{
    const std::string key = testKey();
    // The explicit length 32 keeps the embedded NULs that a C-string constructor would cut off.
    const std::string text("Cmd=UserLoginEncode\0Name=ivanov\0", 32);
    std::string a, b, back;
    ASSERT_EQ(encrypt(text, key, a), kOk);
    ASSERT_EQ(encrypt(text, key, b), kOk);
    // Each encryption uses a fresh mask, so the same text and key give different outputs that both
    // decrypt.
    EXPECT_NE(a, b);
    ASSERT_EQ(decrypt(a, key, back), kOk);
    EXPECT_EQ(back, text);
    ASSERT_EQ(decrypt(b, key, back), kOk);
    EXPECT_EQ(back, text);
}

TEST(CipherEngine, MessageLayoutIsMaskMaskedDigestMaskedText)
{
    const std::uint32_t mask = 0x11223344;
    const std::string message = sealMessage("abc", mask);
    ASSERT_EQ(message.size(), kHeaderSize + 3);
    // The mask is stored little-endian: 0x11223344 appears as bytes 44 33 22 11.
    EXPECT_EQ(hex(message.substr(0, 4)), "44332211");  // little-endian
    // SHA-1("abc") = a9993e36 4706816a ba3e2571 7850c26c 9cd0d89d, each byte XOR mask byte i%4.
    const std::string digest = unhex("a9993e364706816aba3e25717850c26c9cd0d89d");
    // The mask bytes in stored order; byte i after the mask is XORed with m[i % 4].
    const unsigned char m[4] = {0x44, 0x33, 0x22, 0x11};
    for (std::size_t i = 0; i < 20; ++i)
        EXPECT_EQ(static_cast<unsigned char>(message[4 + i]),
                  static_cast<unsigned char>(digest[i]) ^ m[i % 4]) << i;
    // The text continues the same mask phase: offset 24 is i = 20, i mod 4 = 0.
    EXPECT_EQ(static_cast<unsigned char>(message[24]), 'a' ^ 0x44);
    EXPECT_EQ(static_cast<unsigned char>(message[25]), 'b' ^ 0x33);
    EXPECT_EQ(static_cast<unsigned char>(message[26]), 'c' ^ 0x22);
}

TEST(CipherEngine, EveryChangedCharacterIsRefused)
{
    const std::string key = testKey();
    std::string encoded;
    ASSERT_EQ(encrypt("Cmd=ExecIFD chto=1425 param0=SBER", key, encoded), kOk);
    const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=!";
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        // Each position is tried with the next alphabet character, 'A', '=' and '*'. '*' is
        // outside the alphabet, and '=' inside the text is misplaced padding, so each change must
        // fail Base64 or the digest.
        for (char c : {alphabet[(alphabet.find(encoded[i]) + 1) % alphabet.size()], 'A', '=', '*'}) {
            if (c == encoded[i])
                continue;
            std::string changed = encoded;
            changed[i] = c;
            std::string out = "untouched";
            const int rc = decrypt(changed, key, out);
            EXPECT_TRUE(rc == kDigestMismatch || rc == kBadBase64)
                << "position " << i << " char " << c << " rc " << rc;
            // A refused text must leave the output exactly as it was.
            EXPECT_EQ(out, "untouched");
        }
    }
}

// A 55-byte or empty key gives kShortKey. Of a 60-byte key only bytes 0..55 count: flipping byte
// 58 still decrypts, flipping byte 55 does not.
TEST(CipherEngine, KeysShorterThan56BytesAreRefusedAndLongerOnesCut)
{
    std::string out;
    EXPECT_EQ(encrypt("x", testKey(55), out), kShortKey);
    EXPECT_EQ(decrypt("AAAA", testKey(55), out), kShortKey);
    EXPECT_EQ(encrypt("x", "", out), kShortKey);

    std::string key60 = testKey(60);
    std::string encoded, back;
    ASSERT_EQ(encrypt("sixty", key60, encoded), kOk);
    ASSERT_EQ(decrypt(encoded, testKey(56), back), kOk);  // only the first 56 count
    EXPECT_EQ(back, "sixty");
    std::string otherTail = key60;
    otherTail[58] ^= 1;
    EXPECT_EQ(decrypt(encoded, otherTail, back), kOk);
    std::string otherHead = key60;
    otherHead[55] ^= 1;
    EXPECT_EQ(decrypt(encoded, otherHead, back), kDigestMismatch);
}

// 28 characters decode to 21 bytes, which is shorter than the header, so the result is kTooShort.
// 32 characters decode to 24 bytes, which is a header with no text and a digest that fails. In
// "QR==", the last 4 bits of 'R' are not zero.
TEST(CipherEngine, MalformedTextsGiveTheirCodes)
{
    const std::string key = testKey();
    struct Case { const char* text; int rc; } cases[] = {
        {"abc", kBadBase64},             // length not a multiple of 4
        {"ab$=", kBadBase64},            // not in the alphabet
        {"a=bc", kBadBase64},            // padding inside
        {"QR==", kBadBase64},            // non-zero bits after the last byte
        {"", kTooShort},
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAA", kTooShort},  // 21 bytes
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", kDigestMismatch},  // 24 bytes of rubbish
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(decrypt(c.text, key, out), c.rc) << c.text;
    }
}

TEST(CipherEngine, BufferFormsReportTooSmallOutput)
{
    const std::string key = testKey();
    char buf[256];
    std::size_t written = 0;
    // Even when refused for size, written reports the size that would be needed, here
    // encodedSize(5).
    EXPECT_EQ(encrypt("hello", key, buf, 10, written), kOutputTooSmall);
    EXPECT_EQ(written, encodedSize(5));
    ASSERT_EQ(encrypt("hello", key, buf, sizeof buf, written), kOk);
    const std::string encoded(buf, written);
    EXPECT_EQ(decrypt(encoded, key, buf, 4, written), kOutputTooSmall);
    ASSERT_EQ(decrypt(encoded, key, buf, sizeof buf, written), kOk);
    EXPECT_EQ(std::string(buf, written), "hello");
}

TEST(CipherEngine, Base64FollowsRfc4648)
{
    // The test vectors of RFC 4648, section 10.
    const char* vectors[][2] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& v : vectors) {
        EXPECT_EQ(base64Encode(v[0]), v[1]);
        std::string back;
        ASSERT_TRUE(base64Decode(v[1], back)) << v[1];
        EXPECT_EQ(back, v[0]);
    }
    std::string back;
    // A 300-byte binary text also round-trips, covering every byte value.
    EXPECT_TRUE(base64Decode(base64Encode(binaryText(300)), back));
    EXPECT_EQ(back, binaryText(300));
}

// ---- Independent reference -----------------------------------------------------------------

namespace {

// Runs the reference script with `input` on standard input; returns its exit status.
int runReference(const std::string& args, const std::string& input, std::string& output)
{
    // mkstemp replaces the XXXXXX in these arrays with the chosen names, which the shell command
    // and remove then use.
    char inName[] = "/tmp/cipherref-in-XXXXXX";
    char outName[] = "/tmp/cipherref-out-XXXXXX";
    const int inFd = mkstemp(inName);
    const int outFd = mkstemp(outName);
    if (inFd < 0 || outFd < 0)
        return -1;
    // The output descriptor is closed because the shell redirect reopens the file by name.
    close(outFd);
    if (write(inFd, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        return -1;
    close(inFd);
    const std::string command = "/usr/bin/python3 " CIPHER_REFERENCE_SCRIPT " " + args + " < "
                                + inName + " > " + outName;
    const int status = std::system(command.c_str());
    std::ifstream in(outName);
    std::stringstream ss;
    ss << in.rdbuf();
    output = ss.str();
    std::remove(inName);
    std::remove(outName);
    // system returns a wait status: the script's exit code if it exited normally, and -1 if it was
    // killed by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool referenceAvailable()
{
    // Succeeds only when python3 can import the Blowfish module.
    return std::system("/usr/bin/python3 -c 'import Cryptodome.Cipher.Blowfish' 2>/dev/null") == 0;
}

}  // namespace

TEST(CipherEngineReference, AgreesWithPycryptodomeBothWays)
{
    // Fails rather than skips, so a machine without the module cannot pass silently.
    ASSERT_TRUE(referenceAvailable())
        << "python3-pycryptodome (Debian package) is needed for the reference check";
    const std::string key = testKey(60);  // the reference is given all 60 bytes and cuts too
    for (std::size_t size : {0u, 1u, 7u, 8u, 9u, 100u, 4099u}) {
        const std::string text = binaryText(size);

        std::string encoded, out;
        ASSERT_EQ(encrypt(text, key, encoded), kOk);
        // The reference decrypts the engine's Base64 and prints the plain text as hex.
        ASSERT_EQ(runReference("decrypt " + hex(key), encoded, out), 0) << size;
        EXPECT_EQ(out, hex(text)) << "reference could not read the engine, size " << size;

        // The reference encrypts with a fixed mask given as hex; its output must then decrypt in
        // the engine.
        ASSERT_EQ(runReference("encrypt " + hex(key) + " 9e3779b9", hex(text), out), 0);
        std::string decoded;
        ASSERT_EQ(decrypt(out, key, decoded), kOk) << size;
        EXPECT_EQ(decoded, text) << "engine could not read the reference, size " << size;

        // Same mask, same bytes: the two implementations agree exactly.
        std::string ours;
        // With the same mask, the engine's output must equal the reference's byte for byte.
        ASSERT_EQ(encryptWithMask(text, key, 0x9e3779b9u, ours), kOk);
        EXPECT_EQ(ours, out) << size;
    }
    std::string encoded, out;
    ASSERT_EQ(encrypt("integrity", key, encoded), kOk);
    std::string wrongKey = key;
    wrongKey[0] ^= 0x55;
    // The test expects exit status 3 when the first key byte is changed.
    EXPECT_EQ(runReference("decrypt " + hex(wrongKey), encoded, out), 3);
}
