# Makes the Windows zip with cpack and follows its USAGE.txt as a user would, knowing nothing
# else about it: the zip holds exactly the files the list names; the MinGW command line, run in
# the unpacked folder, builds the C consumer as app.c; the consumer's CMake project is
# cross-built with the folder on CMAKE_PREFIX_PATH; when the build made Tessoran.lib, the
# consumer is linked through it too. Each program runs under Wine in a folder of its own that
# holds it and only the DLLs the text says to put beside it; tessoran.exe runs from bin\.
# Run as: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DSCRATCH=... -DVERSION=... [-DMSVC_LIB=...]
#         -DEMULATOR=wine-run|prefix -DGENERATOR=... -DTOOLCHAIN=... -P check_zip.cmake

cmake_minimum_required(VERSION 3.25)

function(run out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr
                  WORKING_DIRECTORY ${working_dir})
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${command}\n${stdout}${stderr}")
  endif()
  set(${out} "${stdout}" PARENT_SCOPE)
endfunction()

string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
set(working_dir ${SCRATCH})
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/unpacked)
run(ignored cpack -G ZIP --config ${BUILD_DIR}/CPackConfig.cmake -B ${SCRATCH}/packages)
set(zip ${SCRATCH}/packages/Tessoran-${VERSION}-win32.zip)
if(NOT EXISTS ${zip})
  message(FATAL_ERROR "cpack made no ${zip}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${SCRATCH}/unpacked)
set(tree ${SCRATCH}/unpacked/Tessoran-${VERSION}-win32)
if(NOT EXISTS ${tree}/USAGE.txt)
  message(FATAL_ERROR "the zip has no Tessoran-${VERSION}-win32/USAGE.txt")
endif()
file(READ ${tree}/USAGE.txt usage)
string(REPLACE "\r\n" "\n" usage "${usage}")
# Sentences, with their line breaks and indents as single spaces.
string(REGEX REPLACE "\n *" " " prose "${usage}")

# The list at the top: "  path   what it is", a path ending in \ a folder.
# (Backslashes become slashes first: in a CMake list, one before a separator would join two.)
string(REGEX MATCH "\n\n(  [^\n]+\n)+" listing "${usage}")
string(REPLACE "\\" "/" listing "${listing}")
string(REGEX MATCHALL "\n  [^ \n]+" listed "${listing}")
list(TRANSFORM listed REPLACE "^\n  " "")
if(NOT listed)
  message(FATAL_ERROR "USAGE.txt lists no files:\n${usage}")
endif()
set(listed_files ${listed})
list(FILTER listed_files EXCLUDE REGEX "/$")
set(listed_folders ${listed})
list(FILTER listed_folders INCLUDE REGEX "/$")
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/*)
foreach(file IN LISTS listed_files)
  if(NOT EXISTS ${tree}/${file} OR IS_DIRECTORY ${tree}/${file})
    message(FATAL_ERROR "USAGE.txt lists ${file}, which the zip lacks")
  endif()
endforeach()
foreach(folder IN LISTS listed_folders)
  file(GLOB in_folder ${tree}/${folder}*)
  if(NOT in_folder)
    message(FATAL_ERROR "USAGE.txt lists ${folder}, which the zip lacks or leaves empty")
  endif()
endforeach()
foreach(file IN LISTS files)
  set(named FALSE)
  if(file IN_LIST listed_files)
    set(named TRUE)
  endif()
  foreach(folder IN LISTS listed_folders)
    string(FIND "${file}" "${folder}" at)
    if(at EQUAL 0)
      set(named TRUE)
    endif()
  endforeach()
  if(NOT named)
    message(FATAL_ERROR "the zip holds ${file}, which USAGE.txt does not list")
  endif()
endforeach()
foreach(file TessoranConfig.cmake TessoranConfigVersion.cmake TessoranTargets.cmake)
  if(NOT EXISTS ${tree}/lib/cmake/Tessoran/${file})
    message(FATAL_ERROR "the zip lacks lib/cmake/Tessoran/${file}")
  endif()
endforeach()

# The DLLs that the text says to put beside a program, found where the list puts them.
if(NOT prose MATCHES "[Pp]ut ([^.]+\\.dll( and [^ ]+\\.dll)?) beside your program")
  message(FATAL_ERROR "USAGE.txt does not say which DLLs go beside a program:\n${usage}")
endif()
string(REGEX MATCHALL "[A-Za-z0-9_]+\\.dll" beside "${CMAKE_MATCH_1}")
set(beside_paths)
foreach(dll IN LISTS beside)
  set(path)
  foreach(file IN LISTS listed_files)
    if(file MATCHES "(^|/)${dll}$")
      set(path ${tree}/${file})
    endif()
  endforeach()
  if(NOT path)
    message(FATAL_ERROR "USAGE.txt says to put ${dll} beside the program but does not list it")
  endif()
  list(APPEND beside_paths ${path})
endforeach()

# run_beside(NAME PROGRAM): PROGRAM in a folder of its own with those DLLs, run under Wine.
function(run_beside name program)
  set(run_dir ${SCRATCH}/run-${name})
  file(MAKE_DIRECTORY ${run_dir}/out)
  file(COPY ${program} ${beside_paths} DESTINATION ${run_dir})
  get_filename_component(exe ${program} NAME)
  run(said ${EMULATOR} ${run_dir}/${exe} Z:${run_dir}/out)
  if(NOT said MATCHES "^consumer: drew into")
    message(FATAL_ERROR "${name}: the consumer said\n${said}")
  endif()
endfunction()

# MinGW: the command line of USAGE.txt, run in the unpacked folder for the consumer as app.c.
string(REGEX MATCH "\n  (i686-w64-mingw32-gcc [^\n]+)" command "${usage}")
if(NOT command)
  message(FATAL_ERROR "USAGE.txt shows no MinGW command line:\n${usage}")
endif()
separate_arguments(command UNIX_COMMAND "${CMAKE_MATCH_1}")
configure_file(${SOURCE_DIR}/tests/consumer/consumer.c ${tree}/app.c COPYONLY)
set(working_dir ${tree})
run(ignored ${command})
set(working_dir ${SCRATCH})
file(RENAME ${tree}/app.exe ${SCRATCH}/app.exe)
file(REMOVE ${tree}/app.c)
run_beside(mingw ${SCRATCH}/app.exe)

# CMake: the consumer's project with this folder on CMAKE_PREFIX_PATH. The cross toolchain finds
# packages only below its root; the folder joins that root here, as it would need no joining on
# Windows.
set(cmake_build ${SCRATCH}/cmake-build)
file(WRITE ${SCRATCH}/toolchain.cmake "include(${TOOLCHAIN})\nlist(APPEND CMAKE_FIND_ROOT_PATH ${tree})\n")
run(ignored ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${cmake_build} -G ${GENERATOR}
            -DCMAKE_TOOLCHAIN_FILE=${SCRATCH}/toolchain.cmake -DCMAKE_PREFIX_PATH=${tree})
run(ignored ${CMAKE_COMMAND} --build ${cmake_build})
run_beside(cmake ${cmake_build}/consumer.exe)

# Visual C++'s import library, linked here by MinGW's linker, which reads its format.
if(MSVC_LIB)
  configure_file(${SOURCE_DIR}/tests/consumer/consumer.c ${tree}/app.c COPYONLY)
  set(working_dir ${tree})
  run(ignored i686-w64-mingw32-gcc -I include app.c lib/Tessoran.lib -o ${SCRATCH}/app-msvc-lib.exe)
  set(working_dir ${SCRATCH})
  file(REMOVE ${tree}/app.c)
  run_beside(visual-c-import-library ${SCRATCH}/app-msvc-lib.exe)
endif()

# The program, from bin\ where it lies: it converts the consumer's picture to JPEG and back,
# which takes Quendrix.dll.
set(out ${SCRATCH}/run-mingw/out)
run(said ${EMULATOR} ${tree}/bin/tessoran.exe convert Z:${out}/drawn.bmp Z:${out}/drawn.jpg)
run(said ${EMULATOR} ${tree}/bin/tessoran.exe info Z:${out}/drawn.jpg)
if(NOT said MATCHES ": JPEG 64x48, 24 bits")
  message(FATAL_ERROR "tessoran.exe info said\n${said}")
endif()

file(REMOVE_RECURSE ${SCRATCH})
