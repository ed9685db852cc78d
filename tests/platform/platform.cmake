quaderra_test(platform_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_events_test.cpp ${CMAKE_CURRENT_LIST_DIR}/process_test.cpp
  LIBS quaderra_platform)
