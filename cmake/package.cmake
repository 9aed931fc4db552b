# Packages from the install rules (cmake/install.cmake), made by `cpack` in a build folder:
# on Linux three Debian packages in Debian's split, on Windows one zip.
#   libtessoran1     Runtime: the shared libraries (libtessoran.so.1, libquendrix.so.1, ...)
#   libtessoran-dev  Development: header, libtessoran.so link, CMake package, pkg-config file,
#                    the README
#   tessoran         Program: tessoran, its man page and completion, the README
# Each package depends on libtessoran1 of the same version. The runtime package carries a
# symbols file (cmake/debian/libtessoran1.symbols), a shlibs file and the ldconfig trigger, and
# no maintainer scripts; its library dependencies (libc6, libstdc++6, libjpeg-turbo's runtime)
# come from dpkg-shlibdeps, run on the built libraries (cmake/debian/runtime_depends.cmake.in),
# the program's from dpkg-shlibdeps as CPack runs it.
#
# The Maintainer field is TESSORAN_DEBIAN_MAINTAINER, which whoever builds the packages for
# others sets to their own name and address:
#   cmake --preset package -DTESSORAN_DEBIAN_MAINTAINER="Name <name@example.org>"
set(CPACK_PACKAGE_NAME tessoran)
set(CPACK_PACKAGE_VENDOR "Tessoran developers")
set(TESSORAN_DEBIAN_MAINTAINER "Tessoran developers <tessoran@example.org>" CACHE STRING
    "Maintainer field and changelog signature of the Debian packages: Name <address>")
set(CPACK_PACKAGE_CONTACT ${TESSORAN_DEBIAN_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TESSORAN_DEBIAN_MAINTAINER})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
# Packaged files and folders: root's, world-readable.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The packages' descriptions: a synopsis line, then lines of at most 79 characters, an empty line
# between paragraphs (CPack indents them and turns empty lines into " .").
string(CONCAT TESSORAN_DESCRIPTION
       "Tessoran reads and writes BMP, DIB, RLE, GIF, IFF, LBM, JPEG, PCX, TGA and\n"
       "TIFF files into device-independent bitmaps, draws pixels, lines, rectangles,\n"
       "ellipses and flood fills with patterns and gradients, and dithers true-colour\n"
       "images onto a fixed 256-colour halftone palette.")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME Tessoran-${PROJECT_VERSION}-win32)
  # One zip: the library for programmers, and the tessoran program beside the DLLs.
  set(CPACK_COMPONENTS_ALL Runtime Development Documentation)
  if(TARGET tessoran_cli)
    list(APPEND CPACK_COMPONENTS_ALL Program)
  endif()
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL Runtime Development)
  if(TARGET tessoran_cli)
    list(APPEND CPACK_COMPONENTS_ALL Program)
  else()
    list(APPEND CPACK_COMPONENTS_ALL Documentation)
  endif()
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # dpkg-shlibdeps runs in each package's staging folder; the program's libraries lie in the
  # runtime package's one beside it (and its dependency on that package is stated below).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ../Runtime${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

  set(TESSORAN_RUNTIME_PACKAGE libtessoran${PROJECT_VERSION_MAJOR})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${TESSORAN_RUNTIME_PACKAGE})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  # CPack adds postinst and postrm scripts that call ldconfig to a package whose libraries it
  # has examined (for dpkg-shlibdeps or a generated shlibs file); Debian's packages take the
  # ldconfig trigger instead. So the runtime package's dependencies are found at cpack time by
  # runtime_depends.cmake, and its shlibs and symbols files are ours.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
  set(control ${CMAKE_CURRENT_BINARY_DIR}/debian/runtime-control)
  file(WRITE ${control}/triggers "activate-noawait ldconfig\n")
  set(shlibs)
  set(TESSORAN_SHLIBDEPS_ARGUMENTS)
  foreach(library IN LISTS TESSORAN_LIBRARIES)
    string(APPEND shlibs "lib${library} ${PROJECT_VERSION_MAJOR} ${TESSORAN_RUNTIME_PACKAGE} (>= ${PROJECT_VERSION})\n")
    string(APPEND TESSORAN_SHLIBDEPS_ARGUMENTS " \"-l$<TARGET_FILE_DIR:${library}>\" \"-e$<TARGET_FILE:${library}>\"")
  endforeach()
  file(WRITE ${control}/shlibs ${shlibs})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/${TESSORAN_RUNTIME_PACKAGE}.symbols ${control}/symbols COPYONLY)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${control}/triggers ${control}/shlibs ${control}/symbols)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/runtime_depends.cmake.in
                 ${CMAKE_CURRENT_BINARY_DIR}/debian/runtime_depends.cmake.genex @ONLY)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/debian/runtime_depends.cmake
       INPUT ${CMAKE_CURRENT_BINARY_DIR}/debian/runtime_depends.cmake.genex)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/debian/runtime_depends.cmake)
  set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Raster-image library: image files, drawing, fills, halftones\n${TESSORAN_DESCRIPTION}\n\nThis package contains the shared libraries.")

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtessoran-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
  set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "Raster-image library: development files\n${TESSORAN_DESCRIPTION}\n\nThis package contains the C header, the CMake package\n(find_package(Tessoran)), the pkg-config file (tessoran) and the README.")

  set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME tessoran)
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION graphics)
  set(CPACK_COMPONENT_PROGRAM_DEPENDS Runtime)
  set(CPACK_COMPONENT_PROGRAM_DESCRIPTION "Convert, inspect and halftone raster images\n${TESSORAN_DESCRIPTION}\n\nThis package contains the tessoran program: convert, info, halftone and demo.")

  set(CPACK_DEBIAN_DOCUMENTATION_PACKAGE_NAME tessoran-doc)
  set(CPACK_DEBIAN_DOCUMENTATION_PACKAGE_SECTION doc)
  set(CPACK_DEBIAN_DOCUMENTATION_PACKAGE_ARCHITECTURE all)
  set(CPACK_COMPONENT_DOCUMENTATION_DESCRIPTION "Raster-image library: documentation\n${TESSORAN_DESCRIPTION}")
endif()

# Debian asks for a copyright file and a changelog in each package's documentation folder, and
# for compressed man pages (install.cmake). lintian expects the first changelog entry of a
# package to close the bug that announced it for Debian's archive; these packages are built from
# the project's tree and have none, which each package's override says.
if(TESSORAN_PACKAGE_DEB)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE TESSORAN_LICENCE_TEXT)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog @ONLY)
  set(changelog ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog ${changelog}
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog VERBATIM)
  add_custom_target(tessoran_debian_changelog ALL DEPENDS ${changelog})
  foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${component} upper)
    set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright ${changelog}
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
    set(overrides ${CMAKE_CURRENT_BINARY_DIR}/debian/overrides/${package})
    file(WRITE ${overrides}
         "# Built from the project's own tree, not uploaded to Debian: no bug announced it.\n"
         "${package}: initial-upload-closes-no-bugs\n")
    install(FILES ${overrides} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT ${component})
  endforeach()
endif()

include(CPack)
