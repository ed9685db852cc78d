quaderra_test(mesher_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mesher_test.cpp
  LIBS quaderra_world quaderra_reference)
quaderra_test(detail_mesher_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/detail_mesher_test.cpp
  LIBS quaderra_world quaderra_reference)
quaderra_test(packed_quad_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/packed_quad_test.cpp
  LIBS quaderra_world)
