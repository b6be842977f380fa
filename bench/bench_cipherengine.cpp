// The built-in engine against a raw loop of the same libcrypto calls on the same bytes:
// key schedule, SHA-1 of the text, and Blowfish in 8-bit cipher feedback over mask, digest
// and text. What the engine adds (masking, random mask, Base64, checks) is the difference.

#include "BenchMain.h"
#include "cipherengine/CipherEngine.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#include <openssl/sha.h>

// Encode and decode may each take at most 1.5 times the raw loop on the same text size.
TESSAN_BENCH_TARGET(cipher, 1.5);

namespace {

// Builds the same key on every call, with byte i equal to i*7+3, so byte 0 is 3 and byte 1 is 10.
std::string key()
{
    std::string k(cipherengine::kKeySize, '\0');
    for (std::size_t i = 0; i < k.size(); ++i)
        k[i] = static_cast<char>(i * 7 + 3);
    return k;
}

std::string text(std::size_t size)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>('A' + i % 26);
    return s;
}

// Sets the key schedule on every call, so the baseline pays for it as the engine does. The
// feedback register starts as the encryption of all-one bits. For each byte, it encrypts a copy of
// the register, XORs the data with the top output byte, then shifts the register left by 8 bits
// across both words and feeds in the resulting ciphertext byte.
void rawCfb8(const std::string& k, unsigned char* data, std::size_t size)
{
    BF_KEY schedule;
    BF_set_key(&schedule, static_cast<int>(k.size()), reinterpret_cast<const unsigned char*>(k.data()));
    BF_LONG reg[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    BF_encrypt(reg, &schedule);
    for (std::size_t i = 0; i < size; ++i) {
        BF_LONG block[2] = {reg[0], reg[1]};
        BF_encrypt(block, &schedule);
        data[i] ^= static_cast<unsigned char>(block[0] >> 24);
        reg[0] = (reg[0] << 8) | (reg[1] >> 24);
        reg[1] = (reg[1] << 8) | data[i];
    }
}

void Baseline(benchmark::State& state)
{
    const std::string k = key();
    const std::string t = text(static_cast<std::size_t>(state.range(0)));
    std::string message(cipherengine::kHeaderSize + t.size(), '\0');
    for (auto _ : state) {
        auto* m = reinterpret_cast<unsigned char*>(message.data());
        // Writes the digest from byte 4 of the header, then copies the text after the header, and
        // encrypts the whole message including the header.
        SHA1(reinterpret_cast<const unsigned char*>(t.data()), t.size(), m + 4);
        std::memcpy(m + cipherengine::kHeaderSize, t.data(), t.size());
        rawCfb8(k, m, message.size());
        benchmark::DoNotOptimize(message.data());
    }
    // Counts only the text bytes, not the header, so bytes per second line up across all three
    // benchmarks.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Encode(benchmark::State& state)
{
    const std::string k = key();
    const std::string t = text(static_cast<std::size_t>(state.range(0)));
    std::string out;
    for (auto _ : state) {
        if (cipherengine::encrypt(t, k, out) != cipherengine::kOk)
            state.SkipWithError("encrypt failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Decode(benchmark::State& state)
{
    const std::string k = key();
    const std::string t = text(static_cast<std::size_t>(state.range(0)));
    std::string encoded, out;
    // Encrypts once outside the loop, so only decryption is timed.
    cipherengine::encrypt(t, k, encoded);
    for (auto _ : state) {
        if (cipherengine::decrypt(encoded, k, out) != cipherengine::kOk)
            state.SkipWithError("decrypt failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

// Each Arg appends "/1024" or "/65536" to the name, which is how printRatios pairs every size with
// its baseline.
BENCHMARK(Baseline)->Name("cipher/baseline")->Arg(1024)->Arg(65536);
BENCHMARK(Encode)->Name("cipher/encode")->Arg(1024)->Arg(65536);
BENCHMARK(Decode)->Name("cipher/decode")->Arg(1024)->Arg(65536);
