// Pixel rules for the game's --screenshot output, shared by the frame tests of every build: an RGBA
// image read from a PNG file, the clear sky colour, and sky above the horizon with terrain below.
// Reads the PNG file it is given; nothing else.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include <stb/stb_image.h>

namespace frames {

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
    std::array<int, 3> at(int x, int y) const {
        const unsigned char* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
        return {p[0], p[1], p[2]};
    }
    // Mean of each channel over x0 <= x < x1, y0 <= y < y1 (top-down rows).
    std::array<double, 3> mean(int x0, int y0, int x1, int y1) const {
        std::array<double, 3> sum{};
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                auto c = at(x, y);
                for (int i = 0; i < 3; ++i) sum[size_t(i)] += c[size_t(i)];
            }
        double n = double(x1 - x0) * double(y1 - y0);
        return {sum[0] / n, sum[1] / n, sum[2] / n};
    }
    double brightness(int x0, int y0, int x1, int y1) const {
        auto m = mean(x0, y0, x1, y1);
        return (m[0] + m[1] + m[2]) / 3.0;
    }
};

// The PNG at `path`, top row first; empty (width 0) when it cannot be read.
inline Image loadPng(const std::string& path) {
    Image img;
    int channels = 0;
    stbi_set_flip_vertically_on_load(false);
    unsigned char* data = stbi_load(path.c_str(), &img.width, &img.height, &channels, 4);
    if (data) img.rgba.assign(data, data + size_t(img.width) * size_t(img.height) * 4);
    stbi_image_free(data);
    return img;
}

inline bool isSky(const std::array<int, 3>& c) {
    return std::abs(c[0] - 128) <= 2 && std::abs(c[1] - 179) <= 2 && std::abs(c[2] - 255) <= 2;
}

// Sky in the rows above the horizon (below any in-window menu bar), terrain below, for a player standing
// on the start area's grass looking 15 degrees down.
inline void expectSkyAndTerrain(const Image& img) {
    int skyRows[] = {img.height / 12, img.height / 8};
    for (int y : skyRows)
        for (int x = 0; x < img.width; x += 7) {
            auto c = img.at(x, y);
            ASSERT_TRUE(isSky(c)) << "sky expected at " << x << ", " << y << ": " << c[0] << " " << c[1]
                                  << " " << c[2];
        }
    int terrainPixels = 0, total = 0;
    for (int y = img.height / 2 + 20; y < img.height - 90; y += 3)
        for (int x = 0; x < img.width; x += 5, ++total) terrainPixels += !isSky(img.at(x, y));
    EXPECT_EQ(terrainPixels, total) << "the lower half is terrain from edge to edge";
}

} // namespace frames
