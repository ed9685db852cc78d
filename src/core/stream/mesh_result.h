// A finished chunk mesh, passed from a mesh job on a worker to the main thread's drain.
#pragma once

#include <vector>

#include "world/chunk_vertex.h"
#include "world/packed_quad.h"
#include "world/world.h"

namespace stream {

struct MeshResult {
    world::ChunkKey key;
    world::VertexList vertices;    // the opaque pass
    world::VertexList translucent; // the translucent pass
    world::PackedMesh packed;      // both passes as packed quads, when the job was asked for them
    bool isPacked = false;         // then `vertices` and `translucent` are empty
    bool failed = false;           // the job threw: nothing to upload, the chunk is meshed again
    float jobSeconds = 0.0f;       // the worker's time for the mesh, for pacing the dispatch
};

} // namespace stream
