# The include roots keep the layers apart: a source that links one library sees the headers of that
# library and of what it links, and nothing else, nested folders included. Each row compiles one
# include against one library as a target outside the normal build; the rows marked "hidden" must
# fail because the header is not found, the "seen" rows must compile (so a broken set-up cannot pass
# the hidden ones).
set(layering_rows
  # name                      library             header                              expect
  "world_sees_own            quaderra_world      world/world.h                        seen"
  "entities_see_world        quaderra_entities   world/entities/mobs.h                seen"
  "world_hides_entities      quaderra_world      world/entities/mobs.h                hidden"
  "net_hides_session         quaderra_net        session/protocol.h                   hidden"
  "session_sees_net          quaderra_session    core/net/packet.h                    seen"
  "stream_hides_engine       quaderra_stream     core/engine.h                        hidden"
  "game_hides_stream         quaderra_game       core/stream/chunk_streamer.h         hidden"
  "platform_hides_os         quaderra_platform   os/os_files.h                        hidden"
  "save_sees_os              quaderra_save       os/os_files.h                        seen"
  "render_hides_save         quaderra_render     save/save_manager.h                  hidden")
if(QUADERRA_GAME)
  list(APPEND layering_rows
    "ui_hides_render         quaderra_ui         render/shader.h                      hidden"
    "core_sees_ui            quaderra_core       ui/ui_layer.h                        seen")
endif()
foreach(row ${layering_rows})
  string(REGEX REPLACE " +" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 library)
  list(GET fields 2 header)
  list(GET fields 3 expect)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/layering/${name}.cpp)
  file(WRITE ${source} "#include \"${header}\"\nint layeringProbe_${name}() { return 0; }\n")
  add_library(layering_${name} OBJECT EXCLUDE_FROM_ALL ${source})
  target_link_libraries(layering_${name} PRIVATE ${library})
  add_test(NAME Layering.${name}
    COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target layering_${name})
  # One build of the tree at a time: ninja keeps one log per build folder.
  set_tests_properties(Layering.${name} PROPERTIES RESOURCE_LOCK build_tree TIMEOUT 120 LABELS unit)
  if(expect STREQUAL "hidden")
    # Failing is not enough: it must fail because the header cannot be found (gcc's and clang's words).
    set_tests_properties(Layering.${name} PROPERTIES
      PASS_REGULAR_EXPRESSION "${header}: No such file or directory|'${header}' file not found")
  endif()
endforeach()
