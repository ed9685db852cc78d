quaderra_test(mesher_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mesher_test.cpp
  LIBS quaderra_world quaderra_reference)
