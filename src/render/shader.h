// Shader program: one linked vertex + fragment program with uniform setters by name.
// Main thread, while the GL context exists.
#pragma once

#include <cstdint>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace render {

/// The world program's built-in sources (451 and 513 characters).
extern const char* const WORLD_VERTEX_SHADER;
extern const char* const WORLD_FRAGMENT_SHADER;

class Shader {
  public:
    /// Compiles and links; problems are reported on stderr, never thrown.
    Shader(const char* vertexSource, const char* fragmentSource);
    ~Shader();
    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;

    void use() const;
    void setFloat(const std::string& name, float value) const;
    void setMat4(const std::string& name, const glm::mat4& value) const;
    void setVec4(const std::string& name, const glm::vec4& value) const;
    void setVec3(const std::string& name, const glm::vec3& value) const;
    void setVec2(const std::string& name, const glm::vec2& value) const;

    uint32_t programId = 0;

  private:
    void checkCompileErrors(uint32_t object, std::string type);
};

} // namespace render
