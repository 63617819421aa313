# nb_library(NAME SOURCES ... [DEPS ...] [TESTS ...] [TEST_DEPS ...] [TESTDATA dir] [SANITIZE])
# A static library of our own code: warnings as errors, headers found from the
# repository root ("nimbrageneric/strings/MuscleString.h") and from its own folder.
# TESTS are its <unit>_test.cpp files: one test program NAME_test, linked with
# GoogleTest and registered case by case with CTest; SANITIZE and TESTDATA pass on to it (see
# nb_test).
# Every library has its place in the layers
# of cmake/NbLayers.cmake.
function(nb_library name)
  cmake_parse_arguments(NB "SANITIZE" "TESTDATA" "SOURCES;DEPS;TESTS;TEST_DEPS" ${ARGN})
  set(sources ${NB_SOURCES})
  if(NB_LIBRARY_UNITY)
    nb_unity_batches(${name} sources ${NB_LIBRARY_UNITY_BATCH} NB_LIBRARY_UNITY_ALONE)
  endif()
  add_library(${name} STATIC ${sources})
  set_property(GLOBAL APPEND PROPERTY NB_LIBRARIES ${name})
  target_compile_options(${name} PRIVATE ${NB_WARNINGS} ${NB_LIBRARY_CODEGEN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(NB_DEPS)
    target_link_libraries(${name} PUBLIC ${NB_DEPS})
  endif()
  if(NB_TESTS)
    set(sanitize)
    if(NB_SANITIZE)
      set(sanitize SANITIZE)
    endif()
    set(testdata)
    if(NB_TESTDATA)
      set(testdata TESTDATA ${NB_TESTDATA})
    endif()
    nb_test(${name}_test SOURCES ${NB_TESTS} DEPS ${name} ${NB_TEST_DEPS} ${sanitize} ${testdata})
  endif()
endfunction()

# nb_test(NAME SOURCES ... [DEPS ...] [TESTDATA dir] [SANITIZE])
# TESTDATA: the folder of the program's data files (NB_TESTDATA_DIR), when it is not testdata/
# beside the CMakeLists.txt (a library whose tests lie in folders below it).
# SANITIZE: the program's cases also run in the sanitizer build (NB_BUILD_FUZZ with clang), where
# they carry the label "sanitize" and the target sanitized_tests builds them: the bounds of what
# they decode are checked by AddressSanitizer and UBSan, with every library instrumented.
function(nb_test name)
  if(NOT NB_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(NB "SANITIZE" "TESTDATA" "SOURCES;DEPS" ${ARGN})
  if(NOT NB_TESTDATA)
    set(NB_TESTDATA "${CMAKE_CURRENT_SOURCE_DIR}/testdata")
  endif()
  set(sources ${NB_SOURCES})
  if(NB_TEST_UNITY)
    nb_unity_batches(${name} sources ${NB_TEST_UNITY_BATCH} NB_TEST_UNITY_ALONE)
  endif()
  add_executable(${name} ${sources})
  target_compile_options(${name} PRIVATE ${NB_WARNINGS})
  if(NOT NB_TEST_OPTIMIZE)
    target_compile_options(${name} PRIVATE -O0)
  endif()
  target_link_libraries(${name} PRIVATE ${NB_DEPS} GTest::gtest GTest::gmock GTest::gtest_main
                        Threads::Threads)
  if(TARGET nb_test_prelude)
    target_precompile_headers(${name} REUSE_FROM nb_test_prelude)
    # The prelude is C++ only: a C source of the program goes without it.
    foreach(source IN LISTS NB_SOURCES)
      if(source MATCHES "\\.c$")
        set_source_files_properties("${source}" PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
    target_compile_options(${name} PRIVATE -Wno-error=invalid-pch)
    # The prelude holds testsupport/ProgramPaths.h (see nb_program_paths).
    set_property(TARGET ${name} PROPERTY NB_PATHS_IN_PRELUDE ON)
  endif()
  nb_program_paths(${name}
    NB_TESTDATA_DIR "${NB_TESTDATA}"
    NB_SOURCE_ROOT "${PROJECT_SOURCE_DIR}"
    NB_TEST_BINARY_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  set(labels)
  if(NB_SANITIZE AND NB_FUZZ_ENABLED)
    set(labels PROPERTIES LABELS sanitize)
    set_property(GLOBAL APPEND PROPERTY NB_SANITIZED_TESTS ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST ${labels})
endfunction()

# nb_test_prelude()
# With NB_TEST_PCH, what every test program's sources read first (the program paths'
# declarations, which nb_program_paths gives each of them, GoogleTest, GoogleMock and the
# standard library's most used parts) is compiled once for the whole build, in the target
# nb_test_prelude with a test program's flags, and each nb_test program reads it from there
# instead of compiling it again in every source. A program whose flags differ reads the
# headers' text instead, with a warning that is no error. The headers are named as a source
# names them (<...>, or from the repository root), so that the precompiled text names no folder
# of the checkout and the compiler cache serves it, and every source compiled with it, to a
# clone in another folder. A source still includes what it uses itself: a build with
# NB_TEST_PCH=OFF checks that it does.
#
# GCC 12 takes the standard headers, read precompiled, for headers of our own, and its
# optimiser's false alarms inside them (-Warray-bounds in std::string) become our errors: with
# GCC the prelude is for unoptimised test programs only (NB_TEST_OPTIMIZE=OFF, as .ci/test
# builds them). For the same reason the libraries take no precompiled header.
set(NB_TEST_PRELUDE_HEADERS
  [["testsupport/ProgramPaths.h"]] <gmock/gmock.h> <gtest/gtest.h>
  <algorithm> <atomic> <chrono> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring> <functional>
  <map> <memory> <mutex> <optional> <set> <span> <string> <string_view> <thread> <type_traits>
  <utility> <vector>)
function(nb_test_prelude)
  if(NOT NB_BUILD_TESTS OR NOT NB_TEST_PCH OR
     (NB_TEST_OPTIMIZE AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    return()
  endif()
  add_executable(nb_test_prelude ${PROJECT_SOURCE_DIR}/cmake/NbPrelude.cpp)
  target_compile_options(nb_test_prelude PRIVATE ${NB_WARNINGS} -Wno-error=invalid-pch)
  if(NOT NB_TEST_OPTIMIZE)
    target_compile_options(nb_test_prelude PRIVATE -O0)
  endif()
  target_include_directories(nb_test_prelude PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(nb_test_prelude PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  target_precompile_headers(nb_test_prelude PRIVATE ${NB_TEST_PRELUDE_HEADERS})
endfunction()

# nb_unity_batches(NAME SOURCES_VAR SIZE ALONE_VAR)
# Replaces the sources in SOURCES_VAR by batches of SIZE of them, each a source under the
# target's build folder that includes its members by their path relative to it, so that a batch
# is the same text in every checkout (CMake's own unity files name each member by its absolute
# path, which no other clone's compiler cache can serve). A source listed in the list named
# ALONE_VAR, one with definitions or options of its own, or one written by the build, stays on
# its own.
function(nb_unity_batches name sources_var size alone_var)
  set(alone)
  set(batched)
  foreach(source IN LISTS ${sources_var})
    get_filename_component(path "${source}" ABSOLUTE)
    file(RELATIVE_PATH from_root "${PROJECT_SOURCE_DIR}" "${path}")
    get_source_file_property(definitions "${source}" COMPILE_DEFINITIONS)
    get_source_file_property(options "${source}" COMPILE_OPTIONS)
    get_source_file_property(generated "${source}" GENERATED)
    if(from_root IN_LIST ${alone_var} OR NOT path MATCHES "\\.cpp$" OR definitions
       OR options OR generated)
      list(APPEND alone "${source}")
    else()
      list(APPEND batched "${path}")
    endif()
  endforeach()
  set(folder "${CMAKE_CURRENT_BINARY_DIR}/${name}_batches")
  set(result ${alone})
  set(text "")
  set(count 0)
  set(index 0)
  list(LENGTH batched total)
  foreach(path IN LISTS batched)
    file(RELATIVE_PATH relative "${folder}" "${path}")
    string(APPEND text "#include \"${relative}\"\n")
    math(EXPR count "${count} + 1")
    math(EXPR total "${total} - 1")
    if(count EQUAL size OR total EQUAL 0)
      set(batch "${folder}/batch_${index}.cpp")
      file(CONFIGURE OUTPUT "${batch}" CONTENT "${text}" @ONLY)
      list(APPEND result "${batch}")
      set(text "")
      set(count 0)
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  set(${sources_var} ${result} PARENT_SCOPE)
endfunction()

# nb_program_paths(TARGET NAME value [NAME value ...])
# Gives TARGET's sources the macro NAME for each folder or program path it reaches at run time
# (values may be generator expressions, such as $<TARGET_FILE:dorix>). The value lives in a
# source written for TARGET alone, which is all that a clone in another folder compiles again;
# the macro reads it through testsupport/ProgramPaths.h, where NAME must be declared.
function(nb_program_paths target)
  set(pairs ${ARGN})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  # A test program with the precompiled prelude has the header from there: GCC takes a
  # precompiled header only as the first thing a source reads.
  get_property(in_prelude TARGET ${target} PROPERTY NB_PATHS_IN_PRELUDE)
  if(NOT in_prelude)
    target_compile_options(${target} PRIVATE "SHELL:-include testsupport/ProgramPaths.h")
  endif()
  while(pairs)
    list(POP_FRONT pairs macro value)
    set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}_paths/${macro}.cpp")
    file(GENERATE OUTPUT "${source}" CONTENT
"#include \"testsupport/ProgramPaths.h\"
const char* nb_program_paths::${macro}_() { return \"${value}\"; }
")
    target_sources(${target} PRIVATE "${source}")
    # A line of its own: reading the test programs' precompiled prelude would cost it a hundred
    # times its compilation.
    set_source_files_properties("${source}" TARGET_DIRECTORY ${target}
                                PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    target_compile_definitions(${target} PRIVATE "${macro}=nb_program_paths::${macro}_()")
  endwhile()
endfunction()
