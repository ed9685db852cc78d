quaderra_test(engine_loop_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_clock_test.cpp ${CMAKE_CURRENT_LIST_DIR}/options_test.cpp
  LIBS quaderra_logic)
if(QUADERRA_GAME)
  quaderra_test(game_binary_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/game_binary_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/game_session.cpp LIBS X11 GL TIMEOUT 300)
  add_dependencies(game_binary_tests quaderra)
endif()
