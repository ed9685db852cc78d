# The menu's command logic (no window), and the window menu, full screen and autosave through the
# game binary under a private Xvfb with xdotool input (GL).
quaderra_test(menu_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/menu_test.cpp LIBS quaderra_menu TIMEOUT 30)
if(QUADERRA_GAME)
  quaderra_test(menu_e2e_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/menu_e2e_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/game_session.cpp LIBS X11 GL TIMEOUT 300)
  add_dependencies(menu_e2e_tests quaderra)
  quaderra_test(inventory_e2e_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/inventory_e2e_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/game_session.cpp LIBS quaderra_world nlohmann_json::nlohmann_json X11 GL
    TIMEOUT 300)
  add_dependencies(inventory_e2e_tests quaderra)
endif()
