# What goes next to the program in its build folder, on every system: the licences of the libraries
# it links (LICENSES/, one text per library, from the Debian packages and from the cross-built
# Windows libraries' source packages) and a link to the assets, so the program started from another
# folder finds its files next to itself. On Windows also its resources (icon, manifest, version).

# quaderra_program_folder(target): fills the folder of `target` (the current binary directory).
function(quaderra_program_folder target)
  set(folder ${CMAKE_CURRENT_BINARY_DIR})
  if(NOT EXISTS ${folder}/assets)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/assets ${folder}/assets SYMBOLIC)
  endif()

  # "name|candidate,candidate": the first candidate file that exists is taken
  set(doc /usr/share/doc)
  if(WIN32)
    set(deps "${QUADERRA_WINDOWS_DEPS}/licenses")
    set(licenses
      "GLFW|${deps}/glfw3.txt" "GLEW|${deps}/glew.txt" "Dear-ImGui|${deps}/imgui.txt"
      "libsodium|${deps}/libsodium.txt" "stb|${deps}/stb.txt" "zlib|${doc}/libz-mingw-w64/copyright"
      "mingw-w64-runtime|${doc}/mingw-w64-common/copyright" "GCC-runtime|${doc}/gcc-mingw-w64-base/copyright")
  else()
    set(licenses
      "GLFW|${doc}/libglfw3/copyright" "GLEW|${doc}/libglew2.2/copyright,${doc}/libglew-dev/copyright"
      "Dear-ImGui|${doc}/libimgui-dev/copyright" "libsodium|${doc}/libsodium23/copyright,${doc}/libsodium-dev/copyright"
      "stb|${doc}/libstb0/copyright,${doc}/libstb-dev/copyright" "zlib|${doc}/zlib1g/copyright"
      "zstd|${doc}/libzstd1/copyright" "GCC-runtime|${doc}/libstdc++6/copyright")
  endif()
  list(APPEND licenses
    "GLM|${doc}/libglm-dev/copyright" "nlohmann-json|${doc}/nlohmann-json3-dev/copyright"
    "spdlog|${doc}/libspdlog-dev/copyright" "fmt|${doc}/libfmt-dev/copyright"
    "Asio|${doc}/libasio-dev/copyright" "miniaudio|${doc}/libminiaudio-dev/copyright")
  file(MAKE_DIRECTORY ${folder}/LICENSES)
  foreach(entry ${licenses})
    string(REPLACE "|" ";" fields "${entry}")
    string(REPLACE "," ";" fields "${fields}")
    list(POP_FRONT fields name)
    set(found "")
    foreach(candidate ${fields})
      if(NOT found AND EXISTS "${candidate}")
        set(found "${candidate}")
      endif()
    endforeach()
    if(found)
      configure_file("${found}" ${folder}/LICENSES/${name}.txt COPYONLY)
    else()
      message(WARNING "No licence text for ${name} (looked at ${fields}): LICENSES/ lacks it")
    endif()
  endforeach()

  if(WIN32)
    set(QUADERRA_RESOURCE_DIR ${PROJECT_SOURCE_DIR}/src/core/windows)
    set(QUADERRA_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.0")
    set(QUADERRA_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},0,0")
    set(QUADERRA_MANIFEST ${folder}/quaderra.manifest)
    configure_file(${QUADERRA_RESOURCE_DIR}/quaderra.manifest ${QUADERRA_MANIFEST} @ONLY)
    configure_file(${QUADERRA_RESOURCE_DIR}/quaderra.rc.in ${folder}/quaderra.rc @ONLY)
    target_sources(${target} PRIVATE ${folder}/quaderra.rc)
    set_property(SOURCE ${folder}/quaderra.rc APPEND PROPERTY OBJECT_DEPENDS
      ${QUADERRA_RESOURCE_DIR}/quaderra.ico ${QUADERRA_MANIFEST})
  endif()
endfunction()
