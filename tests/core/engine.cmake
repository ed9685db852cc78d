# The game binary end to end: start-up and options, the platform's edges (quit signals, failed saves
# shown, assets beside the program), real input events, the window menu, full screen and autosave, the
# inventory screen, water and circuits, streaming, generated terrain, and playing together, each under
# a private Xvfb with xdotool input (GL).
if(QUADERRA_GAME)
  set(game_session ${PROJECT_SOURCE_DIR}/tests/support/game_session.cpp)
  quaderra_test(game_binary_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/game_binary_test.cpp ${game_session}
    LIBS X11 GL TIMEOUT 300)
  quaderra_test(input_e2e_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_e2e_test.cpp ${game_session}
    LIBS PkgConfig::STB X11 GL TIMEOUT 300)
  quaderra_test(menu_e2e_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/menu_e2e_test.cpp ${game_session}
    LIBS X11 GL TIMEOUT 300)
  quaderra_test(inventory_e2e_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/inventory_e2e_test.cpp ${game_session}
    LIBS quaderra_world nlohmann_json::nlohmann_json X11 GL TIMEOUT 300)
  quaderra_test(world_play_e2e_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/world_play_e2e_test.cpp ${game_session}
    LIBS quaderra_world X11 GL TIMEOUT 400)
  quaderra_test(streaming_e2e_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/streaming_e2e_test.cpp ${game_session}
    LIBS X11 GL TIMEOUT 300)
  quaderra_test(terrain_e2e_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/terrain_e2e_test.cpp ${game_session}
    LIBS X11 GL TIMEOUT 300)
  quaderra_test(net_engine_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_net_test.cpp ${game_session}
    LIBS quaderra_net PkgConfig::STB X11 GL TIMEOUT 300)
  quaderra_test(net_play_e2e_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/play_together_e2e_test.cpp ${game_session}
    LIBS quaderra_net PkgConfig::STB X11 GL TIMEOUT 400)
  quaderra_test(platform_e2e_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_e2e_test.cpp ${game_session}
    LIBS X11 GL TIMEOUT 300)
  quaderra_test(settings_e2e_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_e2e_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/loading_e2e_test.cpp ${game_session} LIBS PkgConfig::STB X11 GL TIMEOUT 300)
  # The dedicated server runs without any X server; its joiners are headless, in the test's process.
  quaderra_test(server_e2e_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_e2e_test.cpp ${game_session}
    LIBS quaderra_session X11 TIMEOUT 300)
  foreach(test game_binary_tests platform_e2e_tests server_e2e_tests input_e2e_tests menu_e2e_tests
          inventory_e2e_tests world_play_e2e_tests streaming_e2e_tests terrain_e2e_tests net_engine_tests
          net_play_e2e_tests settings_e2e_tests)
    add_dependencies(${test} quaderra)
    # The session reads the chunk files the game wrote, raw or compressed.
    target_link_libraries(${test} PRIVATE quaderra_save)
  endforeach()
endif()
