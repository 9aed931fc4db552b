# Installation and packages. `cmake --install` lays out a relocatable tree in the GNU layout:
#   include/tessoran.h, lib/libtessoran.so.1.0.0 (soname libtessoran.so.1), bin/tessoran,
#   lib/cmake/Tessoran/ (Tessoran::tessoran), lib/pkgconfig/tessoran.pc, share/man/man1/tessoran.1,
#   share/bash-completion/completions/tessoran, share/doc/tessoran/ (README, LICENSE).
# On Windows: bin/Tessoran.dll and bin/Quendrix.dll, the import libraries lib/libTessoran.dll.a
# and lib/libQuendrix.dll.a (MinGW) and lib/Tessoran.lib (Visual C++), lib/Tessoran.def,
# include/, bin/tessoran.exe, and README.md, USAGE.txt, LICENSE.txt and THIRD-PARTY.txt at the
# top. CPack makes Debian packages (Linux) or a zip (Windows) from the same rules, by component:
# Runtime (the shared libraries), Development (header, link library, CMake package, pkg-config
# file), Program (tessoran, its man page and completion), Documentation.
#
# Every shared library of the project installs through the global property TESSORAN_LIBRARIES,
# which this file reads (it is included at the end of the top CMakeLists.txt). A library defined
# in another folder joins with one line beside its add_library:
#   set_property(GLOBAL APPEND PROPERTY TESSORAN_LIBRARIES quendrix)
# and gets the soname and version, the run path, the Runtime and Development components and an
# exported target in the CMake package (Tessoran::quendrix).
#
# Every library that the project's libraries link (libjpeg-turbo; on Windows linked in
# statically) names its licence text through the global property TESSORAN_LINKED_LICENCES,
# a name and a file each:
#   set_property(GLOBAL APPEND PROPERTY TESSORAN_LINKED_LICENCES libjpeg-turbo ${source}/LICENSE.md)
# The Debian copyright files and the Windows zip's THIRD-PARTY.txt carry every one named.

include(CMakePackageConfigHelpers)

option(TESSORAN_PACKAGE_DEB
       "Install for Debian packages: a copyright and changelog per package, the man page compressed" OFF)

set(TESSORAN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tessoran)
set(TESSORAN_DOCS ${PROJECT_SOURCE_DIR}/docs)
if(WIN32)
  set(TESSORAN_DOC_DIR .)
else()
  set(TESSORAN_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
endif()

# The tree stays relocatable: the program finds the libraries from its own folder, a library
# finds the others beside it (run paths from $ORIGIN), and the CMake package and pkg-config file
# locate the prefix from where they lie. Installed into /usr, as the Debian packages are, the
# libraries lie where the loader looks anyway and carry no run path.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR TESSORAN_PACKAGE_DEB)
  set(relocatable_default OFF)
else()
  set(relocatable_default ON)
endif()
option(TESSORAN_INSTALL_RPATH "Installed library and program find the libraries through $ORIGIN run paths"
       ${relocatable_default})
file(RELATIVE_PATH TESSORAN_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH TESSORAN_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})

# Libraries.
set_property(GLOBAL APPEND PROPERTY TESSORAN_LIBRARIES tessoran)
get_property(TESSORAN_LIBRARIES GLOBAL PROPERTY TESSORAN_LIBRARIES)
list(REMOVE_DUPLICATES TESSORAN_LIBRARIES)
foreach(library IN LISTS TESSORAN_LIBRARIES)
  if(NOT WIN32)
    set_target_properties(${library} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
    if(TESSORAN_INSTALL_RPATH)
      set_target_properties(${library} PROPERTIES INSTALL_RPATH "$ORIGIN")
    endif()
  endif()
  # Include folders named by source paths serve the build only; the installed target uses the
  # installed include folder (INCLUDES DESTINATION).
  get_target_property(include_dirs ${library} INTERFACE_INCLUDE_DIRECTORIES)
  if(include_dirs)
    set(build_dirs)
    foreach(dir IN LISTS include_dirs)
      if(dir MATCHES "^\\$<")
        list(APPEND build_dirs "${dir}")
      else()
        list(APPEND build_dirs "$<BUILD_INTERFACE:${dir}>")
      endif()
    endforeach()
    set_target_properties(${library} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${build_dirs}")
  endif()
  install(TARGETS ${library} EXPORT TessoranTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/include/tessoran.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)

if(WIN32)
  # The module-definition file with the __stdcall decorations (newdib@20), from which dlltool
  # --kill-at makes the import libraries; the build folder's copy names its source in a
  # comment, so the installed one gets a comment of its own.
  set(dist_def ${CMAKE_CURRENT_BINARY_DIR}/dist/Tessoran.def)
  add_custom_command(OUTPUT ${dist_def}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${TESSORAN_IMPORT_DEF} -DOUTPUT=${dist_def}
            -P ${PROJECT_SOURCE_DIR}/cmake/dist_def.cmake
    DEPENDS tessoran ${PROJECT_SOURCE_DIR}/cmake/dist_def.cmake VERBATIM)
  # The import library for Visual C++, in the short import format its linker reads: each
  # decorated symbol (_newdib@20) imports the plain export (newdib), as `dlltool --kill-at` does
  # for libTessoran.dll.a. Made by LLVM's dlltool, which writes that format.
  find_program(TESSORAN_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14)
  set(dist_files ${dist_def})
  if(TESSORAN_LLVM_DLLTOOL)
    set(msvc_lib ${CMAKE_CURRENT_BINARY_DIR}/dist/Tessoran.lib)
    add_custom_command(OUTPUT ${msvc_lib}
      COMMAND ${TESSORAN_LLVM_DLLTOOL} -m i386 -k -d ${dist_def} -D $<TARGET_FILE_NAME:tessoran> -l ${msvc_lib}
      DEPENDS ${dist_def} VERBATIM)
    list(APPEND dist_files ${msvc_lib})
  else()
    message(STATUS "llvm-dlltool not found: no import library for Visual C++ (Tessoran.lib)")
  endif()
  add_custom_target(tessoran_dist_def ALL DEPENDS ${dist_files})
  install(FILES ${dist_files} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
  configure_file(${TESSORAN_DOCS}/USAGE-windows.txt ${CMAKE_CURRENT_BINARY_DIR}/dist/USAGE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dist/USAGE.txt DESTINATION . COMPONENT Documentation)
endif()

# The CMake package: find_package(Tessoran 1.0) gives Tessoran::tessoran, for any 1.x.
install(EXPORT TessoranTargets NAMESPACE Tessoran:: DESTINATION ${TESSORAN_CMAKE_DIR}
        FILE TessoranTargets.cmake COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TessoranConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/TessoranConfig.cmake INSTALL_DESTINATION ${TESSORAN_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/TessoranConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/TessoranConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/TessoranConfigVersion.cmake
        DESTINATION ${TESSORAN_CMAKE_DIR} COMPONENT Development)

# The pkg-config file. Its prefix is found from the file's own folder, except in Debian packages,
# whose prefix is fixed and whose users expect plain paths.
if(TESSORAN_PACKAGE_DEB)
  set(TESSORAN_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  set(TESSORAN_PC_PREFIX "\${pcfiledir}/${TESSORAN_PC_TO_PREFIX}")
  string(REGEX REPLACE "/$" "" TESSORAN_PC_PREFIX "${TESSORAN_PC_PREFIX}")
endif()
if(WIN32)
  set(TESSORAN_PC_LIBRARY Tessoran)  # libTessoran.dll.a
else()
  set(TESSORAN_PC_LIBRARY tessoran)
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/tessoran.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tessoran.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tessoran.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

# The program, with its man page and bash completion (on Windows the program alone, beside the
# DLLs).
if(TARGET tessoran_cli)
  # The version of the project, for `tessoran --version`.
  target_compile_definitions(tessoran_cli PRIVATE TESSORAN_VERSION_STRING="${PROJECT_VERSION}")
  if(NOT WIN32 AND TESSORAN_INSTALL_RPATH)
    set_target_properties(tessoran_cli PROPERTIES INSTALL_RPATH "$ORIGIN/${TESSORAN_BIN_TO_LIB}")
  endif()
  install(TARGETS tessoran_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Program)
endif()
if(TARGET tessoran_cli AND NOT WIN32)
  set(man_page ${CMAKE_CURRENT_BINARY_DIR}/dist/tessoran.1)
  configure_file(${TESSORAN_DOCS}/tessoran.1.in ${man_page} @ONLY)
  if(TESSORAN_PACKAGE_DEB)
    add_custom_command(OUTPUT ${man_page}.gz
      COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${man_page} ${man_page}.gz
      DEPENDS ${man_page} VERBATIM)
    set(man_page ${man_page}.gz)
    add_custom_target(tessoran_man_page ALL DEPENDS ${man_page})
  endif()
  install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Program)
  install(FILES ${TESSORAN_DOCS}/tessoran.bash-completion DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
          RENAME tessoran COMPONENT Program)
endif()

# README and licence. The Debian packages carry the README with the program and with the
# development files (share/doc/tessoran, share/doc/libtessoran-dev), the licence in their
# copyright files (package.cmake); the zip has them at the top, the licence as LICENSE.txt
# beside THIRD-PARTY.txt, the licences of the libraries linked into the DLLs.
if(WIN32 OR NOT TARGET tessoran_cli)
  set(TESSORAN_DOC_COMPONENT Documentation)
else()
  set(TESSORAN_DOC_COMPONENT Program)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${TESSORAN_DOC_DIR} COMPONENT ${TESSORAN_DOC_COMPONENT})
if(TESSORAN_PACKAGE_DEB)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libtessoran-dev
          COMPONENT Development)
elseif(WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_CURRENT_BINARY_DIR}/dist/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dist/LICENSE.txt DESTINATION . COMPONENT Documentation)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${TESSORAN_DOC_DIR} COMPONENT ${TESSORAN_DOC_COMPONENT})
endif()

# The licences of the libraries that the project's libraries link, one section each:
# TESSORAN_LINKED_LICENCES_TEXT, for the copyright files and THIRD-PARTY.txt.
get_property(linked GLOBAL PROPERTY TESSORAN_LINKED_LICENCES)
set(TESSORAN_LINKED_LICENCES_TEXT)
set(TESSORAN_LINKED_NAMES)
while(linked AND (WIN32 OR TESSORAN_PACKAGE_DEB))
  list(POP_FRONT linked name file)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "The licence of ${name} is not in ${file}: run scripts/install-deps, which fetches it")
  endif()
  file(READ ${file} text)
  string(APPEND TESSORAN_LINKED_LICENCES_TEXT "\n${name}\n")
  string(REGEX REPLACE "." "-" rule "${name}")
  string(APPEND TESSORAN_LINKED_LICENCES_TEXT "${rule}\n\n${text}")
  list(APPEND TESSORAN_LINKED_NAMES ${name})
endwhile()
list(JOIN TESSORAN_LINKED_NAMES ", " TESSORAN_LINKED_NAMES)
if(WIN32)
  configure_file(${TESSORAN_DOCS}/THIRD-PARTY-windows.txt ${CMAKE_CURRENT_BINARY_DIR}/dist/THIRD-PARTY.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dist/THIRD-PARTY.txt DESTINATION . COMPONENT Documentation)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)

# The installed tree, moved elsewhere, serves a C program built with CMake and with pkg-config
# (tests/consumer). Not in sanitizer builds: a plain program cannot load their libraries.
if(TESSORAN_TESTS AND NOT CMAKE_CROSSCOMPILING AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  add_test(NAME install_consumer
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                   -DSCRATCH=${CMAKE_CURRENT_BINARY_DIR}/consumer-check -DVERSION=${PROJECT_VERSION}
                   -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
                   -DGENERATOR=${CMAKE_GENERATOR} -DC_COMPILER=${CMAKE_C_COMPILER}
                   -P ${PROJECT_SOURCE_DIR}/tests/consumer/check_install.cmake)
  set_tests_properties(install_consumer PROPERTIES TIMEOUT 300)
endif()

# The Windows zip, unpacked, serves a C program built as its USAGE.txt says (tests/consumer).
if(TESSORAN_TESTS AND WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
  string(REPLACE ";" "|" emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  add_test(NAME package_zip
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                   -DSCRATCH=${CMAKE_CURRENT_BINARY_DIR}/zip-check -DVERSION=${PROJECT_VERSION}
                   -DMSVC_LIB=${msvc_lib} -DEMULATOR=${emulator} -DGENERATOR=${CMAKE_GENERATOR}
                   -DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE} -P ${PROJECT_SOURCE_DIR}/tests/consumer/check_zip.cmake)
  set_tests_properties(package_zip PROPERTIES TIMEOUT 300)
endif()
