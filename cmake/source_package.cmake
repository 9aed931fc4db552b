# tessoran_source_package(NAME VAR FOLDER LICENCE MARKER): a library that Linux links from
# Debian's packages and the Windows build compiles from Debian's source package, which
# scripts/install-deps unpacks into /var/cache/tessoran/FOLDER. Sets up the option
# TESSORAN_<VAR>_FROM_SOURCE (on for Windows), the cache path TESSORAN_<VAR>_SOURCE, and the
# library's licence (FOLDER/LICENCE) for the packages and the zip (cmake/install.cmake); built from
# source, the sources must be there (FOLDER/MARKER).
function(tessoran_source_package name var folder licence marker)
  if(WIN32)
    set(from_source_default ON)
  else()
    set(from_source_default OFF)
  endif()
  option(TESSORAN_${var}_FROM_SOURCE "Build ${name} from its source package" ${from_source_default})
  set(TESSORAN_${var}_SOURCE /var/cache/tessoran/${folder} CACHE PATH "${name}'s sources (Debian's source package)")
  set(source ${TESSORAN_${var}_SOURCE})
  set_property(GLOBAL APPEND PROPERTY TESSORAN_LINKED_LICENCES ${name} ${source}/${licence})
  if(TESSORAN_${var}_FROM_SOURCE AND NOT EXISTS ${source}/${marker})
    message(FATAL_ERROR "${name}'s sources are not in ${source}: "
                        "run scripts/install-deps (or make test), which fetches them")
  endif()
endfunction()
