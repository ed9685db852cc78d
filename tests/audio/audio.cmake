quaderra_test(audio_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_test.cpp LIBS quaderra_audio TIMEOUT 60)
