# Every compilation goes through ccache when it is installed and NB_CCACHE is ON (turn it off
# with -DNB_CCACHE=OFF, or for one build with CCACHE_DISABLE=1 in the environment).
#
# The cache is shared by every checkout of this machine's user: ccache's own folder
# ($CCACHE_DIR, else ~/.cache/ccache), with the checkout's root as the base folder and the build
# folder left out of the hash, so a fresh clone in another folder (as CI makes) hits what the
# working tree compiled. The test programs' precompiled prelude (NB_TEST_PCH) is cached as
# well, and so is every source compiled with it: ccache takes such a source only when told
# that the precompiled header's macros and the time macros need not be hashed apart (no source
# of ours reads __DATE__ or __TIME__). A source the cache does not hold is compiled once, not
# preprocessed first to look for it: the cache keys a result by the source, the options and
# the headers that the compiler's own dependency list (-MD) names (ccache's depend mode). The
# launcher is a small script written into the build folder, so the settings hold however ninja
# is started.
if(NOT NB_CCACHE)
  return()
endif()
find_program(NB_CCACHE_PROGRAM ccache)
if(NOT NB_CCACHE_PROGRAM)
  message(STATUS "ccache not found: compiling without a compiler cache")
  return()
endif()
set(nb_launcher "${CMAKE_BINARY_DIR}/nb-ccache")
file(WRITE "${nb_launcher}.in"
"#!/bin/sh
# Written by cmake/NbCompilerCache.cmake.
CCACHE_BASEDIR='${PROJECT_SOURCE_DIR}'
CCACHE_NOHASHDIR=1
CCACHE_COMPRESS=1
CCACHE_SLOPPINESS=pch_defines,time_macros
CCACHE_DEPEND=1
export CCACHE_BASEDIR CCACHE_NOHASHDIR CCACHE_COMPRESS CCACHE_SLOPPINESS CCACHE_DEPEND
exec '${NB_CCACHE_PROGRAM}' \"$@\"
")
file(COPY_FILE "${nb_launcher}.in" "${nb_launcher}" ONLY_IF_DIFFERENT)
file(CHMOD "${nb_launcher}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_C_COMPILER_LAUNCHER "${nb_launcher}")
set(CMAKE_CXX_COMPILER_LAUNCHER "${nb_launcher}")
message(STATUS "Compiling through ccache (${NB_CCACHE_PROGRAM})")
