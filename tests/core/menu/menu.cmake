# The menu's command logic, without a window.
quaderra_test(menu_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/menu_test.cpp LIBS quaderra_menu TIMEOUT 30)
