# The meshing pipeline and chunk streaming through the real world, windowless (also under
# ThreadSanitizer).
quaderra_test(mesh_pipeline_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mesh_pipeline_test.cpp
  LIBS quaderra_stream quaderra_reference CONCURRENCY)
quaderra_test(mesh_storm_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mesh_storm_test.cpp
  LIBS quaderra_stream quaderra_reference CONCURRENCY TIMEOUT 600)
quaderra_test(chunk_streamer_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/chunk_streamer_test.cpp
  LIBS quaderra_stream CONCURRENCY TIMEOUT 600)
quaderra_test(terrain_streaming_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/terrain_streaming_test.cpp
  LIBS quaderra_stream CONCURRENCY TIMEOUT 300)
