// Entity registry tests: ids, component access, and views over one to three packed sparse sets.
// Single-threaded; plain test components, no mob logic.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "world/entities/registry.h"

namespace {

using world::Entity;
using world::Registry;

struct A {
    int value;
};
struct B {
    float x;
    float y;
};
struct C {
    std::string name; // not trivially copyable: the pools must construct and destroy it properly
};
struct Unused {
    int never;
};

uint32_t id(Entity e) {
    return uint32_t(e);
}

TEST(RegistryTest, CreateHandsOutDistinctIdsAndComponentsStayPerEntity) {
    Registry registry;
    const Entity first = registry.create();
    const Entity second = registry.create();
    EXPECT_NE(first, second);
    EXPECT_TRUE(registry.valid(second));
    EXPECT_FALSE(registry.valid(Entity(2)));
    EXPECT_EQ(registry.size(), 2u);

    registry.emplace<A>(first, 7);
    registry.emplace<B>(second, 1.5f, -2.0f);
    registry.emplace<A>(second, 9);
    EXPECT_EQ(registry.get<A>(first).value, 7);
    EXPECT_EQ(registry.get<A>(second).value, 9);
    EXPECT_EQ(registry.get<B>(second).y, -2.0f);
    EXPECT_TRUE(registry.has<A>(first));
    EXPECT_FALSE(registry.has<B>(first));
    EXPECT_EQ(registry.tryGet<B>(first), nullptr);
    EXPECT_EQ(registry.tryGet<Unused>(first), nullptr);
    EXPECT_EQ(registry.tryGet<A>(Entity(1000)), nullptr); // beyond every sparse array

    registry.get<A>(first).value = 70;
    EXPECT_EQ(registry.get<A>(first).value, 70);

    // A second registry shares nothing with the first.
    Registry other;
    const Entity e = other.create();
    EXPECT_EQ(id(e), 0u);
    EXPECT_FALSE(other.has<A>(e));

    // Moving keeps every component.
    Registry moved = std::move(registry);
    EXPECT_EQ(moved.get<A>(first).value, 70);
    EXPECT_EQ(moved.get<B>(second).x, 1.5f);
}

TEST(RegistryTest, EmplaceUsesAggregateInitialisation) {
    Registry registry;
    const Entity e = registry.create();
    const A& zero = registry.emplace<A>(e);
    EXPECT_EQ(zero.value, 0);
    const C& named = registry.emplace<C>(e, std::string(100, 'q'));
    EXPECT_EQ(named.name.size(), 100u);
}

TEST(RegistryTest, ViewsVisitExactlyTheHoldersInAStableOrder) {
    constexpr uint32_t COUNT = 12000;
    Registry registry;
    std::vector<Entity> entities;
    for (uint32_t i = 0; i < COUNT; ++i) entities.push_back(registry.create());
    // A on even ids in id order, B on multiples of 3 in id order, C on multiples of 5 in reverse:
    // the packed order of C is then descending.
    for (uint32_t i = 0; i < COUNT; i += 2) registry.emplace<A>(entities[i], int(i));
    for (uint32_t i = 0; i < COUNT; i += 3) registry.emplace<B>(entities[i], float(i), 0.0f);
    for (uint32_t i = COUNT; i-- > 0;)
        if (i % 5 == 0) registry.emplace<C>(entities[i], std::to_string(i));

    auto collect = [](auto view) {
        std::vector<uint32_t> ids;
        view.each([&ids](Entity e, auto&...) { ids.push_back(uint32_t(e)); });
        return ids;
    };
    auto expected = [&](auto holds, bool descending) {
        std::vector<uint32_t> ids;
        for (uint32_t i = 0; i < COUNT; ++i)
            if (holds(i)) ids.push_back(i);
        if (descending) std::reverse(ids.begin(), ids.end());
        return ids;
    };

    EXPECT_EQ(collect(registry.view<A>()), expected([](uint32_t i) { return i % 2 == 0; }, false));
    EXPECT_EQ(collect(registry.view<A, B>()), expected([](uint32_t i) { return i % 6 == 0; }, false));
    EXPECT_EQ(collect(registry.view<B, A>()), expected([](uint32_t i) { return i % 6 == 0; }, false));
    // C is the shortest pool, so it leads: its packed (descending) order.
    EXPECT_EQ(collect(registry.view<A, B, C>()), expected([](uint32_t i) { return i % 30 == 0; }, true));
    EXPECT_EQ(collect(registry.view<C, A>()), expected([](uint32_t i) { return i % 10 == 0; }, true));
    // The same view twice visits the same order.
    EXPECT_EQ(collect(registry.view<A, B, C>()), collect(registry.view<A, B, C>()));
    // A type nobody added: nothing to visit, in any combination.
    EXPECT_TRUE(collect(registry.view<Unused>()).empty());
    EXPECT_TRUE(collect(registry.view<A, Unused>()).empty());
    EXPECT_TRUE((registry.view<A, B>().contains(entities[6])));
    EXPECT_FALSE((registry.view<A, B>().contains(entities[4])));
    EXPECT_FALSE((registry.view<A, Unused>().contains(entities[0])));
}

TEST(RegistryTest, ViewsReadAndWriteComponentsInPlace) {
    Registry registry;
    std::vector<Entity> entities;
    for (int i = 0; i < 10000; ++i) {
        Entity e = registry.create();
        entities.push_back(e);
        registry.emplace<A>(e, i);
        if (i % 4 == 0) registry.emplace<B>(e, 0.0f, 0.0f);
    }
    registry.view<A, B>().each([](A& a, B& b) {
        b.x = float(a.value) * 2.0f;
        a.value = -a.value;
    });
    for (int i = 0; i < 10000; ++i) {
        SCOPED_TRACE(i);
        const Entity e = entities[size_t(i)];
        if (i % 4 == 0) {
            ASSERT_EQ(registry.get<A>(e).value, -i);
            ASSERT_EQ(registry.get<B>(e).x, float(i) * 2.0f);
        } else {
            ASSERT_EQ(registry.get<A>(e).value, i); // not in the view, untouched
        }
    }
    long long sum = 0, expectedSum = 0;
    registry.view<A>().each([&sum](Entity e, const A& a) {
        sum += a.value;
        EXPECT_EQ(id(e) % 4 == 0, a.value <= 0);
    });
    for (int i = 0; i < 10000; ++i) expectedSum += i % 4 == 0 ? -i : i;
    EXPECT_EQ(sum, expectedSum);
}

TEST(RegistryTest, ComponentsAddedDuringAWalkAreNotVisitedInIt) {
    Registry registry;
    for (int i = 0; i < 100; ++i) registry.emplace<A>(registry.create(), i);
    int visited = 0;
    registry.view<A>().each([&](A&) {
        ++visited;
        registry.emplace<A>(registry.create(), 0); // may reallocate the packed arrays
    });
    EXPECT_EQ(visited, 100);
    visited = 0;
    registry.view<A>().each([&](A&) { ++visited; });
    EXPECT_EQ(visited, 200);
}

} // namespace
