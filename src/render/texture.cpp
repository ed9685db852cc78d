// Texture atlas: decodes one image file (stb_image) into a 2D texture with nearest sampling and mipmaps
// down to one texel per tile.
// Main thread, while the GL context exists. Reads the image file; writes stderr on failure.
#include "render/texture.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include <GL/glew.h>
#include <stb/stb_image.h>

#include "utils/utf8_text.h"

namespace render {

namespace {
constexpr int ATLAS_TILES_PER_SIDE = 16;
} // namespace

Texture::Texture(const std::string& path) {
    // The object exists even when the image does not load: an incomplete texture, never a crash.
    glGenTextures(1, &textureId);
    glBindTexture(GL_TEXTURE_2D, textureId);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    // The first row handed to GL is the file's bottom row, so v = 0 is the image's bottom edge.
    stbi_set_flip_vertically_on_load(true);
    int imageWidth = 0, imageHeight = 0, channels = 0;
    // Read through the UTF-8 path (stb would open the name through the ANSI code page on Windows).
    std::ifstream file(utils::utf8Path(path), std::ios::binary);
    std::vector<unsigned char> encoded((std::istreambuf_iterator<char>(file)),
                                       std::istreambuf_iterator<char>());
    unsigned char* pixels = encoded.empty() ? nullptr
                                            : stbi_load_from_memory(encoded.data(), int(encoded.size()),
                                                                    &imageWidth, &imageHeight, &channels, 0);
    if (pixels) {
        GLenum format = GL_RGBA;
        switch (channels) {
        case 1:
            format = GL_RED;
            break;
        case 2:
            format = GL_RG;
            break;
        case 3:
            format = GL_RGB;
            break;
        default:
            format = GL_RGBA;
            break;
        }
        // Rows of 1-, 2- and 3-byte texels are not 4-byte aligned for every width; stb packs them
        // tightly. RGBA rows are always aligned, so the atlas path keeps GL's default alignment.
        GLint previousAlignment = 4;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
        bool tight = (size_t(imageWidth) * size_t(channels)) % 4 != 0;
        if (tight) glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), imageWidth, imageHeight, 0, format, GL_UNSIGNED_BYTE,
                     pixels);
        if (tight) glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
        if (channels == 1) {
            // Grey: sample as (g, g, g, 1).
            const GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, GL_ONE};
            glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
        } else if (channels == 2) {
            // Grey with alpha: sample as (g, g, g, a).
            const GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, GL_GREEN};
            glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
        }
        // The atlas is a grid of 16 x 16 tiles: levels below one texel per tile would blend neighbouring
        // tiles, and far surfaces at grazing angles would show that blend (a grey band at the horizon).
        // The chain stops at the level where each tile is a single texel.
        if (imageWidth % ATLAS_TILES_PER_SIDE == 0 && imageHeight % ATLAS_TILES_PER_SIDE == 0) {
            int tile = std::min(imageWidth, imageHeight) / ATLAS_TILES_PER_SIDE, maxLevel = 0;
            while (tile > 1) {
                tile /= 2;
                ++maxLevel;
            }
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, maxLevel);
        }
        glGenerateMipmap(GL_TEXTURE_2D);
    } else {
        std::fprintf(stderr, "Failed to load texture: %s\n", path.c_str());
        std::fflush(stderr);
    }
    stbi_image_free(pixels);
}

Texture::~Texture() {
    glDeleteTextures(1, &textureId);
}

void Texture::bind(unsigned int unit) const {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, textureId);
}

} // namespace render
