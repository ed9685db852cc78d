quaderra_test(mesh_pipeline_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mesh_pipeline_test.cpp
  LIBS quaderra_pipeline quaderra_reference CONCURRENCY)
quaderra_test(mesh_storm_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mesh_storm_test.cpp
  LIBS quaderra_pipeline quaderra_reference CONCURRENCY TIMEOUT 600)
