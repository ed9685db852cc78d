# One place for the warnings and the sanitizer flags every target gets.
option(QUADERRA_WERROR "Treat warnings as errors (the presets turn it on)" OFF)
set(QUADERRA_WARNINGS -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)
if(QUADERRA_WERROR)
  list(APPEND QUADERRA_WARNINGS -Werror)
endif()
# No fused multiply-adds: the fast paths must produce bit-identical floats to the straightforward
# forms, and mob movement the same numbers on every platform.
add_compile_options(-ffp-contract=off)

# Sanitizer builds are optimised but keep their asserts: a checked build that compiled them out would
# test less than the debug build does.
if(QUADERRA_SANITIZE)
  add_compile_options(-UNDEBUG)
endif()

# The standard library checks its own preconditions (an index past a vector's end, front() of an
# empty container) in the builds that are there to find faults; release builds stay unchecked.
if(QUADERRA_SANITIZE OR CMAKE_BUILD_TYPE STREQUAL "Debug")
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
endif()

if(QUADERRA_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(QUADERRA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # gcc warns that ThreadSanitizer cannot see standalone fences, which Asio's executors use. The
    # fences it means sit inside Asio's own headers; the game's own code uses none.
    add_compile_options(-Wno-tsan)
  endif()
  add_link_options(-fsanitize=thread)
endif()

if(QUADERRA_FUZZ)
  # The libraries under test carry coverage instrumentation too, or libFuzzer could not steer by their branches.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# quaderra_setup(target): warnings on.
function(quaderra_setup target)
  target_compile_options(${target} PRIVATE ${QUADERRA_WARNINGS})
endfunction()

# quaderra_expose(target [INTERFACE]): puts the current folder's headers, under their path below src/,
# on the include path of `target` and of whatever links it, and nothing else. Each library gets an
# include root of its own in the build tree holding one link per header of its folder (not the folder:
# a library nested in another's folder must not show through it), so a header of a library that is not
# linked cannot be found, and a layer that reaches upwards fails to compile.
function(quaderra_expose target)
  cmake_parse_arguments(ARG "INTERFACE" "" "" ${ARGN})
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  set(folder ${root}/${relative})
  if(IS_SYMLINK ${folder})
    # A build tree from before the per-header links: its folder link exposed nested libraries.
    file(REMOVE ${folder})
  endif()
  file(MAKE_DIRECTORY ${folder})
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(header ${headers})
    get_filename_component(name ${header} NAME)
    if(NOT EXISTS ${folder}/${name})
      file(CREATE_LINK ${header} ${folder}/${name} SYMBOLIC)
    endif()
  endforeach()
  if(ARG_INTERFACE)
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# quaderra_library(name DEPS ...): a static library of every .cpp in the current folder.
function(quaderra_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    # A folder of headers only.
    add_library(${name} INTERFACE)
    quaderra_expose(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  quaderra_expose(${name})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  quaderra_setup(${name})
endfunction()
