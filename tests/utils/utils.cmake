quaderra_test(utils_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_pool_test.cpp ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log_text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utf8_text_test.cpp ${CMAKE_CURRENT_LIST_DIR}/texts_test.cpp
  LIBS quaderra_utils CONCURRENCY)
