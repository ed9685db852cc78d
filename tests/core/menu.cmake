quaderra_test(menu_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/menu_test.cpp LIBS quaderra_menu TIMEOUT 30)
# tests/core/menu_e2e_test.cpp (the game binary under a private Xvfb with xdotool input) is not
# registered yet: its box and autosave cases do not pass reliably.
