# Packages from the install rules (cmake/install.cmake), made by `cpack` in a build folder:
# on Linux three Debian packages in Debian's split, on Windows one zip.
#   libtessoran1     Runtime: the shared libraries (libtessoran.so.1, libquendrix.so.1, ...)
#   libtessoran-dev  Development: header, libtessoran.so link, CMake package, pkg-config file
#   tessoran         Program: tessoran, its man page and completion, the README
# Their library dependencies come from dpkg-shlibdeps (libc6, libstdc++6, and the JPEG library
# once a library links it); each package depends on libtessoran1 of the same version.
set(CPACK_PACKAGE_NAME tessoran)
set(CPACK_PACKAGE_VENDOR "Tessoran developers")
set(CPACK_PACKAGE_CONTACT "Tessoran developers <tessoran@example.org>")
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
  # One zip of the library for programmers (the program stays out of it).
  set(CPACK_COMPONENTS_ALL Runtime Development Documentation)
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

  set(TESSORAN_RUNTIME_PACKAGE libtessoran${PROJECT_VERSION_MAJOR})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${TESSORAN_RUNTIME_PACKAGE})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  # A shlibs file for the packages that link the libraries, and the trigger that runs ldconfig.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/debian/triggers)
  set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Raster-image library: image files, drawing, fills, halftones\n${TESSORAN_DESCRIPTION}\n\nThis package contains the shared libraries.")

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtessoran-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
  set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "Raster-image library: development files\n${TESSORAN_DESCRIPTION}\n\nThis package contains the C header, the CMake package\n(find_package(Tessoran)) and the pkg-config file (tessoran).")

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
# for compressed man pages (install.cmake).
if(TESSORAN_PACKAGE_DEB)
  if(TESSORAN_LICENCE)
    file(READ ${TESSORAN_LICENCE} TESSORAN_LICENCE_TEXT)
  else()
    set(TESSORAN_LICENCE_TEXT "No licence has been chosen yet.")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog @ONLY)
  set(changelog ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog ${changelog}
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog VERBATIM)
  add_custom_target(tessoran_debian_changelog ALL DEPENDS ${changelog})
  foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${component} upper)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright ${changelog}
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
            COMPONENT ${component})
  endforeach()
endif()

include(CPack)
