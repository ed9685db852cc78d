// Sealing one direction of a connection: frames open only under their key, in their order, unchanged.
#include "core/net/seal.h"

#include <gtest/gtest.h>

namespace core {
namespace {

// One Sealer seals three frames, the last of them empty, and each row then feeds a chosen sequence
// to a fresh Opener until one is refused. Sealing and opening both depend on position, so s1, s2
// and s3 only open as first, second and third.
TEST(Seal, FramesOpenOnlyUnderTheirKeyInTheirOrderUnchanged) {
    SealKey key{}, other{};
    key[0] = 1;
    other[0] = 2;
    Sealer sealer(key);
    const std::vector<uint8_t> first = {'a', 'b', 'c'}, second = {'d'}, empty;
    const auto s1 = sealer.seal(first.data(), first.size());
    const auto s2 = sealer.seal(second.data(), second.size());
    const auto s3 = sealer.seal(empty.data(), 0);
    EXPECT_EQ(s1.size(), first.size() + SEAL_TAG_BYTES);
    EXPECT_NE(std::vector<uint8_t>(s1.begin(), s1.begin() + 3), first) << "encrypted";
    EXPECT_NE(sealer.seal(first.data(), first.size()), s1) << "the same bytes never seal alike twice";

    struct Row {
        const char* name;
        std::vector<std::vector<uint8_t>> frames; // in the order they arrive
        SealKey key;
        size_t opened; // how many open before the first that does not
    };
    // Flipping one bit keeps the length, so the refusal must come from the content.
    auto flipped = s2;
    flipped.back() ^= 1;
    // In "dropped", s1 opens, then s3 arrives where s2 is due and is refused, so the count stays
    // at 1.
    const Row rows[] = {
        {"in order", {s1, s2, s3}, key, 3},
        {"another key", {s1}, other, 0},
        {"reordered", {s2, s1}, key, 0},
        {"replayed", {s1, s1}, key, 1},
        {"dropped", {s1, s3}, key, 1},
        {"changed", {s1, flipped}, key, 1},
        {"cut short", {std::vector<uint8_t>(s1.begin(), s1.begin() + 5)}, key, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Opener opener(row.key);
        size_t opened = 0;
        for (const auto& f : row.frames) {
            const auto plain = opener.open(f.data(), f.size());
            if (!plain) break;
            // The count so far picks the expected plaintext, which works because the frames that
            // open are always a prefix of s1, s2, s3.
            EXPECT_EQ(*plain, opened == 0 ? first : opened == 1 ? second : empty);
            ++opened;
        }
        EXPECT_EQ(opened, row.opened);
    }
}

} // namespace
} // namespace core
