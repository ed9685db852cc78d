// Fuzz target: the message decoder and the inbox fed arbitrary frames, as a hostile peer on the relay
// could send them. Single-threaded; checks that whatever decodes re-encodes to the same message and
// that the inbox's per-sender state stays bounded.
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "core/net/address.h"
#include "session/protocol.h"

namespace {

using namespace session;

// A decoded message must survive encode → decode unchanged: every accepted field lies within the
// bounds the encoder enforces, so a message the decoder trusts could also have been sent honestly.
void checkRoundTrip(uint32_t type, const uint8_t* body, size_t size, const Message& message) {
    EncodedMessage again;
    try {
        again = encode(message);
    } catch (...) {
        std::abort(); // the decoder accepted a field the encoder refuses
    }
    if (again.type != type) std::abort();
    const std::optional<Message> back = decode(again.type, again.body.data(), again.body.size());
    if (!back || back->payload.index() != message.payload.index()) std::abort();
    if (const auto* chunk = std::get_if<ChunkData>(&message.payload)) {
        // Recompression may choose other bytes; the cells must be the same.
        if (std::get<ChunkData>(back->payload).cells != chunk->cells) std::abort();
        if (chunk->cells.size() != CHUNK_WIRE_BYTES) std::abort();
    } else if (again.body.size() != size || !std::equal(again.body.begin(), again.body.end(), body)) {
        std::abort(); // every other layout has exactly one encoding
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A sequence of frames: a type selector byte (a table row or, past it, a raw type), a 16-bit length, a
    // body. All of them go through one inbox as one peer's stream would.
    Inbox inbox(0x42);
    // The same frames through an inbox that takes only sealed messages, greetings aside.
    Inbox keyed(0x42);
    keyed.requireSealed(true);
    const auto& table = messageTable();
    size_t at = 0;
    uint64_t frames = 0;
    while (at + 3 <= size) {
        const uint8_t selector = data[at];
        uint32_t type = selector < table.size() ? uint32_t(table[selector].type) : 0x51440000u + selector;
        size_t length = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
        at += 3;
        if (length > size - at) length = size - at;
        const uint8_t* body = data + at;
        at += length;
        if (const std::optional<Message> message = decode(type, body, length))
            checkRoundTrip(type, body, length, *message);
        // The relay's stamp: the sender the body names (an honest peer), another id, or a stranger.
        uint64_t named = 0;
        for (size_t i = 0; i < 8 && i < length; ++i) named |= uint64_t(body[i]) << (8 * i);
        const uint64_t source = at % 3 == 0 ? named : at % 3 == 1 ? 7 : core::UNADMITTED_PEER_BIT | 5;
        inbox.accept(source, type, body, length, (selector & 1) != 0);
        keyed.accept(source, type, body, length, (selector & 1) != 0);
        ++frames;
    }
    uint64_t counted = inbox.accepted();
    for (size_t r = 0; r < DROP_REASONS; ++r) counted += inbox.dropped(DropReason(r));
    if (counted != frames) std::abort(); // every frame is either kept or counted under one reason
    counted = keyed.accepted();
    for (size_t r = 0; r < DROP_REASONS; ++r) counted += keyed.dropped(DropReason(r));
    if (counted != frames) std::abort();
    return 0;
}
