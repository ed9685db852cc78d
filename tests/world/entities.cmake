quaderra_test(entity_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/entities/registry_test.cpp ${CMAKE_CURRENT_LIST_DIR}/entities/mobs_test.cpp
  LIBS quaderra_world)
