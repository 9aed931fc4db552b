# Copies the decorated module-definition file for installation, with a comment that says what it
# is for instead of the build folder's note on where it came from.
# Run as: cmake -DINPUT=... -DOUTPUT=... -P dist_def.cmake
file(STRINGS ${INPUT} lines)
string(CONCAT text "; The exports of Tessoran.dll with their __stdcall decorations (newdib@20 for newdib).\n"
       "; An import library that maps them to the plain exports: dlltool -k -d Tessoran.def -l ...\n")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^;")
    string(APPEND text "${line}\n")
  endif()
endforeach()
file(WRITE ${OUTPUT} "${text}")
