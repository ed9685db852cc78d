// Texture atlas: one image file in a 2D texture, nearest sampling with mipmaps. Main thread.
#pragma once

#include <cstdint>
#include <string>

namespace render {

class Texture {
  public:
    /// Loads the image; a missing or undecodable file is reported on stderr, never thrown.
    explicit Texture(const std::string& path);
    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    void bind(unsigned int unit) const;

    uint32_t textureId = 0;
};

} // namespace render
