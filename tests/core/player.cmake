# The player controller and the input event record: pure input logic, collision and movement, flight,
# block removal and placement (no window), and the game driven by real input events (GL).
quaderra_test(player_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/player_test.cpp ${CMAKE_CURRENT_LIST_DIR}/player_collision_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/player_blocks_test.cpp
  LIBS quaderra_logic quaderra_platform)
if(QUADERRA_GAME)
  quaderra_test(input_e2e_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_e2e_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/game_session.cpp LIBS PkgConfig::STB X11 GL TIMEOUT 300)
  add_dependencies(input_e2e_tests quaderra)
endif()
