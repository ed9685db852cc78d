# Chunk streaming through the real world and pipeline, windowless (also under ThreadSanitizer).
quaderra_test(chunk_streamer_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/chunk_streamer_test.cpp
  LIBS quaderra_pipeline CONCURRENCY TIMEOUT 600)
if(QUADERRA_GAME)
  quaderra_test(streaming_e2e_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/streaming_e2e_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/game_session.cpp LIBS X11 GL TIMEOUT 300)
  add_dependencies(streaming_e2e_tests quaderra)
endif()
