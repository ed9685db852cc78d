// The 32-byte vertex of chunk meshes: the mesher's output, the GPU mesh store's buffer layout and the
// world shader's inputs (locations 0..3). A GPU format: offsets and stride are binding. Also the list
// type meshes travel in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace world {

struct ChunkVertex {
    float pos[3];      // chunk-local position, 0..16 in x and z, 0..384 in y
    float texCoord[2]; // atlas texture coordinate
    float light[2];    // x: sky light 0..1, y: block light 0..1
    uint32_t ao;       // ambient occlusion 0..3, 3 = unoccluded
};
static_assert(sizeof(ChunkVertex) == 32, "ChunkVertex stride is 32 bytes");
static_assert(offsetof(ChunkVertex, pos) == 0);
static_assert(offsetof(ChunkVertex, texCoord) == 12);
static_assert(offsetof(ChunkVertex, light) == 20);
static_assert(offsetof(ChunkVertex, ao) == 28);

/// std::allocator, except that elements made without a value are left uninitialised: the mesher
/// sizes a list once and then writes every vertex, so zeroing it first would be a wasted pass.
template <class T> struct UninitialisedAllocator : std::allocator<T> {
    using value_type = T;
    UninitialisedAllocator() = default;
    template <class U> UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

/// A chunk's triangle list: six vertices per face.
using VertexList = std::vector<ChunkVertex, UninitialisedAllocator<ChunkVertex>>;

} // namespace world
