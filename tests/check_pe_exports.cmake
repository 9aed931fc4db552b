# Fails unless LIBRARY is a PE32 i386 DLL named Tessoran.dll whose export table lists exactly
# the functions of DEF, undecorated, and whose imports are Windows' own DLLs only (the GCC and
# C++ runtimes linked in, not needed beside it).
# Run as: cmake -DLIBRARY=... -DDEF=... -DOBJDUMP=... -P check_pe_exports.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/def_exports.cmake)
tessoran_def_exports(${DEF} expected)

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${LIBRARY}")
endif()
set(problems)
if(NOT dump MATCHES "file format pei-i386" OR NOT dump MATCHES "\nMagic[ \t]+010b[ \t]+\\(PE32\\)")
  list(APPEND problems "not a PE32 i386 image")
endif()
string(REGEX MATCH "\nCharacteristics 0x([0-9a-fA-F]+)" characteristics "${dump}")
math(EXPR is_dll "0x0${CMAKE_MATCH_1} & 0x2000")  # IMAGE_FILE_DLL
if(NOT is_dll)
  list(APPEND problems "not flagged as a DLL")
endif()
if(NOT dump MATCHES "\nName[ \t]+[0-9a-fA-F]+ Tessoran\\.dll\n")
  list(APPEND problems "the export directory does not name Tessoran.dll")
endif()

# The names follow the "[Ordinal/Name Pointer] Table" heading as "\t[   0] name".
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([ \t]+\\[ *[0-9]+\\] [^\n]+\n)*" table "${dump}")
string(REGEX MATCHALL "\n[ \t]+\\[ *[0-9]+\\] [^\n]+" entries "${table}")
set(actual)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^.*\\] " "" name "${entry}")
  list(APPEND actual "${name}")
endforeach()
list(SORT expected)
list(SORT actual)
if(NOT expected STREQUAL actual)
  list(APPEND problems "exports differ\n expected: ${expected}\n actual:   ${actual}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(import IN LISTS imports)
  string(SUBSTRING "${import}" 10 -1 dll)
  string(TOLOWER "${dll}" dll)
  if(NOT dll MATCHES "^(kernel32|user32|gdi32|msvcrt|advapi32)\\.dll$")
    list(APPEND problems "imports ${dll}, which Windows does not provide")
  endif()
endforeach()

if(problems)
  string(REPLACE ";" "\n" problems "${problems}")
  message(FATAL_ERROR "${LIBRARY}:\n${problems}")
endif()
