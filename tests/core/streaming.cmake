# Chunk streaming through the real world and pipeline, windowless (also under ThreadSanitizer).
quaderra_test(chunk_streamer_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/chunk_streamer_test.cpp
  LIBS quaderra_pipeline CONCURRENCY TIMEOUT 600)
