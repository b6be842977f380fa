#pragma once
// Password hashes, random values and the key file shared with GateAuto.

#include <cstddef>
#include <string>
#include <string_view>

namespace server {

// Iterations of PBKDF2-HMAC-SHA256 for new password hashes.
inline constexpr int kDefaultHashIterations = 310000;

// A stored password hash: "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>", with a fresh
// 16-byte random salt. The iteration count travels with the hash, so it can be raised later
// without touching existing users.
std::string hashPassword(std::string_view password, int iterations = kDefaultHashIterations);

// Checks a password against a stored hash in constant time; false for a malformed hash.
bool verifyPassword(std::string_view password, std::string_view stored);

// A well-formed hash that no password matches and that costs as much to check as a real one
// of these iterations: what an unknown user name is checked against.
std::string unmatchableHash(int iterations);

// Cryptographically random bytes (throws std::runtime_error when the source fails).
std::string randomBytes(std::size_t count);
// Random bytes written as lower-case hexadecimal.
std::string randomHex(std::size_t bytes);
std::string toHex(std::string_view bytes);
// Random printable ASCII characters (0x21 to 0x7E), drawn without bias.
std::string randomKeyText(std::size_t count);

// Bytes of the key that the built-in cipher engine uses.
inline constexpr std::size_t kServerKeySize = 56;

// Reads the key file; when it does not exist, creates it (and its folder) with 56 random
// printable ASCII characters and mode 0600. Throws std::runtime_error with a readable reason when the file cannot
// be read or created, is not a regular file of this user closed to everybody else, or holds
// fewer than 56 bytes. `created` tells whether it was made now.
std::string loadOrCreateKeyFile(const std::string& path, bool* created = nullptr);

}  // namespace server
