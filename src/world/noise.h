// Seeded gradient noise and integer hashing for the terrain generator.
// Pure functions, any thread. Only additions, multiplications, divisions by constants and integer
// arithmetic are used (no library transcendentals, no fused multiply-add: the build sets
// -ffp-contract=off), so every IEEE 754 machine computes the same bits for the same inputs.
#pragma once

#include <cstdint>

namespace world::noise {

/// A 64-bit finaliser (the splitmix64 mix): every input bit reaches every output bit.
inline constexpr uint64_t mix64(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

/// A hash of a lattice point under a seed.
inline constexpr uint64_t hash2(uint64_t seed, int64_t x, int64_t z) {
    return mix64(seed ^ (uint64_t(x) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(z) * 0xC2B2AE3D27D4EB4Full));
}
inline constexpr uint64_t hash3(uint64_t seed, int64_t x, int64_t y, int64_t z) {
    return mix64(seed ^ (uint64_t(x) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(y) * 0x165667B19E3779F9ull) ^
                 (uint64_t(z) * 0xC2B2AE3D27D4EB4Full));
}

/// A sub-seed for one use of the world seed (a noise field, a scatter), so fields never correlate.
inline constexpr uint64_t subSeed(uint64_t seed, uint64_t salt) {
    return mix64(seed + mix64(salt * 0xD6E8FEB86659FD93ull + 1));
}

/// floor as an integer: exact for every |x| < 2^62.
inline int64_t floorToInt(double x) {
    const int64_t i = int64_t(x);
    return double(i) > x ? i - 1 : i;
}

/// A uniform double in [0, 1) from the top 53 bits of a hash.
inline double unitFromHash(uint64_t h) {
    return double(h >> 11) * (1.0 / 9007199254740992.0);
}

inline double fade(double t) {
    return t * t * t * (t * (t * 6.0 - 15.0) + 10.0);
}

inline double lerp(double a, double b, double t) {
    return a + (b - a) * t;
}

/// 0 below `edge0`, 1 above `edge1`, a smooth (cubic) ramp between.
inline double smoothstep(double edge0, double edge1, double x) {
    double t = (x - edge0) / (edge1 - edge0);
    t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
    return t * t * (3.0 - 2.0 * t);
}

inline double clamp01(double x) {
    return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
}

/// 2-D gradient noise (eight gradients), about -1 .. 1, 0 at every lattice point.
inline double gradient2(uint64_t seed, double x, double z) {
    static constexpr double GX[8] = {1, -1, 1, -1, 1, -1, 0, 0};
    static constexpr double GZ[8] = {1, 1, -1, -1, 0, 0, 1, -1};
    const int64_t x0 = floorToInt(x), z0 = floorToInt(z);
    const double fx = x - double(x0), fz = z - double(z0);
    auto corner = [&](int64_t cx, int64_t cz, double dx, double dz) {
        const uint64_t h = hash2(seed, cx, cz) & 7;
        return GX[h] * dx + GZ[h] * dz;
    };
    const double n00 = corner(x0, z0, fx, fz);
    const double n10 = corner(x0 + 1, z0, fx - 1.0, fz);
    const double n01 = corner(x0, z0 + 1, fx, fz - 1.0);
    const double n11 = corner(x0 + 1, z0 + 1, fx - 1.0, fz - 1.0);
    const double u = fade(fx), v = fade(fz);
    return lerp(lerp(n00, n10, u), lerp(n01, n11, u), v);
}

/// 3-D gradient noise (the twelve edge gradients), about -1 .. 1.
inline double gradient3(uint64_t seed, double x, double y, double z) {
    static constexpr double GX[16] = {1, -1, 1, -1, 1, -1, 1, -1, 0, 0, 0, 0, 1, -1, 0, 0};
    static constexpr double GY[16] = {1, 1, -1, -1, 0, 0, 0, 0, 1, -1, 1, -1, 1, 1, -1, -1};
    static constexpr double GZ[16] = {0, 0, 0, 0, 1, 1, -1, -1, 1, 1, -1, -1, 0, 0, 1, -1};
    const int64_t x0 = floorToInt(x), y0 = floorToInt(y), z0 = floorToInt(z);
    const double fx = x - double(x0), fy = y - double(y0), fz = z - double(z0);
    auto corner = [&](int64_t cx, int64_t cy, int64_t cz, double dx, double dy, double dz) {
        const uint64_t h = hash3(seed, cx, cy, cz) & 15;
        return GX[h] * dx + GY[h] * dy + GZ[h] * dz;
    };
    const double u = fade(fx), v = fade(fy), w = fade(fz);
    const double x00 = lerp(corner(x0, y0, z0, fx, fy, fz), corner(x0 + 1, y0, z0, fx - 1, fy, fz), u);
    const double x10 =
        lerp(corner(x0, y0 + 1, z0, fx, fy - 1, fz), corner(x0 + 1, y0 + 1, z0, fx - 1, fy - 1, fz), u);
    const double x01 =
        lerp(corner(x0, y0, z0 + 1, fx, fy, fz - 1), corner(x0 + 1, y0, z0 + 1, fx - 1, fy, fz - 1), u);
    const double x11 = lerp(corner(x0, y0 + 1, z0 + 1, fx, fy - 1, fz - 1),
                            corner(x0 + 1, y0 + 1, z0 + 1, fx - 1, fy - 1, fz - 1), u);
    return lerp(lerp(x00, x10, v), lerp(x01, x11, v), w);
}

/// Octaves of gradient2, each at twice the frequency and half the weight of the one before; the
/// sum is divided by the total weight, so it stays about -1 .. 1 (mostly -0.5 .. 0.5).
inline double fractal2(uint64_t seed, double x, double z, int octaves) {
    double sum = 0.0, weight = 0.0, amplitude = 1.0;
    for (int o = 0; o < octaves; ++o) {
        sum += amplitude * gradient2(seed + uint64_t(o) * 0x632BE59BD9B4E019ull, x, z);
        weight += amplitude;
        amplitude *= 0.5;
        // Rotate the lattice a little between octaves (an exact rational map), so their grids never
        // line up into visible rows.
        const double rx = x * 1.6 + z * 1.2, rz = z * 1.6 - x * 1.2;
        x = rx + 17.31;
        z = rz - 9.77;
    }
    return sum / weight;
}

/// Ridged octaves: 1 on the noise's zero lines, falling off to either side; 0 .. 1.
inline double ridged2(uint64_t seed, double x, double z, int octaves) {
    double sum = 0.0, weight = 0.0, amplitude = 1.0, previous = 1.0;
    for (int o = 0; o < octaves; ++o) {
        double n = gradient2(seed + uint64_t(o) * 0x632BE59BD9B4E019ull, x, z);
        n = 1.0 - (n < 0.0 ? -n : n);
        n = n * n;
        // Finer ridges mostly where coarser ones stand: crests get detail, valleys stay smooth.
        sum += amplitude * n * previous;
        weight += amplitude;
        previous = n;
        amplitude *= 0.5;
        const double rx = x * 1.6 + z * 1.2, rz = z * 1.6 - x * 1.2;
        x = rx + 31.7;
        z = rz + 5.3;
    }
    return sum / weight;
}

} // namespace world::noise
