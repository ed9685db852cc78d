quaderra_test(net_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/packet_test.cpp ${CMAKE_CURRENT_LIST_DIR}/server_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/client_test.cpp
  LIBS quaderra_net TIMEOUT 180)
quaderra_test(net_protocol_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/protocol_test.cpp
  LIBS quaderra_protocol ZLIB::ZLIB spdlog::spdlog)
quaderra_test(net_session_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_test.cpp
  LIBS quaderra_session spdlog::spdlog CONCURRENCY TIMEOUT 180)
quaderra_test(net_load_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/load_test.cpp
  LIBS quaderra_net TIMEOUT 300)
if(TARGET quaderra)
  quaderra_test(net_engine_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_net_test.cpp ${PROJECT_SOURCE_DIR}/tests/support/game_session.cpp
    LIBS quaderra_net PkgConfig::STB X11 GL TIMEOUT 300)
  add_dependencies(net_engine_tests quaderra)
endif()
if(QUADERRA_GAME)
  quaderra_test(net_play_e2e_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/play_together_e2e_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/game_session.cpp LIBS quaderra_net PkgConfig::STB X11 GL TIMEOUT 400)
  add_dependencies(net_play_e2e_tests quaderra)
endif()
