# Fails unless the shared object exports exactly the functions of Tessoran.def and the host API.
# Run as: cmake -DLIBRARY=... -DDEF=... -DNM=... -P check_exports.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/def_exports.cmake)
tessoran_def_exports(${DEF} expected)
list(APPEND expected
  tessoran_create_window tessoran_window_user tessoran_destroy_window
  tessoran_set_message_box_handler tessoran_set_beep_handler tessoran_create_memory_dc
  tessoran_delete_dc tessoran_dc_pixel tessoran_dc_set_pixel tessoran_palette_entries
  tessoran_resource_counts tessoran_global_alloc tessoran_global_lock tessoran_global_unlock
  tessoran_global_free tessoran_send_message)
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE nm_out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" nm_lines "${nm_out}")
set(actual)
foreach(line IN LISTS nm_lines)
  if(line MATCHES " [A-Za-z] ([^ ]+)$")
    list(APPEND actual ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT expected)
list(SORT actual)
if(NOT expected STREQUAL actual)
  message(FATAL_ERROR "exports differ\n expected: ${expected}\n actual:   ${actual}")
endif()
