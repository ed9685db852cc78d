// Icon maker: builds the Windows program's icon from the block atlas, the grass block's side tile
// scaled up without smoothing: `icon_maker ATLAS.png OUT.ico` (the committed icon is
// `icon_maker assets/textures/terrain_atlas.png src/core/windows/quaderra.ico`). One .ico with
// PNG-compressed images of 16, 24, 32, 48, 64 and 256 pixels. Single-threaded; reads the atlas,
// writes only the named file.
#include <cstdint>
#include <cstdio>
#include <vector>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

namespace {

constexpr int TILE = 16;
constexpr int GRASS_SIDE_TILE = 3; // the grass block's side; tile rows count from the image's bottom
constexpr int SIZES[] = {16, 24, 32, 48, 64, 256};

void put16(std::vector<uint8_t>& out, unsigned value) {
    out.push_back(uint8_t(value & 0xFF));
    out.push_back(uint8_t((value >> 8) & 0xFF));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

void appendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// The tile at `size` x `size`, each texel a square block of pixels, as a PNG.
std::vector<uint8_t> tilePng(const unsigned char* atlas, int atlasWidth, int atlasHeight, int size) {
    std::vector<uint8_t> rgba(size_t(size) * size * 4);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int tx = GRASS_SIDE_TILE * TILE + x * TILE / size;
            const int ty = atlasHeight - TILE + y * TILE / size;
            const unsigned char* texel = atlas + (size_t(ty) * atlasWidth + tx) * 4;
            for (int c = 0; c < 4; ++c) rgba[(size_t(y) * size + x) * 4 + c] = texel[c];
        }
    std::vector<uint8_t> png;
    stbi_write_png_to_func(appendBytes, &png, size, size, 4, rgba.data(), size * 4);
    return png;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: icon_maker ATLAS.png OUT.ico\n");
        return 2;
    }
    int width = 0, height = 0, channels = 0;
    unsigned char* atlas = stbi_load(argv[1], &width, &height, &channels, 4);
    if (!atlas || width < (GRASS_SIDE_TILE + 1) * TILE || height < TILE) {
        std::fprintf(stderr, "icon_maker: %s is not a block atlas\n", argv[1]);
        return 1;
    }
    std::vector<std::vector<uint8_t>> images;
    for (int size : SIZES) images.push_back(tilePng(atlas, width, height, size));
    stbi_image_free(atlas);

    // ICONDIR, one ICONDIRENTRY per image, then the images.
    std::vector<uint8_t> ico;
    const size_t count = images.size();
    put16(ico, 0);
    put16(ico, 1);
    put16(ico, unsigned(count));
    uint32_t offset = uint32_t(6 + 16 * count);
    for (size_t i = 0; i < count; ++i) {
        const int size = SIZES[i];
        ico.push_back(uint8_t(size >= 256 ? 0 : size)); // 0 stands for 256
        ico.push_back(uint8_t(size >= 256 ? 0 : size));
        ico.push_back(0); // no palette
        ico.push_back(0);
        put16(ico, 1);  // planes
        put16(ico, 32); // bits per pixel
        put32(ico, uint32_t(images[i].size()));
        put32(ico, offset);
        offset += uint32_t(images[i].size());
    }
    for (const std::vector<uint8_t>& image : images) ico.insert(ico.end(), image.begin(), image.end());

    std::FILE* file = std::fopen(argv[2], "wb");
    if (!file || std::fwrite(ico.data(), 1, ico.size(), file) != ico.size() || std::fclose(file) != 0) {
        std::fprintf(stderr, "icon_maker: could not write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
