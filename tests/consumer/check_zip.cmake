# Makes the Windows zip with cpack, checks its files, and links the C consumer against the
# unpacked tree with the mingw toolchain, once through the import library libTessoran.dll.a and,
# when the build made it (MSVC_LIB), once through Tessoran.lib, the one for Visual C++; each
# program runs under Wine beside the DLLs from the zip; so does the consumer's CMake project,
# cross-built against the zip's CMake package.
# Run as: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DSCRATCH=... -DVERSION=... -DDLLS=a.dll|b.dll
#         [-DMSVC_LIB=...] -DC_COMPILER=... -DEMULATOR=wine-run|prefix -DGENERATOR=...
#         -DTOOLCHAIN=... -P check_zip.cmake

function(run out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${command}\n${stdout}${stderr}")
  endif()
  set(${out} "${stdout}" PARENT_SCOPE)
endfunction()

string(REPLACE "|" ";" DLLS "${DLLS}")
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/unpacked)
run(ignored cpack -G ZIP --config ${BUILD_DIR}/CPackConfig.cmake -B ${SCRATCH}/packages)
set(zip ${SCRATCH}/packages/Tessoran-${VERSION}-win32.zip)
if(NOT EXISTS ${zip})
  message(FATAL_ERROR "cpack made no ${zip}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${SCRATCH}/unpacked)
set(tree ${SCRATCH}/unpacked/Tessoran-${VERSION}-win32)

# Exactly the library's files: DLLs, import libraries, header, CMake package, pkg-config, texts.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/*)
list(FILTER files EXCLUDE REGEX "^lib/cmake/Tessoran/")
set(expected include/tessoran.h lib/Tessoran.def lib/libTessoran.dll.a lib/pkgconfig/tessoran.pc README.md USAGE.txt)
if(MSVC_LIB)
  list(APPEND expected lib/Tessoran.lib)
endif()
foreach(dll IN LISTS DLLS)
  list(APPEND expected bin/${dll})
endforeach()
# The import libraries of the other DLLs (Quendrix.dll's, which Tessoran.dll links) may be there.
list(FIND files lib/libTessoran.dll.a import_library)
list(FILTER files EXCLUDE REGEX "^lib/lib.*\\.dll\\.a$")
if(NOT import_library EQUAL -1)
  list(APPEND files lib/libTessoran.dll.a)
endif()
list(SORT files)
list(SORT expected)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "the zip holds\n  ${files}\ninstead of\n  ${expected}")
endif()
foreach(file TessoranConfig.cmake TessoranConfigVersion.cmake TessoranTargets.cmake)
  if(NOT EXISTS ${tree}/lib/cmake/Tessoran/${file})
    message(FATAL_ERROR "the zip lacks lib/cmake/Tessoran/${file}")
  endif()
endforeach()

# link_and_run(NAME inputs...): links the consumer from inputs (or takes the built consumer.exe
# given), puts it beside the zip's DLLs and runs it under Wine.
function(link_and_run name)
  set(run_dir ${SCRATCH}/${name})
  file(MAKE_DIRECTORY ${run_dir}/out)
  foreach(dll IN LISTS DLLS)
    file(COPY ${tree}/bin/${dll} DESTINATION ${run_dir})
  endforeach()
  if(ARGN MATCHES "\\.exe$")
    file(COPY ${ARGN} DESTINATION ${run_dir})
  else()
    run(ignored ${C_COMPILER} -std=c11 -Wall -Wextra -Werror -I ${tree}/include
                ${SOURCE_DIR}/tests/consumer/consumer.c ${ARGN} -o ${run_dir}/consumer.exe)
  endif()
  run(said ${EMULATOR} ${run_dir}/consumer.exe Z:${run_dir}/out)
  if(NOT said MATCHES "^consumer: drew into")
    message(FATAL_ERROR "${name}: the consumer said\n${said}")
  endif()
endfunction()

link_and_run(mingw -L${tree}/lib -lTessoran)

# The CMake package of the zip, from a cross build of the consumer's project.
set(cmake_build ${SCRATCH}/cmake-build)
run(ignored ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${cmake_build} -G ${GENERATOR}
            -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DTessoran_DIR=${tree}/lib/cmake/Tessoran)
run(ignored ${CMAKE_COMMAND} --build ${cmake_build})
link_and_run(cmake ${cmake_build}/consumer.exe)

if(MSVC_LIB)
  link_and_run(visual-c-import-library ${tree}/lib/Tessoran.lib)
endif()

file(REMOVE_RECURSE ${SCRATCH})
