# One place for the warnings and the sanitizer flags every target gets.
set(QUADERRA_WARNINGS -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)
# No fused multiply-adds: the fast paths must produce bit-identical floats to the straightforward
# forms, and mob movement the same numbers on every platform.
add_compile_options(-ffp-contract=off)

if(QUADERRA_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(QUADERRA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(QUADERRA_FUZZ)
  # The libraries under test carry coverage instrumentation too, or libFuzzer could not steer by their branches.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# quaderra_setup(target): warnings on, the repository's src/ on the include path.
function(quaderra_setup target)
  target_compile_options(${target} PRIVATE ${QUADERRA_WARNINGS})
endfunction()

# quaderra_library(name DEPS ...): a static library of every .cpp in the current folder.
function(quaderra_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    # A folder whose code is still to come: headers only for now.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  quaderra_setup(${name})
endfunction()
