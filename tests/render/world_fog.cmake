# Distance fog of the world program (GL) and frustum culling.
if(QUADERRA_GAME)
  quaderra_test(world_fog_tests GL
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/world_fog_test.cpp
    LIBS quaderra_render PkgConfig::GLFW)
endif()
quaderra_test(frustum_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/frustum_test.cpp LIBS quaderra_render)
