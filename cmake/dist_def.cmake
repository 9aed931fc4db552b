# Copies the decorated module-definition file for installation, with a comment that says what it
# is for instead of the build folder's note on where it came from.
# Run as: cmake -DINPUT=... -DOUTPUT=... -P dist_def.cmake
file(STRINGS ${INPUT} lines)
set(text "; The exports of Tessoran.dll with their __stdcall decorations. Visual C++ users make an\n"
         "; import library from it: lib /def:Tessoran.def /machine:x86\n")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^;")
    string(APPEND text "${line}\n")
  endif()
endforeach()
file(WRITE ${OUTPUT} "${text}")
