# tessoran_zlib: zlib for the codecs that deflate (PNG through libspng, TIFF through libtiff).
# Linux links Debian's zlib. The Windows build compiles it statically from Debian's source package
# (scripts/install-deps unpacks it), so Tessoran.dll imports no zlib1.dll. zlib's own CMake is not
# used: it renames the zconf.h of an out-of-tree source (the shared cache), and its shared target
# fails at its resource file under mingw; the static library is just its C files.
#
# A dependency built from source by its own CMake (ExternalProject) finds the same library through
#   -DZLIB_INCLUDE_DIR=${TESSORAN_ZLIB_INCLUDE_DIR} -DZLIB_LIBRARY=$<TARGET_FILE:tessoran_zlib>
# with add_dependencies(<it> tessoran_zlib).
tessoran_source_package(zlib ZLIB zlib LICENSE zlib.h)

if(TESSORAN_ZLIB_FROM_SOURCE)
  # The sources of zlib's zlibstatic target; the gz* file functions are left out, as no codec
  # reads files through zlib.
  set(zlib_sources adler32 compress crc32 deflate inflate infback inftrees inffast trees uncompr zutil)
  list(TRANSFORM zlib_sources PREPEND ${TESSORAN_ZLIB_SOURCE}/)
  list(TRANSFORM zlib_sources APPEND .c)
  add_library(tessoran_zlib STATIC ${zlib_sources})
  set(TESSORAN_ZLIB_INCLUDE_DIR ${TESSORAN_ZLIB_SOURCE})
  target_include_directories(tessoran_zlib SYSTEM PUBLIC ${TESSORAN_ZLIB_INCLUDE_DIR})
  set_target_properties(tessoran_zlib PROPERTIES
    C_STANDARD 99
    POSITION_INDEPENDENT_CODE ON
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/zlib)
  # Third-party code, compiled as its own build does: without our warnings.
  target_compile_options(tessoran_zlib PRIVATE -w)
  # The fuzz builds keep zlib's edge counters and sanitizers but, as for libjpeg-turbo and libtiff,
  # leave out the comparison tracing: inflate's inner loop under it took a sixth of the PNG
  # targets' time, for comparisons of code lengths and distances that no mutation aims at.
  if(TESSORAN_FUZZ)
    target_compile_options(tessoran_zlib PRIVATE -fno-sanitize-coverage=trace-cmp)
  endif()
else()
  find_package(ZLIB REQUIRED)
  set(TESSORAN_ZLIB_INCLUDE_DIR ${ZLIB_INCLUDE_DIRS})
  add_library(tessoran_zlib INTERFACE)
  target_link_libraries(tessoran_zlib INTERFACE ZLIB::ZLIB)
endif()
