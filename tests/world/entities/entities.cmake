quaderra_test(entity_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_test.cpp ${CMAKE_CURRENT_LIST_DIR}/mobs_test.cpp
  LIBS quaderra_entities)
