// The cipher engine's decoding of what a peer sends: strict Base64 and the sealed, encrypted
// message. Never crashes; a Base64 text that decodes is the one text of its bytes; a message
// sealed here opens to the same text, and with any one character changed does not open.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Sanitizers.h"
#include "cipherengine/CipherEngine.h"

namespace {

const std::string kKey = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRST";

void check(bool ok)
{
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t mode = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    // Strict Base64: one reading per text, and the encoder's text reads back.
    std::string bytes;
    if (cipherengine::base64Decode(text, bytes))
        check(cipherengine::base64Encode(bytes) == text);
    std::string back;
    check(cipherengine::base64Decode(cipherengine::base64Encode(text), back) && back == text);

    // An arbitrary encrypted text, in both forms.
    std::string plain;
    const int rc = cipherengine::decrypt(text, kKey, plain);
    char buffer[64];
    std::size_t written = 0;
    const int rcBuffer = cipherengine::decrypt(text, kKey, buffer, sizeof buffer, written);
    if (rc == cipherengine::kOk) {
        check(rcBuffer == (plain.size() <= sizeof buffer ? cipherengine::kOk : cipherengine::kOutputTooSmall));
        check(written == plain.size());
    } else {
        check(rcBuffer == rc && written == 0);
    }

    // A message sealed here: opens to the text, and not once a character is changed.
    std::string sealed;
    const std::uint32_t mask = 0x9E3779B9u * (mode | 1u);
    check(cipherengine::encryptWithMask(text, kKey, mask, sealed) == cipherengine::kOk);
    check(sealed.size() == cipherengine::encodedSize(text.size()));
    std::string opened;
    check(cipherengine::decrypt(sealed, kKey, opened) == cipherengine::kOk && opened == text);
    if (!text.empty()) {
        std::string broken = sealed;
        const std::size_t at = (std::size_t(text[0]) * 131u + mode) % broken.size();
        broken[at] = broken[at] == 'A' ? 'B' : 'A';
        std::string wrong;
        check(cipherengine::decrypt(broken, kKey, wrong) != cipherengine::kOk);
    }
    return 0;
}
