quaderra_test(tick_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tick_test.cpp
  LIBS quaderra_world quaderra_reference
  TIMEOUT 300)
