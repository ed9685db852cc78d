# Dependencies of the Windows cross build, under the same target names the Linux build gets from
# find_package / pkg-config:
# - GLFW, GLEW, Dear ImGui, libsodium, zstd and the stb coders: static libraries cross-built by
#   scripts/build-windows-deps.sh into QUADERRA_WINDOWS_DEPS (include/, lib/);
# - zlib: Debian's mingw build (libz-mingw-w64-dev), linked statically;
# - GLM, nlohmann-json, spdlog, fmt, Asio, miniaudio: header-only, from their Debian packages, seen
#   through a directory of links to exactly those headers (the host's whole /usr/include would put
#   Linux C headers in front of mingw's own).
set(QUADERRA_WINDOWS_DEPS "${PROJECT_SOURCE_DIR}/build/windows-deps" CACHE PATH
    "Prefix of the cross-built Windows dependencies (scripts/build-windows-deps.sh)")
set(QUADERRA_HOST_HEADERS "/usr/include" CACHE PATH "Where the Debian header-only packages put their headers")

set(deps "${QUADERRA_WINDOWS_DEPS}")
foreach(lib glfw3 glew32 imgui sodium zstd stb)
  if(NOT EXISTS "${deps}/lib/lib${lib}.a")
    message(FATAL_ERROR "${deps}/lib/lib${lib}.a is missing: run scripts/build-windows-deps.sh first "
                        "(scripts/install-deps.sh runs it)")
  endif()
endforeach()

set(header_dir "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${header_dir}")
foreach(entry glm nlohmann spdlog fmt asio asio.hpp stb miniaudio.h)
  if(NOT EXISTS "${QUADERRA_HOST_HEADERS}/${entry}")
    message(FATAL_ERROR "${QUADERRA_HOST_HEADERS}/${entry} not found: scripts/install-deps.sh installs the "
                        "header packages")
  endif()
  if(NOT EXISTS "${header_dir}/${entry}")
    file(CREATE_LINK "${QUADERRA_HOST_HEADERS}/${entry}" "${header_dir}/${entry}" SYMBOLIC)
  endif()
endforeach()

function(quaderra_windows_target name)
  cmake_parse_arguments(ARG "" "" "INCLUDES;LIBS;DEFINES" ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${name} SYSTEM INTERFACE ${ARG_INCLUDES})
  target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  target_compile_definitions(${name} INTERFACE ${ARG_DEFINES})
endfunction()

find_package(Threads REQUIRED)
quaderra_windows_target(OpenGL::GL LIBS opengl32 gdi32)
quaderra_windows_target(glm::glm INCLUDES "${header_dir}")
quaderra_windows_target(nlohmann_json::nlohmann_json INCLUDES "${header_dir}")
quaderra_windows_target(fmt::fmt INCLUDES "${header_dir}" DEFINES FMT_HEADER_ONLY)
quaderra_windows_target(spdlog::spdlog INCLUDES "${header_dir}" LIBS fmt::fmt)
quaderra_windows_target(PkgConfig::STB INCLUDES "${header_dir}" LIBS "${deps}/lib/libstb.a")
set(mingw_zlib "/usr/${QUADERRA_MINGW_TRIPLE}/lib/libz.a")
if(NOT EXISTS "${mingw_zlib}")
  message(FATAL_ERROR "${mingw_zlib} not found: scripts/install-deps.sh installs libz-mingw-w64-dev")
endif()
quaderra_windows_target(ZLIB::ZLIB LIBS "${mingw_zlib}")
quaderra_windows_target(PkgConfig::ZSTD INCLUDES "${deps}/include" LIBS "${deps}/lib/libzstd.a")
quaderra_windows_target(PkgConfig::SODIUM INCLUDES "${deps}/include" LIBS "${deps}/lib/libsodium.a"
                        DEFINES SODIUM_STATIC)
quaderra_windows_target(PkgConfig::GLFW INCLUDES "${deps}/include" LIBS "${deps}/lib/libglfw3.a" gdi32 user32
                        shell32)
quaderra_windows_target(PkgConfig::GLEW INCLUDES "${deps}/include" LIBS "${deps}/lib/libglew32.a" OpenGL::GL
                        DEFINES GLEW_STATIC)
quaderra_windows_target(PkgConfig::IMGUI INCLUDES "${deps}/include/imgui" LIBS "${deps}/lib/libimgui.a"
                        PkgConfig::GLFW OpenGL::GL imm32)
# Asio over Winsock, for Windows 10 and later. Asio's headers pull in <windows.h>: without its
# min/max macros and the rarely used parts.
add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
link_libraries(ws2_32 mswsock)
set(ASIO_INCLUDE_DIR "${header_dir}")
set(MINIAUDIO_INCLUDE_DIR "${header_dir}")
