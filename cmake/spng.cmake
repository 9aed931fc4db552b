# tessoran_spng: libspng for the PNG codec. Linux links Debian's libspng (libspng-dev); the
# Windows build compiles its one source file statically from Debian's source package
# (scripts/install-deps unpacks it) against tessoran_zlib, so Tessoran.dll imports neither.
# libspng's own CMake is not used: it fails with SPNG_SHARED=OFF.
tessoran_source_package(libspng SPNG libspng LICENSE spng/spng.c)

if(TESSORAN_SPNG_FROM_SOURCE)
  add_library(tessoran_spng STATIC ${TESSORAN_SPNG_SOURCE}/spng/spng.c)
  target_include_directories(tessoran_spng SYSTEM PUBLIC ${TESSORAN_SPNG_SOURCE}/spng)
  target_compile_definitions(tessoran_spng PUBLIC SPNG_STATIC)
  target_link_libraries(tessoran_spng PUBLIC tessoran_zlib)
  set_target_properties(tessoran_spng PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE ON
                                                 ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/spng)
  # Its unfiltering routines use SSE2 on x86 (every Windows machine the DLL runs on has it; the
  # 32-bit fuzz build compiles for x86_64 with -m32, where the compiler's default lacks it).
  target_compile_options(tessoran_spng PRIVATE -w)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86|x86_64|AMD64)$")
    target_compile_options(tessoran_spng PRIVATE -msse2)
  endif()
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
  add_library(tessoran_spng INTERFACE)
  target_link_libraries(tessoran_spng INTERFACE PkgConfig::SPNG)
endif()
