# World model core: block registry, chunks, the chunk map, lighting, start area and ray cast.
quaderra_test(block_registry_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/block_registry_test.cpp LIBS quaderra_world quaderra_utils)
quaderra_test(chunk_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/chunk_test.cpp LIBS quaderra_world)
quaderra_test(chunk_sections_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/chunk_sections_test.cpp LIBS quaderra_world quaderra_reference)
quaderra_test(world_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/world_test.cpp LIBS quaderra_world)
quaderra_test(lighting_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/lighting_test.cpp LIBS quaderra_world quaderra_reference
  TIMEOUT 300)
quaderra_test(terrain_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/terrain_test.cpp LIBS quaderra_world quaderra_reference
  TIMEOUT 300)
quaderra_test(raycast_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/raycast_test.cpp ${CMAKE_CURRENT_LIST_DIR}/raycast_march_test.cpp
  LIBS quaderra_world)
quaderra_test(chunk_stream_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/chunk_stream_test.cpp LIBS quaderra_world quaderra_reference)
quaderra_test(terrain_generator_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/terrain_generator_test.cpp LIBS quaderra_world
  TIMEOUT 300)
quaderra_test(cell_check_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cell_check_test.cpp LIBS quaderra_world)
quaderra_test(world_limits_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/world_limits_test.cpp LIBS quaderra_world)
