// Per-connection authenticated encryption (XChaCha20-Poly1305 with counter nonces).
// Any thread; each object is used by one thread at a time and touches only its own key and counter.
#include "core/net/seal.h"

#include <mutex>
#include <stdexcept>
#include <utility>

#include <sodium.h>

namespace core {

namespace {

static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == SEAL_KEY_BYTES);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == SEAL_TAG_BYTES);

void ensureSodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    });
}

// The nonce of the n-th frame: n, little-endian, then zeros. Never repeats under one key: each key
// seals one direction of one connection, and a connection never seals 2^64 frames.
std::array<uint8_t, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES> nonceOf(uint64_t counter) {
    std::array<uint8_t, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES> nonce{};
    for (size_t i = 0; i < 8; ++i) nonce[i] = uint8_t(counter >> (8 * i));
    return nonce;
}

} // namespace

Sealer::Sealer(const SealKey& sealKey) : key(sealKey) {
    ensureSodium();
}
Sealer::~Sealer() {
    sodium_memzero(key.data(), key.size());
}
Sealer::Sealer(Sealer&& other) noexcept : key(other.key), counter(other.counter) {
    sodium_memzero(other.key.data(), other.key.size());
}
Sealer& Sealer::operator=(Sealer&& other) noexcept {
    key = other.key;
    counter = other.counter;
    sodium_memzero(other.key.data(), other.key.size());
    return *this;
}

std::vector<uint8_t> Sealer::seal(const uint8_t* plain, size_t size) {
    std::vector<uint8_t> out(size + SEAL_TAG_BYTES);
    const auto nonce = nonceOf(counter++);
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &length, plain, size, nullptr, 0, nullptr,
                                               nonce.data(), key.data());
    out.resize(size_t(length));
    return out;
}

Opener::Opener(const SealKey& openKey) : key(openKey) {
    ensureSodium();
}
Opener::~Opener() {
    sodium_memzero(key.data(), key.size());
}
Opener::Opener(Opener&& other) noexcept : key(other.key), counter(other.counter) {
    sodium_memzero(other.key.data(), other.key.size());
}
Opener& Opener::operator=(Opener&& other) noexcept {
    key = other.key;
    counter = other.counter;
    sodium_memzero(other.key.data(), other.key.size());
    return *this;
}

std::optional<std::vector<uint8_t>> Opener::open(const uint8_t* sealed, size_t size) {
    if (size < SEAL_TAG_BYTES) return std::nullopt;
    std::vector<uint8_t> out(size - SEAL_TAG_BYTES);
    const auto nonce = nonceOf(counter);
    unsigned long long length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &length, nullptr, sealed, size, nullptr, 0,
                                                   nonce.data(), key.data()) != 0)
        return std::nullopt;
    ++counter; // only a frame that opened moves on: a forged one leaves the next real one readable
    out.resize(size_t(length));
    return out;
}

} // namespace core
