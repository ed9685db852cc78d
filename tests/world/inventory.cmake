# The inventory screen's edits (palette, full stacks, swap, clear).
quaderra_test(inventory_edit_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/inventory_edit_test.cpp
  LIBS quaderra_world nlohmann_json::nlohmann_json)
