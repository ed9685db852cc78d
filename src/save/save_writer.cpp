// The background save writer: cell copies on the main thread, file writes on one writer thread.
// The mutex guards the pending batch, the tickets, the reports and the spare layer storage; the
// thread holds it only to take a batch or hand back a report, never while it writes a file.
#include "save/save_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include <spdlog/spdlog.h>

#include "save/atomic_file.h"
#include "save/save_manager.h"
#include "world/world_limits.h"

namespace save {

namespace {
// Enough storage for a save of every chunk around the player without holding memory for ever.
constexpr size_t MAX_SPARE_STORAGE = 128;
} // namespace

namespace {

// A layer of air (id 0, state 0) whose only content is its light is kept as its 256 light bytes. One
// pass over the layer, two cells per 64-bit word, both tests that and takes the light bytes into
// `light`. A cell's id is its first two bytes in memory, its light the third and its state the fourth,
// in either byte order of the host; only the word's bit positions of those bytes differ.
bool takeAirLight(const world::Block* layer, uint8_t* light) {
    constexpr bool LITTLE = std::endian::native == std::endian::little;
    constexpr uint64_t ID_AND_STATE = LITTLE ? 0xFF00FFFFFF00FFFFull : 0xFFFF00FFFFFF00FFull;
    constexpr int FIRST_LIGHT = LITTLE ? 16 : 40, SECOND_LIGHT = LITTLE ? 48 : 8;
    uint64_t any = 0;
    for (int i = 0; i < world::CHUNK_LAYER; i += 2) {
        uint64_t pair;
        std::memcpy(&pair, layer + i, sizeof pair);
        any |= pair & ID_AND_STATE;
        light[i] = uint8_t(pair >> FIRST_LIGHT);
        light[i + 1] = uint8_t(pair >> SECOND_LIGHT);
    }
    return any == 0;
}

} // namespace

ChunkCells ChunkCells::copyOf(world::ChunkKey key, const world::Chunk& chunk, const StorageSource& source) {
    ChunkCells copy;
    copy.key = key;
    // One pass over the cells. The storage is reserved for the worst case once, so appending never
    // moves it; pages of the reservation that stay unused are never touched.
    if (source) copy.storage = source(size_t(world::CHUNK_VOLUME), size_t(world::CHUNK_VOLUME));
    std::vector<world::Block>& mixedCells = copy.storage.mixed;
    std::vector<uint8_t>& lights = copy.storage.lights;
    mixedCells.clear();
    lights.clear();
    mixedCells.reserve(size_t(world::CHUNK_VOLUME));
    lights.reserve(size_t(world::CHUNK_VOLUME));
    for (int y = 0; y < world::CHUNK_HEIGHT; ++y) {
        const world::Block* layer = chunk.blocks.layer(y);
        copy.fill[size_t(y)] = layer[0];
        // A section of one value is uniform in every layer; otherwise all 256 cells are equal exactly
        // when the layer equals itself shifted by one cell.
        if (chunk.blocks.uniformSection(y / world::SECTION_LAYERS) ||
            std::memcmp(layer, layer + 1, sizeof(world::Block) * (world::CHUNK_LAYER - 1)) == 0) {
            copy.kind[size_t(y)] = Layer::Uniform;
        } else if (uint8_t light[world::CHUNK_LAYER]; takeAirLight(layer, light)) {
            copy.kind[size_t(y)] = Layer::AirLight;
            lights.insert(lights.end(), light, light + world::CHUNK_LAYER);
        } else {
            copy.kind[size_t(y)] = Layer::Mixed;
            mixedCells.insert(mixedCells.end(), layer, layer + world::CHUNK_LAYER);
        }
    }
    return copy;
}

std::vector<uint8_t> ChunkCells::encode() const {
    // The file's byte order, written byte by byte so it is little-endian on any host.
    std::vector<uint8_t> bytes(world::CHUNK_BYTES);
    uint8_t* out = bytes.data();
    const world::Block* mixed = storage.mixed.data();
    const uint8_t* light = storage.lights.data();
    for (int y = 0; y < world::CHUNK_HEIGHT; ++y) {
        const Layer layerKind = kind[size_t(y)];
        for (int i = 0; i < world::CHUNK_LAYER; ++i, out += 4) {
            world::Block cell = layerKind == Layer::Uniform    ? fill[size_t(y)]
                                : layerKind == Layer::AirLight ? world::Block{0, light[i], 0}
                                                               : mixed[i];
            out[0] = uint8_t(cell.id & 0xFF);
            out[1] = uint8_t(cell.id >> 8);
            out[2] = cell.light;
            out[3] = cell.state;
        }
        if (layerKind == Layer::AirLight) light += world::CHUNK_LAYER;
        if (layerKind == Layer::Mixed) mixed += world::CHUNK_LAYER;
    }
    return bytes;
}

std::vector<uint8_t> ChunkCells::encodeCompressed() const {
    // The layer stream straight from the kept layers: a uniform layer is its one cell, an air layer its
    // light bytes, so a chunk of open sky over solid ground is a few hundred bytes before zstd sees it.
    std::vector<uint8_t> stream;
    stream.reserve(size_t(world::CHUNK_HEIGHT) * 5 + storage.lights.size() + 4 * storage.mixed.size());
    const world::Block* mixed = storage.mixed.data();
    const uint8_t* light = storage.lights.data();
    auto putCell = [&stream](world::Block cell) {
        stream.push_back(uint8_t(cell.id & 0xFF));
        stream.push_back(uint8_t(cell.id >> 8));
        stream.push_back(cell.light);
        stream.push_back(cell.state);
    };
    for (int y = 0; y < world::CHUNK_HEIGHT; ++y) {
        switch (kind[size_t(y)]) {
        case Layer::Uniform:
            stream.push_back(LAYER_UNIFORM);
            putCell(fill[size_t(y)]);
            break;
        case Layer::AirLight:
            stream.push_back(LAYER_AIR_LIGHT);
            stream.insert(stream.end(), light, light + world::CHUNK_LAYER);
            light += world::CHUNK_LAYER;
            break;
        case Layer::Mixed:
            stream.push_back(LAYER_MIXED);
            for (int i = 0; i < world::CHUNK_LAYER; ++i) putCell(mixed[i]);
            mixed += world::CHUNK_LAYER;
            break;
        }
    }
    return compressLayerStream(stream);
}

SaveBatch copyWorldForSave(world::World& world, bool everything, SaveWriter& writer) {
    SaveBatch batch;
    for (const auto& [key, chunk] : world.chunks()) {
        if (!everything && !chunk->unsaved) continue;
        // A file that was there but could not be read at load is never written over; beyond the
        // world's border there is nothing to keep.
        if (!world::chunkInsideLimits(key) || isMarkedUnreadable(SaveManager::chunkFilePath(key.cx, key.cz)))
            continue;
        batch.chunks.push_back(ChunkCells::copyOf(key, *chunk, [&writer](size_t cells, size_t lights) {
            return writer.recycledStorage(cells, lights);
        }));
        // From now on its file holds its light too (should the write fail, the report marks it
        // unsaved again).
        chunk->unsaved = false;
        chunk->hasFile = true;
    }
    return batch;
}

SaveWriter::SaveWriter()
    : SaveWriter(
          [](const ChunkCells& cells) {
              return atomicWriteFile(SaveManager::chunkFilePath(cells.key.cx, cells.key.cz),
                                     cells.encode(SaveManager::chunkFileFormat()));
          },
          [](const PlayerData& player) { return player.save(); }) {}

SaveWriter::SaveWriter(ChunkWrite chunkWrite, PlayerWrite playerWrite, WorldInfoWrite worldInfoWrite)
    : writeChunk(std::move(chunkWrite)), writePlayer(std::move(playerWrite)),
      writeWorldInfo(worldInfoWrite ? std::move(worldInfoWrite)
                                    : [](const WorldInfo& info) { return info.save(); }),
      thread([this] { run(); }) {}

SaveWriter::~SaveWriter() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    thread.join();
}

uint64_t SaveWriter::submit(SaveBatch batch) {
    uint64_t ticket;
    {
        std::lock_guard<std::mutex> lock(mutex);
        ticket = ++submittedTicket;
        if (!pending) {
            pending = std::move(batch);
        } else {
            // Not started yet: one write of the newest state serves both saves.
            SaveBatch& older = *pending;
            for (ChunkCells& cells : batch.chunks) {
                auto same = std::find_if(older.chunks.begin(), older.chunks.end(),
                                         [&](const ChunkCells& c) { return c.key == cells.key; });
                if (same != older.chunks.end()) {
                    *same = std::move(cells);
                } else {
                    older.chunks.push_back(std::move(cells));
                }
            }
            if (batch.player) older.player = std::move(batch.player);
            if (batch.mobs) older.mobs = std::move(batch.mobs);
            if (batch.playerState) older.playerState = std::move(batch.playerState);
            if (batch.worldInfo) older.worldInfo = batch.worldInfo;
        }
        pendingTicket = ticket;
    }
    wake.notify_one();
    return ticket;
}

std::vector<SaveReport> SaveWriter::takeReports() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(reports, {});
}

void SaveWriter::waitIdle() {
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [this] { return writtenTicket == submittedTicket; });
}

CellStorage SaveWriter::recycledStorage(size_t mixedCells, size_t lightBytes) {
    std::lock_guard<std::mutex> lock(mutex);
    // The smallest spare that holds both, else the largest (it then grows once).
    auto fits = [&](const CellStorage& c) {
        return c.mixed.capacity() >= mixedCells && c.lights.capacity() >= lightBytes;
    };
    auto size = [](const CellStorage& c) {
        return c.mixed.capacity() * sizeof(world::Block) + c.lights.capacity();
    };
    auto best = spareStorage.end();
    for (auto it = spareStorage.begin(); it != spareStorage.end(); ++it) {
        if (best == spareStorage.end()) {
            best = it;
        } else if (fits(*it) != fits(*best)) {
            if (fits(*it)) best = it;
        } else if (fits(*it) ? size(*it) < size(*best) : size(*it) > size(*best)) {
            best = it;
        }
    }
    if (best == spareStorage.end()) return {};
    CellStorage storage = std::move(*best);
    *best = std::move(spareStorage.back());
    spareStorage.pop_back();
    return storage;
}

void SaveWriter::write(SaveBatch& batch, SaveReport& report) {
    // A write that throws (out of memory) counts as failed; the thread goes on with the next file.
    // The first failure's reason goes into the report, for what the player is shown.
    auto attempt = [&report](auto&& writeOne) {
        try {
            if (writeOne()) return true;
            if (report.error.empty()) report.error = lastWriteFailure();
        } catch (const std::exception& e) {
            spdlog::error("[save] write failed: {}", e.what());
            if (report.error.empty()) report.error = e.what();
        }
        return false;
    };
    for (const ChunkCells& cells : batch.chunks) {
        if (attempt([&] { return writeChunk(cells); }))
            ++report.chunksWritten;
        else
            report.failedChunks.push_back(cells.key);
    }
    if (batch.player && !attempt([&] { return writePlayer(*batch.player); })) report.playerFailed = true;
    if (batch.playerState &&
        !attempt([&] { return atomicWriteFile(batch.playerState->path, batch.playerState->bytes); }))
        report.playerFailed = true;
    if (batch.mobs && !attempt([&] { return atomicWriteFile(batch.mobs->path, batch.mobs->bytes); }))
        report.mobsFailed = true;
    if (batch.worldInfo && !attempt([&] { return writeWorldInfo(*batch.worldInfo); }))
        report.worldInfoFailed = true;
}

void SaveWriter::run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return pending.has_value() || stopping; });
        if (!pending) return; // stopping with nothing left to write
        SaveBatch batch = std::move(*pending);
        pending.reset();
        SaveReport report;
        report.lastTicket = pendingTicket;
        lock.unlock();
        write(batch, report);
        lock.lock();
        for (ChunkCells& cells : batch.chunks)
            if (spareStorage.size() < MAX_SPARE_STORAGE) spareStorage.push_back(std::move(cells.storage));
        writtenTicket = report.lastTicket;
        reports.push_back(std::move(report));
        finished.notify_all();
    }
}

} // namespace save
