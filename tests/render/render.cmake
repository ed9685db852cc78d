# Render resources against real OpenGL (Mesa under Xvfb), and the running game's frames by pixel rules.
if(QUADERRA_GAME)
  quaderra_test(render_tests GL
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/shader_test.cpp ${CMAKE_CURRENT_LIST_DIR}/texture_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/mesh_store_test.cpp ${CMAKE_CURRENT_LIST_DIR}/hud_test.cpp
    LIBS quaderra_render PkgConfig::GLFW)
  quaderra_test(packed_picture_tests GL TIMEOUT 300
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/packed_picture_test.cpp
    LIBS quaderra_render PkgConfig::GLFW)
  quaderra_test(sky_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/sky_test.cpp LIBS quaderra_render)
  quaderra_test(mob_render_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/mob_renderer_test.cpp LIBS quaderra_render)
  quaderra_test(render_frame_tests GL TIMEOUT 300
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/game_session.cpp
    LIBS PkgConfig::STB glm::glm quaderra_save X11 GL)
  add_dependencies(render_frame_tests quaderra)
endif()
