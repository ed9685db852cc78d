// Compressed chunk files (see chunk_codec.h): the layer stream, its zstd frame and the checked reader.
// Any thread; the zstd contexts are kept in a shared pool, so a chunk costs no allocation of them.
#include "save/chunk_codec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include <zstd.h>

namespace save {

namespace {

// Level 1: the whole chunk in well under a millisecond, and the stream of a chunk is mostly uniform
// layers, which any level folds into a few bytes.
constexpr int COMPRESSION_LEVEL = 1;

// Contexts and buffers kept for the next chunk, shared by every thread under a lock. Not thread_local:
// objects with destructors in thread-local storage are torn down at thread exit, which the Windows
// toolchain's threads do not do reliably. Never destroyed (a save may run while the process exits).
struct Scratch {
    struct FreeCompress {
        void operator()(ZSTD_CCtx* owned) const { ZSTD_freeCCtx(owned); }
    };
    struct FreeDecompress {
        void operator()(ZSTD_DCtx* owned) const { ZSTD_freeDCtx(owned); }
    };
    std::unique_ptr<ZSTD_CCtx, FreeCompress> compress{ZSTD_createCCtx()};
    std::unique_ptr<ZSTD_DCtx, FreeDecompress> decompress{ZSTD_createDCtx()};
    std::vector<uint8_t> stream = std::vector<uint8_t>(MAX_LAYER_STREAM);
};

class ScratchPool {
  public:
    std::unique_ptr<Scratch> take() {
        {
            std::lock_guard lock(mutex);
            if (!spare.empty()) {
                std::unique_ptr<Scratch> scratch = std::move(spare.back());
                spare.pop_back();
                return scratch;
            }
        }
        auto scratch = std::make_unique<Scratch>();
        if (!scratch->compress || !scratch->decompress) throw std::bad_alloc();
        return scratch;
    }
    void give(std::unique_ptr<Scratch> scratch) {
        std::lock_guard lock(mutex);
        if (spare.size() < 8) spare.push_back(std::move(scratch));
    }

  private:
    std::mutex mutex;
    std::vector<std::unique_ptr<Scratch>> spare;
};

ScratchPool& scratchPool() {
    static ScratchPool* pool = new ScratchPool;
    return *pool;
}

// One scratch for the length of a call, given back at its end.
struct ScratchLease {
    std::unique_ptr<Scratch> scratch = scratchPool().take();
    ~ScratchLease() { scratchPool().give(std::move(scratch)); }
    Scratch* operator->() const { return scratch.get(); }
};

void putU16(uint8_t* out, uint16_t v) {
    out[0] = uint8_t(v);
    out[1] = uint8_t(v >> 8);
}
void putU32(uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = uint8_t(v >> (8 * i));
}
uint32_t getU32(const uint8_t* in) {
    return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}
void putCell(uint8_t* out, world::Block cell) {
    out[0] = uint8_t(cell.id & 0xFF);
    out[1] = uint8_t(cell.id >> 8);
    out[2] = cell.light;
    out[3] = cell.state;
}
world::Block getCell(const uint8_t* in) {
    return world::Block{uint16_t(in[0] | (in[1] << 8)), in[2], in[3]};
}

// Applies the whole layers at the front of `stream` to the chunk; returns the bytes they took and the
// number of layers, stopping at a layer that is cut or of no known kind.
size_t applyLayers(std::span<const uint8_t> stream, world::Chunk& chunk, int& layers) {
    world::ChunkCells& cells = chunk.blocks;
    cells.forget();
    size_t at = 0;
    layers = 0;
    while (layers < world::CHUNK_HEIGHT && at < stream.size()) {
        const uint8_t kind = stream[at];
        // A section's worth of one uniform layer after another, all the same cell: one value alone.
        if (kind == LAYER_UNIFORM && layers % world::SECTION_LAYERS == 0 &&
            stream.size() - at >= size_t(5 * world::SECTION_LAYERS)) {
            bool same = true;
            for (int k = 1; k < world::SECTION_LAYERS && same; ++k)
                same = stream[at + size_t(5 * k)] == LAYER_UNIFORM &&
                       std::memcmp(&stream[at + 1], &stream[at + size_t(5 * k) + 1], 4) == 0;
            if (same) {
                cells.setUniform(layers / world::SECTION_LAYERS, getCell(stream.data() + at + 1));
                at += size_t(5 * world::SECTION_LAYERS);
                layers += world::SECTION_LAYERS;
                continue;
            }
        }
        world::Block* layer = cells.rawLayer(layers);
        const size_t need = kind == LAYER_UNIFORM     ? 4
                            : kind == LAYER_AIR_LIGHT ? world::CHUNK_LAYER
                            : kind == LAYER_MIXED     ? 4 * world::CHUNK_LAYER
                                                      : SIZE_MAX;
        if (need == SIZE_MAX || stream.size() - at - 1 < need) break;
        const uint8_t* in = stream.data() + at + 1;
        if (kind == LAYER_UNIFORM) {
            std::fill(layer, layer + world::CHUNK_LAYER, getCell(in));
        } else if (kind == LAYER_AIR_LIGHT) {
            for (int i = 0; i < world::CHUNK_LAYER; ++i) layer[i] = world::Block{0, in[i], 0};
        } else {
            for (int i = 0; i < world::CHUNK_LAYER; ++i) layer[i] = getCell(in + 4 * i);
        }
        at += 1 + need;
        ++layers;
    }
    return at;
}

} // namespace

size_t maxCompressedChunkBytes() {
    return COMPRESSED_CHUNK_HEADER + ZSTD_compressBound(MAX_LAYER_STREAM);
}

bool looksCompressed(std::span<const uint8_t> bytes) {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), COMPRESSED_CHUNK_MAGIC, 4) == 0;
}

std::vector<uint8_t> layerStreamOf(const world::Chunk& chunk) {
    std::vector<uint8_t> stream;
    stream.reserve(4096);
    for (int y = 0; y < world::CHUNK_HEIGHT; ++y) {
        const world::Block* layer = chunk.blocks.layer(y);
        const size_t at = stream.size();
        if (std::memcmp(layer, layer + 1, sizeof(world::Block) * (world::CHUNK_LAYER - 1)) == 0) {
            stream.resize(at + 5);
            stream[at] = LAYER_UNIFORM;
            putCell(stream.data() + at + 1, layer[0]);
            continue;
        }
        bool air = true;
        for (int i = 0; i < world::CHUNK_LAYER && air; ++i) air = layer[i].id == 0 && layer[i].state == 0;
        if (air) {
            stream.resize(at + 1 + world::CHUNK_LAYER);
            stream[at] = LAYER_AIR_LIGHT;
            for (int i = 0; i < world::CHUNK_LAYER; ++i) stream[at + 1 + size_t(i)] = layer[i].light;
        } else {
            stream.resize(at + 1 + 4 * world::CHUNK_LAYER);
            stream[at] = LAYER_MIXED;
            for (int i = 0; i < world::CHUNK_LAYER; ++i)
                putCell(stream.data() + at + 1 + 4 * size_t(i), layer[i]);
        }
    }
    return stream;
}

std::vector<uint8_t> compressLayerStream(std::span<const uint8_t> layers) {
    ScratchLease scratch;
    ZSTD_CCtx* context = scratch->compress.get();
    ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, COMPRESSION_LEVEL);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    std::vector<uint8_t> out(COMPRESSED_CHUNK_HEADER + ZSTD_compressBound(layers.size()));
    const size_t frame = ZSTD_compress2(context, out.data() + COMPRESSED_CHUNK_HEADER,
                                        out.size() - COMPRESSED_CHUNK_HEADER, layers.data(), layers.size());
    if (ZSTD_isError(frame)) throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(frame));
    std::memcpy(out.data(), COMPRESSED_CHUNK_MAGIC, 4);
    putU16(out.data() + 4, COMPRESSED_CHUNK_LAYOUT);
    putU16(out.data() + 6, 0);
    putU32(out.data() + 8, uint32_t(layers.size()));
    putU32(out.data() + 12, uint32_t(frame));
    out.resize(COMPRESSED_CHUNK_HEADER + frame);
    return out;
}

bool decodeCompressedChunk(std::span<const uint8_t> bytes, world::Chunk& chunk) {
    if (!looksCompressed(bytes) || bytes.size() < COMPRESSED_CHUNK_HEADER) {
        chunk.recount();
        return false;
    }
    const uint16_t layout = uint16_t(bytes[4] | (bytes[5] << 8));
    const uint32_t streamSize = getU32(bytes.data() + 8), frameSize = getU32(bytes.data() + 12);
    bool sound = layout == COMPRESSED_CHUNK_LAYOUT && bytes[6] == 0 && bytes[7] == 0 &&
                 streamSize <= MAX_LAYER_STREAM && bytes.size() - COMPRESSED_CHUNK_HEADER == frameSize;
    // The frame is read as a stream, so a cut or damaged file still gives the layers before the damage.
    ScratchLease scratch;
    std::vector<uint8_t>& stream = scratch->stream;
    ZSTD_DCtx* context = scratch->decompress.get();
    ZSTD_DCtx_reset(context, ZSTD_reset_session_and_parameters);
    ZSTD_inBuffer in{bytes.data() + COMPRESSED_CHUNK_HEADER, bytes.size() - COMPRESSED_CHUNK_HEADER, 0};
    ZSTD_outBuffer out{stream.data(), stream.size(), 0};
    bool frameEnded = false;
    while (in.pos < in.size && out.pos < out.size) {
        const size_t left = ZSTD_decompressStream(context, &out, &in);
        if (ZSTD_isError(left)) {
            sound = false;
            break;
        }
        if (left == 0) {
            frameEnded = true;
            break;
        }
    }
    // A frame that ends with bytes after it, or before its end, or longer than the header says.
    sound = sound && frameEnded && in.pos == in.size && out.pos == streamSize;
    int layers = 0;
    const size_t used = applyLayers(std::span<const uint8_t>(stream.data(), out.pos), chunk, layers);
    sound = sound && layers == world::CHUNK_HEIGHT && used == out.pos;
    chunk.recount();
    return sound;
}

} // namespace save
