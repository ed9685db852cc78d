# Relay frames, the relay server and its client, and the relay under load.
quaderra_test(net_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/packet_test.cpp ${CMAKE_CURRENT_LIST_DIR}/server_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/client_test.cpp
  LIBS quaderra_net TIMEOUT 180)
quaderra_test(net_load_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/load_test.cpp
  LIBS quaderra_net TIMEOUT 300)
quaderra_test(net_relay_extension_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/relay_extension_test.cpp ${CMAKE_CURRENT_LIST_DIR}/seal_test.cpp
  LIBS quaderra_net CONCURRENCY TIMEOUT 180)
