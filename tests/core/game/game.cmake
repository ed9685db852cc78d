# The player controller (pure input logic, collision and movement, flight, block removal and
# placement), the frame clock and the command-line options: no window.
quaderra_test(engine_loop_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_clock_test.cpp ${CMAKE_CURRENT_LIST_DIR}/options_test.cpp
  LIBS quaderra_game)
quaderra_test(player_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/player_test.cpp ${CMAKE_CURRENT_LIST_DIR}/player_collision_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/player_blocks_test.cpp
  LIBS quaderra_game quaderra_platform)
quaderra_test(settings_edit_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_edit_test.cpp LIBS quaderra_game)
