// Compressed chunk files: the layout worlds of world.dat format 2 on write, and the reader that tells
// them from raw files. A chunk's 384 layers are each kept as what they hold (one cell, the light
// bytes of air, or all 256 cells) and that stream is one zstd frame with its checksum behind a
// 16-byte header. Any thread: each call touches only the bytes and the chunk it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "world/chunk.h"

namespace save {

/// Which kind of chunk file a world writes; both are always read.
enum class ChunkFileFormat { Raw, Compressed };

/// Header of a compressed chunk file (little-endian): "QCHZ", layout version (u16), 0 (u16), the
/// size of the layer stream (u32), the size of the zstd frame that follows (u32).
inline constexpr uint8_t COMPRESSED_CHUNK_MAGIC[4] = {'Q', 'C', 'H', 'Z'};
inline constexpr uint16_t COMPRESSED_CHUNK_LAYOUT = 1;
inline constexpr size_t COMPRESSED_CHUNK_HEADER = 16;
/// Layer kinds in the stream: one cell for the whole layer (4 bytes follow), air whose light varies
/// (256 light bytes), or any cells (256 cells of 4 bytes, as in a raw file).
inline constexpr uint8_t LAYER_UNIFORM = 0, LAYER_AIR_LIGHT = 1, LAYER_MIXED = 2;
/// The longest layer stream: every layer mixed.
inline constexpr size_t MAX_LAYER_STREAM = size_t(world::CHUNK_HEIGHT) * (1 + 4 * world::CHUNK_LAYER);
/// The longest compressed chunk file this game writes or reads.
size_t maxCompressedChunkBytes();

/// True when `bytes` begin as a compressed chunk file does.
bool looksCompressed(std::span<const uint8_t> bytes);

/// A layer stream (see above) made into a whole compressed chunk file.
std::vector<uint8_t> compressLayerStream(std::span<const uint8_t> layers);
/// The layer stream of `chunk`.
std::vector<uint8_t> layerStreamOf(const world::Chunk& chunk);

/// Fills `chunk` from a compressed chunk file as far as it can be read: every whole layer the file
/// yields (a cut or damaged file gives the layers before the damage; the rest keep their cells) and
/// recounts the chunk. True when the file was whole and sound.
bool decodeCompressedChunk(std::span<const uint8_t> bytes, world::Chunk& chunk);

} // namespace save
