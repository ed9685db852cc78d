// A joiner's chunk streamer fed by its host (see join_streaming.h). Main thread; the fill runs on the
// streamer's loaders and touches only the chunk it makes.
#include "session/join_streaming.h"

#include <algorithm>

namespace session {

void connectStreaming(JoinSession& join, stream::ChunkStreamer& streamer) {
    streamer.setRemoteSource([&join](world::ChunkKey key) { return join.askChunk(key); },
                             [&join](world::ChunkKey key, bool linked) { join.chunkSettled(key, linked); },
                             join.maxOutstandingChunks());
    join.onChunkData = [&streamer](world::ChunkKey key, std::vector<uint8_t> cells) {
        return streamer.deliver(key, [cells = std::move(cells)](int32_t, int32_t, world::Chunk& chunk) {
            fillFromWire(cells, chunk);
            return true;
        });
    };
}

int servedViewDistance(int own, const Welcome& welcome) {
    return std::min(own, int(welcome.viewDistance));
}

} // namespace session
