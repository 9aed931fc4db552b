# tessoran_def_exports(DEF OUT): the export names of a module-definition file, in order, into
# the list OUT. Comments (from ";") and the LIBRARY line are skipped. Shared by the build (the
# Linux version script) and the export checks and import-library script run with cmake -P.
function(tessoran_def_exports def out)
  file(STRINGS ${def} def_lines)
  set(names)
  set(in_exports FALSE)
  foreach(line IN LISTS def_lines)
    string(REGEX REPLACE ";.*$" "" line "${line}")
    string(STRIP "${line}" line)
    if(line MATCHES "^EXPORTS")
      set(in_exports TRUE)
    elseif(in_exports AND line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()
