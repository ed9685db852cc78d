# The play-together message table and decoder, and the host and join sessions over a real relay.
quaderra_test(net_protocol_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/protocol_test.cpp
  LIBS quaderra_session ZLIB::ZLIB spdlog::spdlog)
quaderra_test(net_session_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_test.cpp
  LIBS quaderra_session spdlog::spdlog CONCURRENCY TIMEOUT 180)
