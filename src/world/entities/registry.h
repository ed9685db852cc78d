// Entity registry: entities as 32-bit ids, components in packed sparse sets, multi-component views.
// Main thread only; the registry has no lock. Views hand out references into the packed arrays,
// so systems read and write components in place and allocate nothing per step.
#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace world {

/// An entity: a plain 32-bit id handed out by Registry::create, counting up from 0.
enum class Entity : uint32_t {};

namespace detail {

// One small integer per component type, process-wide, so a registry finds a type's pool by index.
inline size_t nextComponentIndex() {
    static std::atomic<size_t> next{0};
    return next.fetch_add(1, std::memory_order_relaxed);
}

template <class T> size_t componentIndex() {
    static const size_t index = nextComponentIndex();
    return index;
}

template <class T, class... Rest> inline constexpr bool distinctTypes = (!std::is_same_v<T, Rest> && ...);

/// Sparse set of one component type: `sparse` maps an entity id to its slot in the packed arrays.
template <class T> struct Pool {
    static constexpr uint32_t NO_SLOT = UINT32_MAX;

    std::vector<uint32_t> sparse; // entity id -> slot, NO_SLOT when the entity lacks T
    std::vector<Entity> owners;   // slot -> entity, in the order the components were added
    std::vector<T> components;    // slot -> component

    bool contains(Entity entity) const {
        uint32_t id = uint32_t(entity);
        return id < sparse.size() && sparse[id] != NO_SLOT;
    }

    T* find(Entity entity) {
        uint32_t id = uint32_t(entity);
        if (id >= sparse.size() || sparse[id] == NO_SLOT) return nullptr;
        return &components[sparse[id]];
    }
};

// Owns one Pool<T> without knowing T: a pointer plus the matching delete, no virtual calls.
class ErasedPool {
  public:
    ErasedPool() = default;
    template <class T> static ErasedPool make() {
        ErasedPool pool;
        pool.data = new Pool<T>();
        pool.destroy = [](void* p) { delete static_cast<Pool<T>*>(p); };
        return pool;
    }
    ErasedPool(ErasedPool&& other) noexcept
        : data(std::exchange(other.data, nullptr)), destroy(other.destroy) {}
    ErasedPool& operator=(ErasedPool&& other) noexcept {
        if (this != &other) {
            release();
            data = std::exchange(other.data, nullptr);
            destroy = other.destroy;
        }
        return *this;
    }
    ErasedPool(const ErasedPool&) = delete;
    ErasedPool& operator=(const ErasedPool&) = delete;
    ~ErasedPool() { release(); }

    void* get() const { return data; }

  private:
    void release() {
        if (data) destroy(data);
        data = nullptr;
    }

    void* data = nullptr;
    void (*destroy)(void*) = nullptr;
};

} // namespace detail

/// The entities holding every one of Ts (one to three component types).
/// Visiting order: the packed order of the shortest of the named pools (the first named one on a
/// tie), which is the order in which that type's components were added. It depends only on what
/// was created and added, never on addresses or hashes, so equal histories visit equally.
template <class... Ts> class View {
    static_assert(sizeof...(Ts) >= 1 && sizeof...(Ts) <= 3, "a view names one to three component types");
    static_assert(detail::distinctTypes<Ts...>, "a view names each component type once");

  public:
    explicit View(detail::Pool<Ts>*... sources) : pools(sources...) {}

    /// Calls f(entity, Ts&...) (or f(Ts&...)) for every entity holding all of Ts.
    /// Components added during the walk are not visited in it; a reference is valid for one call.
    template <class F> void each(F&& f) const {
        const std::vector<Entity>* lead = leadOwners();
        if (!lead) return;
        const size_t count = lead->size();
        for (size_t i = 0; i < count; ++i) {
            const Entity entity = (*lead)[i];
            std::tuple<Ts*...> found{std::get<detail::Pool<Ts>*>(pools)->find(entity)...};
            if (!(std::get<Ts*>(found) && ...)) continue;
            if constexpr (std::is_invocable_v<F&, Entity, Ts&...>)
                f(entity, *std::get<Ts*>(found)...);
            else
                f(*std::get<Ts*>(found)...);
        }
    }

    /// True when `entity` holds all of Ts.
    bool contains(Entity entity) const {
        if (!allPresent()) return false;
        return (std::get<detail::Pool<Ts>*>(pools)->contains(entity) && ...);
    }

  private:
    bool allPresent() const { return ((std::get<detail::Pool<Ts>*>(pools) != nullptr) && ...); }

    const std::vector<Entity>* leadOwners() const {
        if (!allPresent()) return nullptr;
        const std::vector<Entity>* lead = nullptr;
        auto consider = [&lead](const std::vector<Entity>& owners) {
            if (!lead || owners.size() < lead->size()) lead = &owners;
        };
        (consider(std::get<detail::Pool<Ts>*>(pools)->owners), ...);
        return lead;
    }

    std::tuple<detail::Pool<Ts>*...> pools; // null when the registry never held that type: empty view
};

/// Entities and their components. Entities are never destroyed and components never removed: the
/// game creates mobs once and keeps them for the whole run.
class Registry {
  public:
    Registry() = default;
    Registry(Registry&&) noexcept = default;
    Registry& operator=(Registry&&) noexcept = default;
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    /// A new entity with no components. Throws std::length_error once all 2^32 - 1 ids are used.
    Entity create() {
        if (created == UINT32_MAX) throw std::length_error("entity registry: no entity ids left");
        return Entity(created++);
    }

    /// True for an entity this registry created.
    bool valid(Entity entity) const { return uint32_t(entity) < created; }

    /// Number of entities created so far.
    size_t size() const { return created; }

    /// Adds T{args...} to `entity` and returns it. The entity must be valid and must not hold T yet.
    template <class T, class... Args> T& emplace(Entity entity, Args&&... args) {
        assert(valid(entity) && "emplace on an entity this registry did not create");
        detail::Pool<T>& pool = assure<T>();
        const uint32_t id = uint32_t(entity);
        if (id >= pool.sparse.size()) pool.sparse.resize(size_t(id) + 1, detail::Pool<T>::NO_SLOT);
        if (uint32_t slot = pool.sparse[id]; slot != detail::Pool<T>::NO_SLOT) {
            assert(false && "emplace of a component the entity already holds");
            pool.components[slot] = T{std::forward<Args>(args)...};
            return pool.components[slot];
        }
        pool.components.push_back(T{std::forward<Args>(args)...});
        try {
            pool.owners.push_back(entity);
        } catch (...) {
            pool.components.pop_back();
            throw;
        }
        pool.sparse[id] = uint32_t(pool.components.size() - 1);
        return pool.components.back();
    }

    /// The T of `entity`, which must hold one.
    template <class T> T& get(Entity entity) {
        T* component = tryGet<T>(entity);
        assert(component && "get of a component the entity does not hold");
        return *component;
    }
    template <class T> const T& get(Entity entity) const {
        const T* component = tryGet<T>(entity);
        assert(component && "get of a component the entity does not hold");
        return *component;
    }

    /// The T of `entity`, or null when it holds none.
    template <class T> T* tryGet(Entity entity) {
        detail::Pool<T>* pool = find<T>();
        return pool ? pool->find(entity) : nullptr;
    }
    template <class T> const T* tryGet(Entity entity) const {
        detail::Pool<T>* pool = find<T>();
        return pool ? pool->find(entity) : nullptr;
    }

    template <class T> bool has(Entity entity) const { return tryGet<T>(entity) != nullptr; }

    /// The entities holding all of Ts. Creates nothing: a type never added gives an empty view.
    template <class... Ts> View<Ts...> view() { return View<Ts...>(find<Ts>()...); }

  private:
    template <class T> detail::Pool<T>* find() const {
        const size_t index = detail::componentIndex<T>();
        if (index >= pools.size()) return nullptr;
        return static_cast<detail::Pool<T>*>(pools[index].get());
    }

    template <class T> detail::Pool<T>& assure() {
        const size_t index = detail::componentIndex<T>();
        if (index >= pools.size()) pools.resize(index + 1);
        if (!pools[index].get()) pools[index] = detail::ErasedPool::make<T>();
        return *static_cast<detail::Pool<T>*>(pools[index].get());
    }

    std::vector<detail::ErasedPool> pools; // by component index; empty slots for types never added
    uint32_t created = 0;
};

} // namespace world
