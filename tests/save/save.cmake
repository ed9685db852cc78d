quaderra_test(save_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/save_manager_test.cpp ${CMAKE_CURRENT_LIST_DIR}/player_data_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/atomic_file_test.cpp ${CMAKE_CURRENT_LIST_DIR}/world_restart_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/unreadable_files_test.cpp ${CMAKE_CURRENT_LIST_DIR}/mob_file_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/chunk_codec_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/world_info_test.cpp ${CMAKE_CURRENT_LIST_DIR}/save_failure_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/player_state_test.cpp ${CMAKE_CURRENT_LIST_DIR}/cell_check_file_test.cpp
  LIBS quaderra_save quaderra_world
  TIMEOUT 240)
quaderra_test(save_writer_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/save_writer_test.cpp
  LIBS quaderra_save quaderra_world CONCURRENCY)
quaderra_test(player_check_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/player_check_test.cpp
  LIBS quaderra_save quaderra_stream quaderra_game
  TIMEOUT 240)
