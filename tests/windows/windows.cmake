# The Windows program under Wine, against this build's game (GL, X input). Label "windows": outside
# the default test sets, run by scripts/check-windows.sh once the .exe is built and a Wine prefix is
# ready; one Wine prefix, so one test at a time.
if(QUADERRA_GAME AND NOT WIN32)
  add_executable(windows_wine_tests ${CMAKE_CURRENT_LIST_DIR}/wine_test.cpp ${CMAKE_CURRENT_LIST_DIR}/x_probe.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/game_session.cpp)
  target_link_libraries(windows_wine_tests PRIVATE X11 GL PkgConfig::STB spdlog::spdlog quaderra_save GTest::gtest
                        GTest::gtest_main)
  target_include_directories(windows_wine_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(windows_wine_tests PRIVATE QUADERRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUADERRA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  quaderra_setup(windows_wine_tests)
  add_dependencies(windows_wine_tests quaderra)
  gtest_discover_tests(windows_wine_tests WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 600 LABELS windows RESOURCE_LOCK wine_prefix)
endif()
