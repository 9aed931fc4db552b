# Writes a module-definition file that names each export of DEF with its __stdcall decoration
# (newdib -> newdib@20), taken from the symbols that LIBRARY defines. dlltool --kill-at makes
# from it the import library that maps the decorated symbols WINAPI callers reference to the
# plain names the DLL exports.
# Run as: cmake -DDEF=... -DLIBRARY=... -DNM=... -DOUTPUT=... -P stdcall_def.cmake
include(${CMAKE_CURRENT_LIST_DIR}/def_exports.cmake)
tessoran_def_exports(${DEF} names)
file(STRINGS ${DEF} library_line REGEX "^[ \t]*LIBRARY")

execute_process(COMMAND ${NM} --defined-only ${LIBRARY} OUTPUT_VARIABLE nm_out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
# i386 C symbols carry a leading underscore: _newdib@20 is newdib@20 in a .def.
string(REGEX MATCHALL "[ \t][TtDdRrBb] _[A-Za-z_][A-Za-z0-9_]*(@[0-9]+)?" symbols "${nm_out}")
set(defined)
foreach(symbol IN LISTS symbols)
  string(REGEX REPLACE "^.* _" "" symbol "${symbol}")
  list(APPEND defined ${symbol})
endforeach()

set(text "; Generated from ${DEF}; do not edit.\n${library_line}\nEXPORTS\n")
foreach(name IN LISTS names)
  set(found ${defined})
  list(FILTER found INCLUDE REGEX "^${name}(@[0-9]+)?$")
  list(REMOVE_DUPLICATES found)
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${DEF} exports ${name}, but ${LIBRARY} defines ${count} matching symbols: ${found}")
  endif()
  if(NOT found MATCHES "@")
    message(FATAL_ERROR "${name} is not __stdcall: define it as TESSORAN_API, as the header declares it")
  endif()
  string(APPEND text "    ${found}\n")
endforeach()
file(WRITE ${OUTPUT}.tmp "${text}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
