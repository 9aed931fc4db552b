# tessoran_libtiff: the libtiff the TIFF reader's second path links (src/codecs/tiff/libtiff.cpp).
# Linux links Debian's libtiff (the fuzz builds excepted, below). The Windows build compiles it
# statically from Debian's source package (scripts/install-deps unpacks it) with its own CMake,
# on the static zlib of cmake/zlib.cmake and the static libjpeg-turbo that Quendrix builds, so
# Tessoran.dll imports no new DLL. Both builds decode the same compressions: the reader takes only those of
# tiff_codecs in libtiff.cpp, which are the ones built here (libtiff's own codecs, Deflate and
# PixarLog through zlib, JPEG and old-style JPEG through libjpeg-turbo); the codecs that need
# other libraries (JBIG, LERC, LZMA, ZSTD, WebP) are off.
# Needs tessoran_zlib and, from source, Quendrix's libjpeg_turbo (its libjpeg.a).
tessoran_source_package(libtiff LIBTIFF tiff LICENSE.md libtiff/tiffio.h)
# Extra C flags for libtiff from source: both fuzz builds compile it with the sanitizers and
# coverage, so that the fuzzer is guided through libtiff and its overruns are caught there too
# (the 32-bit one with -m32 as well: there is no 32-bit libtiff to link otherwise).
set(TESSORAN_LIBTIFF_C_FLAGS "" CACHE STRING "C flags for libtiff built from source")

if(TESSORAN_LIBTIFF_FROM_SOURCE)
  if(NOT TARGET libjpeg_turbo)
    message(FATAL_ERROR "libtiff from source needs the libjpeg-turbo that Quendrix builds from source")
  endif()
  set(tiff_build ${CMAKE_BINARY_DIR}/libtiff)
  set(jpeg_build ${CMAKE_BINARY_DIR}/libjpeg-turbo)
  if(CMAKE_CROSSCOMPILING)
    set(tiff_args -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE})
  else()
    set(tiff_args -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DCMAKE_POSITION_INDEPENDENT_CODE=ON)
  endif()
  include(ExternalProject)
  ExternalProject_Add(libtiff_static
    SOURCE_DIR ${TESSORAN_LIBTIFF_SOURCE}
    BINARY_DIR ${tiff_build}
    CMAKE_ARGS ${tiff_args} -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF
               -DCMAKE_INSTALL_PREFIX=${tiff_build}/unused
               -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF
               -Dtiff-opengl=OFF -Dsphinx=OFF
               -Dccitt=ON -Dpackbits=ON -Dlzw=ON -Dthunder=ON -Dnext=ON -Dlogluv=ON -Dmdi=ON
               -Dzlib=ON -Dpixarlog=ON -Djpeg=ON -Dold-jpeg=ON -Djpeg12=OFF
               -Dlibdeflate=OFF -Djbig=OFF -Dlerc=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF
               -DZLIB_INCLUDE_DIR=${TESSORAN_ZLIB_INCLUDE_DIR} -DZLIB_LIBRARY=$<TARGET_FILE:tessoran_zlib>
               -DJPEG_INCLUDE_DIR=${TESSORAN_LIBJPEG_TURBO_SOURCE} -DJPEG_LIBRARY=${jpeg_build}/libjpeg.a
               # jconfig.h lies in libjpeg-turbo's build folder.
               "-DCMAKE_C_FLAGS=-I${jpeg_build} ${TESSORAN_LIBTIFF_C_FLAGS}"
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${tiff_build} --target tiff -j 4
    INSTALL_COMMAND ""
    UPDATE_COMMAND ""
    BUILD_BYPRODUCTS ${tiff_build}/libtiff/libtiff.a)
  add_dependencies(libtiff_static tessoran_zlib libjpeg_turbo)
  file(MAKE_DIRECTORY ${tiff_build}/libtiff)
  add_library(tessoran_libtiff_archive STATIC IMPORTED)
  set_target_properties(tessoran_libtiff_archive PROPERTIES
    IMPORTED_LOCATION ${tiff_build}/libtiff/libtiff.a
    INTERFACE_INCLUDE_DIRECTORIES "${TESSORAN_LIBTIFF_SOURCE}/libtiff;${tiff_build}/libtiff")
  # The archive needs libjpeg-turbo and zlib after it on a link line, wherever else they appear.
  set_property(TARGET tessoran_libtiff_archive PROPERTY INTERFACE_LINK_LIBRARIES ${jpeg_build}/libjpeg.a tessoran_zlib)
  add_dependencies(tessoran_libtiff_archive libtiff_static)
  add_library(tessoran_libtiff INTERFACE)
  target_link_libraries(tessoran_libtiff INTERFACE tessoran_libtiff_archive)
else()
  find_package(TIFF 4.5 REQUIRED)
  add_library(tessoran_libtiff INTERFACE)
  target_link_libraries(tessoran_libtiff INTERFACE TIFF::TIFF)
endif()
