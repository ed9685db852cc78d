// Atlas texture: upload formats by channel count, the vertical flip, the sampling parameters, and the
// messages for missing or undecodable files. Writes its images into its own temporary directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "gl_fixture.h"
#include "render/texture.h"

namespace fs = std::filesystem;

namespace {

class TextureTest : public render_test::GlTest {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("quaderra-texture-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
        GlTest::TearDown();
    }
    // An image whose texel (x, y), y counted from the file's top row, has channel values
    // (x * 40 + c * 7 + y * 90) mod 256, so every texel and channel differs.
    std::string writeImage(const char* name, int w, int h, int channels) {
        std::vector<unsigned char> data;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < channels; ++c) data.push_back(fileValue(x, y, c));
        std::string path = (dir / name).string();
        EXPECT_TRUE(stbi_write_png(path.c_str(), w, h, channels, data.data(), w * channels));
        return path;
    }
    static unsigned char fileValue(int x, int y, int c) {
        return (unsigned char)((x * 40 + c * 7 + y * 90) % 256);
    }

    fs::path dir;
};

GLint level0(GLenum what) {
    GLint v = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, what, &v);
    return v;
}

struct FormatCase {
    const char* name;
    int channels;
    int width; // odd widths give rows that are not 4-byte aligned
    GLint internalFormat;
};

TEST_F(TextureTest, UploadsEveryChannelCountFlippedAndSamplesGreyAsGrey) {
    const FormatCase cases[] = {
        {"rgba", 4, 4, GL_RGBA}, {"rgb", 3, 3, GL_RGB}, {"grey", 1, 5, GL_RED}, {"grey+alpha", 2, 3, GL_RG}};
    const int h = 3;
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = writeImage((std::string(c.name) + ".png").c_str(), c.width, h, c.channels);
        testing::internal::CaptureStderr();
        render::Texture texture(path);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        texture.bind(0);
        EXPECT_EQ(level0(GL_TEXTURE_WIDTH), c.width);
        EXPECT_EQ(level0(GL_TEXTURE_HEIGHT), h);
        GLint internal = level0(GL_TEXTURE_INTERNAL_FORMAT);
        // Drivers may report the sized form of the requested base format.
        bool ok = internal == c.internalFormat || (c.internalFormat == GL_RGBA && internal == GL_RGBA8) ||
                  (c.internalFormat == GL_RGB && internal == GL_RGB8) ||
                  (c.internalFormat == GL_RED && internal == GL_R8) ||
                  (c.internalFormat == GL_RG && internal == GL_RG8);
        EXPECT_TRUE(ok) << std::hex << internal;
        GLint level1Width = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &level1Width);
        EXPECT_EQ(level1Width, std::max(1, c.width / 2)) << "mipmap chain built";

        // Read back as RGBA: the swizzle does not apply to glGetTexImage, so compare raw channels.
        std::vector<unsigned char> back(size_t(c.width) * h * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
        for (int row = 0; row < h; ++row)
            for (int x = 0; x < c.width; ++x)
                for (int ch = 0; ch < c.channels; ++ch) {
                    // GL row 0 (v = 0) is the file's bottom row.
                    int fileRow = h - 1 - row;
                    ASSERT_EQ(back[(size_t(row) * c.width + x) * 4 + ch], fileValue(x, fileRow, ch))
                        << "x " << x << " gl row " << row << " channel " << ch;
                }
        if (c.channels <= 2) {
            GLint swizzle[4] = {};
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
            EXPECT_EQ(swizzle[0], GL_RED);
            EXPECT_EQ(swizzle[1], GL_RED);
            EXPECT_EQ(swizzle[2], GL_RED);
            EXPECT_EQ(swizzle[3], c.channels == 1 ? GL_ONE : GL_GREEN);
        }
        GLint alignment = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        EXPECT_EQ(alignment, 4) << "unpack alignment restored";
    }
}

TEST_F(TextureTest, TheFilesTopLeftPixelIsAtTextureCoordinateZeroOne) {
    // 2 x 2: red top-left, green top-right, blue bottom-left, white bottom-right.
    const unsigned char data[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    std::string path = (dir / "corners.png").string();
    ASSERT_TRUE(stbi_write_png(path.c_str(), 2, 2, 4, data, 8));
    render::Texture texture(path);
    unsigned char back[16] = {};
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back);
    // Texel (0, 0) of the texture is (u, v) = (0, 0): the bottom-left of the file; the last row, v = 1.
    EXPECT_EQ(back[0], 0);
    EXPECT_EQ(back[2], 255) << "bottom-left blue at (0, 0)";
    EXPECT_EQ(back[8], 255);
    EXPECT_EQ(back[9], 0) << "top-left red at (0, 1)";

    GLint p = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &p);
    EXPECT_EQ(p, GL_REPEAT);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &p);
    EXPECT_EQ(p, GL_REPEAT);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &p);
    EXPECT_EQ(p, GL_NEAREST_MIPMAP_NEAREST);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &p);
    EXPECT_EQ(p, GL_NEAREST);
}

TEST_F(TextureTest, NoMipLevelOfTheAtlasBlendsNeighbouringTiles) {
    // A 256 x 256 atlas of solid tiles in eight colours, no two neighbours alike: every level the sampler
    // may reach holds only whole tiles' colours, down to the level of one texel per tile.
    const unsigned char palette[8][3] = {{255, 0, 0},   {0, 0, 255},   {0, 200, 0},  {255, 255, 0},
                                         {255, 0, 255}, {0, 255, 255}, {90, 60, 30}, {255, 255, 255}};
    auto colourOf = [&](int tileX, int tileY) { return palette[(tileX + 3 * tileY) % 8]; };
    const int size = 256, tile = 16;
    std::vector<unsigned char> data;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            for (int c = 0; c < 3; ++c) data.push_back(colourOf(x / tile, y / tile)[c]);
    const std::string path = (dir / "tiles.png").string();
    ASSERT_TRUE(stbi_write_png(path.c_str(), size, size, 3, data.data(), size * 3));
    render::Texture texture(path);
    texture.bind(0);
    GLint maxLevel = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
    EXPECT_EQ(maxLevel, 4) << "far surfaces still get the chain down to one texel per tile";
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (int level = 0; level <= std::min(maxLevel, 8); ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const int side = size >> level, texelsPerTile = tile >> level;
        std::vector<unsigned char> back(size_t(side) * side * 3);
        glGetTexImage(GL_TEXTURE_2D, level, GL_RGB, GL_UNSIGNED_BYTE, back.data());
        for (int row = 0; row < side; ++row)
            for (int x = 0; x < side; ++x) {
                // GL rows count from the file's bottom.
                const unsigned char* want = colourOf(x / texelsPerTile, (side - 1 - row) / texelsPerTile);
                const unsigned char* got = &back[(size_t(row) * side + x) * 3];
                ASSERT_TRUE(got[0] == want[0] && got[1] == want[1] && got[2] == want[2])
                    << "texel " << x << ", " << row << " is " << int(got[0]) << " " << int(got[1]) << " "
                    << int(got[2]);
            }
    }
}

TEST_F(TextureTest, MissingOrUndecodableFilesAreReportedAndKeepAnObject) {
    std::string garbage = (dir / "garbage.png").string();
    std::ofstream(garbage, std::ios::binary) << "this is not an image";
    for (const std::string& path : {(dir / "missing.png").string(), garbage}) {
        SCOPED_TRACE(path);
        testing::internal::CaptureStderr();
        GLuint id = 0;
        {
            render::Texture texture(path);
            id = texture.textureId;
            EXPECT_TRUE(glIsTexture(id));
            EXPECT_EQ(level0(GL_TEXTURE_WIDTH), 0);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to load texture: " + path + "\n");
        EXPECT_FALSE(glIsTexture(id)) << "the destructor deletes the object";
    }
}

TEST_F(TextureTest, BindSelectsTheUnit) {
    testing::internal::CaptureStderr();
    render::Texture texture((dir / "none.png").string());
    testing::internal::GetCapturedStderr();
    texture.bind(3);
    GLint active = 0, bound = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(active, GL_TEXTURE0 + 3);
    EXPECT_EQ(GLuint(bound), texture.textureId);
    glActiveTexture(GL_TEXTURE0);
}

} // namespace
