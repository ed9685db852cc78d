// Authenticated encryption of the relay's addressed frames on one connection: each direction has its own
// key and a message counter as its nonce, so a frame cannot be read, changed, dropped, reordered or
// replayed without the receiver noticing. Used by the relay on its I/O thread and by a joiner's link on the
// main thread; each Sealer and Opener belongs to the one thread that owns its connection.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace core {

inline constexpr size_t SEAL_KEY_BYTES = 32;
/// What sealing adds to a body: the authentication tag.
inline constexpr size_t SEAL_TAG_BYTES = 16;

using SealKey = std::array<uint8_t, SEAL_KEY_BYTES>;

/// The two keys of one admitted connection, as the relay holds them: what the peer sends is opened with
/// `fromPeer`, what it receives is sealed with `toPeer`. The peer holds the same two the other way round.
struct SealKeys {
    SealKey fromPeer{};
    SealKey toPeer{};
};

/// Seals the frames of one direction, the n-th under nonce n.
class Sealer {
  public:
    explicit Sealer(const SealKey& key);
    ~Sealer();
    Sealer(Sealer&& other) noexcept;
    Sealer& operator=(Sealer&& other) noexcept;
    Sealer(const Sealer&) = delete;
    Sealer& operator=(const Sealer&) = delete;
    /// `plain` encrypted and tagged (SEAL_TAG_BYTES longer).
    std::vector<uint8_t> seal(const uint8_t* plain, size_t size);

  private:
    SealKey key{};
    uint64_t counter = 0;
};

/// Opens the frames of one direction in the order they were sealed.
class Opener {
  public:
    explicit Opener(const SealKey& key);
    ~Opener();
    Opener(Opener&& other) noexcept;
    Opener& operator=(Opener&& other) noexcept;
    Opener(const Opener&) = delete;
    Opener& operator=(const Opener&) = delete;
    /// The plain bytes, or nothing when the frame was not sealed under this key as the next one in order
    /// (changed, forged, replayed or out of order): the connection is then not to be trusted any longer.
    std::optional<std::vector<uint8_t>> open(const uint8_t* sealed, size_t size);

  private:
    SealKey key{};
    uint64_t counter = 0;
};

} // namespace core
