/*
 * Makes random bytes and printable keys, hashes and checks passwords, and loads or creates the
 * server key file. hashPassword stores a salted PBKDF2-SHA256 digest as four '$'-separated fields:
 * scheme, iteration count, salt hex and digest hex. verifyPassword splits that text with split and
 * fromHex, recomputes the digest with the stored salt and count, and compares the two.
 * loadOrCreateKeyFile calls randomKeyText when it has to create a key.
 */
#include "server/Security.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QDir>
#include <QFileInfo>

#include "platform/SecretFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace server {

namespace {

constexpr const char* kScheme = "pbkdf2-sha256";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

// Derives kHashBytes (32) bytes with HMAC-SHA256; a failing call throws rather than returning the
// zero-filled buffer.
std::string pbkdf2(std::string_view password, std::string_view salt, int iterations)
{
    std::string out(kHashBytes, '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), static_cast<int>(out.size()),
                          reinterpret_cast<unsigned char*>(out.data())) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return out;
}

// Accepts hex digits of either case, e.g. "a1" gives one byte, 10 * 16 + 1 = 161; an odd length or
// a non-hex digit returns false, and out may then hold the bytes decoded so far.
bool fromHex(std::string_view hex, std::string& out)
{
    if (hex.size() % 2)
        return false;
    out.clear();
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

// Keeps empty fields: "a$$b" gives "a", "" and "b", a trailing separator adds an empty last part,
// and text without a separator gives one part, so verifyPassword can reject bad text by its part
// count.
std::vector<std::string_view> split(std::string_view s, char sep)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t p = s.find(sep, start);
        parts.push_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
        if (p == std::string_view::npos)
            return parts;
        start = p + 1;
    }
}

}  // namespace

std::string randomBytes(std::size_t count)
{
    std::string out(count, '\0');
    // A count of zero returns an empty string without touching the random source.
    if (count && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
        throw std::runtime_error("the random source failed");
    return out;
}

std::string randomKeyText(std::size_t count)
{
    // Printable ASCII without the blank, so the key survives every text path it takes
    // (settings, automation values, editors); 94 symbols give 6.55 bits per byte.
    constexpr unsigned kFirst = 0x21, kSymbols = 94, kLimit = 2 * kSymbols;  // 188: unbiased
    std::string out;
    out.reserve(count);
    // Rejection sampling: bytes from 188 up are dropped, so each symbol comes from exactly two
    // byte values; byte 150 gives 150 % 94 = 56, the symbol 0x21 + 56 = 0x59. About a quarter of
    // the bytes are dropped, so rounds repeat until count symbols are collected.
    while (out.size() < count) {
        for (unsigned char b : randomBytes(count)) {
            if (b < kLimit && out.size() < count)
                out.push_back(static_cast<char>(kFirst + b % kSymbols));
        }
    }
    return out;
}

std::string toHex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string randomHex(std::size_t bytes)
{
    return toHex(randomBytes(bytes));
}

std::string hashPassword(std::string_view password, int iterations)
{
    if (iterations < 1)
        throw std::invalid_argument("iteration count must be positive");
    // A fresh salt per call makes two hashes of one password differ; 16 salt bytes and 32 digest
    // bytes give 32 and 64 hex digits.
    std::string salt = randomBytes(kSaltBytes);
    return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + toHex(salt) + "$"
           + toHex(pbkdf2(password, salt, iterations));
}

bool verifyPassword(std::string_view password, std::string_view stored)
{
    auto parts = split(stored, '$');
    if (parts.size() != 4 || parts[0] != kScheme)
        return false;
    int iterations = 0;
    // The check before each new digit caps the count at 100000000 * 10 + 9 = 1000000009, below the
    // int limit, so a long digit string cannot overflow; an empty field stays 0 and is rejected
    // below.
    for (char c : parts[1]) {
        if (c < '0' || c > '9' || iterations > 100000000)
            return false;
        iterations = iterations * 10 + (c - '0');
    }
    std::string salt, expected;
    // The digest must decode to exactly kHashBytes, the length the comparison reads from both
    // strings.
    if (iterations < 1 || !fromHex(parts[2], salt) || !fromHex(parts[3], expected) || expected.size() != kHashBytes)
        return false;
    std::string actual = pbkdf2(password, salt, iterations);
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    return CRYPTO_memcmp(actual.data(), expected.data(), kHashBytes) == 0;
}

// Keeps the stored format, so verifyPassword parses it and runs PBKDF2 with this count; a count
// below 1 is raised to 1 so the text still parses.
std::string unmatchableHash(int iterations)
{
    // An all-zero digest: finding a password whose PBKDF2 gives it is out of reach.
    return std::string(kScheme) + "$" + std::to_string(std::max(1, iterations)) + "$" + randomHex(kSaltBytes) + "$"
           + std::string(kHashBytes * 2, '0');
}

// Returns the first kServerKeySize bytes of the file; when it is missing, it writes a new random
// key, and *created reports whether this call wrote the file.
std::string loadOrCreateKeyFile(const std::string& path, bool* created)
{
    if (created)
        *created = false;
    // If another process creates the file between the failed open and the O_EXCL create, the
    // second round reads that file; losing twice ends in the error after the loop.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // O_NONBLOCK keeps the open from waiting when the path names a FIFO.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            // A key others can read is no secret: refused like a loose password file.
            const QString problem = tessan::secretFileProblem(fd, QString::fromStdString(path), QStringLiteral("Файл ключа"));
            if (!problem.isEmpty()) {
                ::close(fd);
                throw std::runtime_error(problem.toStdString());
            }
            std::string key;
            char buf[256];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof buf)) > 0 && key.size() < 4096)
                key.append(buf, static_cast<std::size_t>(n));
            // errno is saved first because close may change it.
            int err = errno;
            ::close(fd);
            if (n < 0)
                throw std::runtime_error("cannot read key file " + path + ": " + std::strerror(err));
            if (key.size() < kServerKeySize)
                throw std::runtime_error("key file " + path + " holds " + std::to_string(key.size())
                                         + " bytes, " + std::to_string(kServerKeySize) + " are needed");
            return key.substr(0, kServerKeySize);
        }
        // Only a missing file leads to creation; any other open error is reported.
        if (errno != ENOENT)
            throw std::runtime_error("cannot open key file " + path + ": " + std::strerror(errno));

        QString dir = QFileInfo(QString::fromStdString(path)).absolutePath();
        if (!QDir().mkpath(dir))
            throw std::runtime_error("cannot create folder " + dir.toStdString());
        // O_EXCL: when another process creates the file at the same moment, read theirs.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            throw std::runtime_error("cannot create key file " + path + ": " + std::strerror(errno));
        }
        std::string key = randomKeyText(kServerKeySize);
        ::fchmod(fd, S_IRUSR | S_IWUSR);  // whatever the umask did
        ssize_t written = ::write(fd, key.data(), key.size());
        int err = errno;
        bool ok = written == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
        ::close(fd);
        // A short write or failed fsync removes the file, so the next start makes a new key
        // instead of refusing a truncated one.
        if (!ok) {
            ::unlink(path.c_str());
            throw std::runtime_error("cannot write key file " + path + ": " + std::strerror(err));
        }
        if (created)
            *created = true;
        return key;
    }
    throw std::runtime_error("cannot open key file " + path);
}

}  // namespace server
