# Installs the build into a scratch prefix, moves the tree elsewhere (it must not depend on where
# it was installed), checks its files, and builds and runs the C consumer against it twice: as a
# CMake project with find_package(Tessoran 1.0), and with cc $(pkg-config --cflags --libs tessoran).
# Run as: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DSCRATCH=... -DVERSION=... -DLIBDIR=...
#         -DGENERATOR=... -DC_COMPILER=... -P check_install.cmake

# run(OUT command...): runs the command, fails with its output unless it succeeds; stdout in OUT.
function(run out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${command}\n${stdout}${stderr}")
  endif()
  set(${out} "${stdout}" PARENT_SCOPE)
endfunction()

function(expect text pattern what)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "${what}: expected ${pattern}, got:\n${text}")
  endif()
endfunction()

file(REMOVE_RECURSE ${SCRATCH})
set(staged ${SCRATCH}/staged)
set(prefix ${SCRATCH}/moved)
run(installed ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${staged})
file(RENAME ${staged} ${prefix})

# Each file is installed by one rule: the log names it once.
string(REGEX MATCHALL "-- (Installing|Up-to-date): [^\n]+" lines "${installed}")
list(TRANSFORM lines REPLACE "^-- [^:]+: " "")
set(unique ${lines})
list(REMOVE_DUPLICATES unique)
if(NOT lines STREQUAL unique)
  message(FATAL_ERROR "cmake --install installs some files more than once:\n${installed}")
endif()
set(libdir ${prefix}/${LIBDIR})

# The tree.
foreach(file include/tessoran.h ${LIBDIR}/libtessoran.so.${VERSION} bin/tessoran
             ${LIBDIR}/cmake/Tessoran/TessoranConfig.cmake ${LIBDIR}/cmake/Tessoran/TessoranConfigVersion.cmake
             ${LIBDIR}/cmake/Tessoran/TessoranTargets.cmake ${LIBDIR}/pkgconfig/tessoran.pc
             share/man/man1/tessoran.1 share/doc/tessoran/README.md
             share/bash-completion/completions/tessoran)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(READ_SYMLINK ${libdir}/libtessoran.so link)
expect("${link}" "^libtessoran\\.so\\.1$" "libtessoran.so")
file(READ_SYMLINK ${libdir}/libtessoran.so.1 link)
expect("${link}" "^libtessoran\\.so\\.${VERSION}$" "libtessoran.so.1")
run(dynamic readelf -d ${libdir}/libtessoran.so.${VERSION})
expect("${dynamic}" "Library soname: \\[libtessoran\\.so\\.1\\]" "soname")

# Nothing installed names the build, the sources or the prefix it was installed to.
file(GLOB_RECURSE texts ${prefix}/${LIBDIR}/cmake/*.cmake ${prefix}/${LIBDIR}/pkgconfig/*.pc)
foreach(binary bin/tessoran ${LIBDIR}/libtessoran.so.${VERSION})
  run(dynamic readelf -d ${prefix}/${binary})
  # Run paths, if any, are relative to the file: [$ORIGIN/../lib].
  string(REGEX MATCHALL "Library r(un)?path: \\[[^]]*\\]" paths "${dynamic}")
  foreach(path IN LISTS paths)
    string(REGEX REPLACE "^.*\\[(.*)\\]$" "\\1" path "${path}")
    string(REPLACE ":" ";" path "${path}")
    foreach(entry IN LISTS path)
      expect("${entry}" "^\\$ORIGIN" "run path of ${binary}")
    endforeach()
  endforeach()
endforeach()
foreach(text IN LISTS texts)
  file(READ ${text} content)
  foreach(path ${BUILD_DIR} ${SOURCE_DIR} ${staged})
    string(FIND "${content}" "${path}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${text} names ${path}")
    endif()
  endforeach()
endforeach()

# The program starts from the moved tree and knows the version.
run(version ${prefix}/bin/tessoran --version)
expect("${version}" "^tessoran [0-9]" "tessoran --version")

# The man page formats without warnings.
find_program(MAN man)
if(MAN)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80 LC_ALL=C.UTF-8
                          ${MAN} --warnings -E UTF-8 -l ${prefix}/share/man/man1/tessoran.1
                  RESULT_VARIABLE rc OUTPUT_VARIABLE page ERROR_VARIABLE warnings)
  if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "man -l tessoran.1 (${rc}):\n${warnings}")
  endif()
  foreach(command convert info halftone demo)
    expect("${page}" "\n   ${command} " "man page section of ${command}")
  endforeach()
else()
  message(STATUS "man not found: the man page was not formatted")
endif()

# The man page names every command and option that the program's help lists.
file(READ ${prefix}/share/man/man1/tessoran.1 roff)
string(REPLACE "\\-" "-" roff "${roff}")
run(help ${prefix}/bin/tessoran --help)
string(REGEX MATCH "\nSubcommands:\n.*" listed "${help}")
string(REGEX MATCHALL "\n  [a-z]+" commands "${listed}")
string(REGEX REPLACE "\n  " "" commands "${commands}")
if(NOT commands)
  message(FATAL_ERROR "tessoran --help lists no commands:\n${help}")
endif()
foreach(command "" ${commands})
  if(command)
    run(help ${prefix}/bin/tessoran ${command} --help)
    expect("${roff}" "\n\\.SS \"${command} " "man page section of ${command}")
  endif()
  string(REGEX MATCHALL "[ ,]--?[a-z][a-z-]*" options "${help}")
  foreach(option IN LISTS options)
    string(SUBSTRING "${option}" 1 -1 option)
    string(FIND "${roff}" "${option}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the man page does not document ${option} (tessoran ${command} --help)")
    endif()
  endforeach()
endforeach()

# The completion offers commands, options and type names.
set(completion ${prefix}/share/bash-completion/completions/tessoran)
foreach(case "tessoran con|convert" "tessoran convert --ty|--type" "tessoran -q halftone x --type g|gif"
             "tessoran info --j|--json")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 line)
  list(GET case 1 wanted)
  # (Lines, not semicolons, between the shell's commands: a CMake list would split them.)
  run(reply bash -c "source \"$0\"\nCOMP_WORDS=($1)\nCOMP_CWORD=$(( \${#COMP_WORDS[@]} - 1 ))\n_tessoran\necho \"\${COMPREPLY[*]}\""
      ${completion} "${line}")
  expect("${reply}" "^${wanted}\n$" "completion of '${line}'")
endforeach()

# The consumer, with find_package.
run(ignored ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${SCRATCH}/cmake-build -G ${GENERATOR}
            -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run(ignored ${CMAKE_COMMAND} --build ${SCRATCH}/cmake-build)
file(MAKE_DIRECTORY ${SCRATCH}/out-cmake)
run(said ${SCRATCH}/cmake-build/consumer ${SCRATCH}/out-cmake)
expect("${said}" "^consumer: drew into" "consumer built with CMake")

# The consumer, with pkg-config, as a user would build and run it.
set(pkg_env ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${libdir}/pkgconfig)
run(modversion ${pkg_env} pkg-config --modversion tessoran)
expect("${modversion}" "^${VERSION}\n$" "pkg-config --modversion")
run(ignored ${pkg_env} sh -c "\"$0\" -std=c11 -Wall -Wextra -pedantic -Werror \"$1\" $(pkg-config --cflags --libs tessoran) -o \"$2\""
    ${C_COMPILER} ${SOURCE_DIR}/tests/consumer/consumer.c ${SCRATCH}/consumer-pkg-config)
file(MAKE_DIRECTORY ${SCRATCH}/out-pkg-config)
run(said ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${SCRATCH}/consumer-pkg-config ${SCRATCH}/out-pkg-config)
expect("${said}" "^consumer: drew into" "consumer built with pkg-config")

file(REMOVE_RECURSE ${SCRATCH})
